/*
 * Runs the acceptance smoke against a temporary folder with small fake exports in place of the
 * real exporters. The tests pin down what a good run writes and reports, how it replaces earlier
 * output, and which folders it accepts. The failure cases check the exact error text and that the
 * folder is left as it was. The fakes have known sizes, so the report can be compared as a whole
 * string.
 */
#include "velmora/engine/acceptance_smoke.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/project_bundle.hpp"
#include "velmora/onnx/resources.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::smoke {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Small stand-ins that pass the run's own checks; the real exports are checked by the program test.
SmokeExports stand_in_exports() {
    // The report test relies on these sizes: 19 bytes of PDF, 13 of MIDI and 72 of MusicXML. The
    // XML holds the staves and harmony markup the run looks for, and one two-byte character, so a
    // count of characters would give 71.
    SmokeExports e;
    e.pdf = [](const project::Project&) -> ExportBytes { return bytes_of("%PDF-1.7\n%stand-in\n"); };
    e.midi = [](const project::Project&) -> ExportBytes { return bytes_of("MThd-stand-in"); };
    e.musicxml = [](const project::Project&) -> ExportBytes {
        return bytes_of("<score><staves>2</staves><harmony placement=\"above\"></harmony>\xC3\xA9</score>");
    };
    return e;
}

// Opened as binary so that the bytes compare exactly.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A set, because directory_iterator gives no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class AcceptanceSmokeTest : public velmora::testing::TempDirTest {};

TEST_F(AcceptanceSmokeTest, WritesFiveOutputsAndReturnsTheReportItWrote) {
    // A file the run does not own; it must still be there, unchanged, afterwards.
    std::ofstream(temp.file("keep.txt")) << "mine";
    const auto report = run_acceptance_smoke(temp.path(), stand_in_exports());
    ASSERT_TRUE(report.has_value()) << report.error().detail;
    // The comparison is exact, so a leftover temporary file would fail it too.
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"keep.txt", "report.json", "study.mid", "study.musicxml",
                                                            "study.pdf", "study.vmora"}));
    EXPECT_EQ(read_text(temp.file("report.json")), *report);
    EXPECT_EQ(read_text(temp.file("study.pdf")), "%PDF-1.7\n%stand-in\n");
    EXPECT_EQ(read_text(temp.file("keep.txt")), "mine");

    // Built afresh, which works because demo_study gives an equal project each time.
    const auto study = demo_study();
    // Keys are in alphabetical order and no newline follows the last brace. The two values of 72
    // are unrelated: notes are 8 bars of 9, while musicxmlBytes is the size of the fake XML.
    const std::string expected = "{\n"
                                 "  \"bundleRoundtrip\": true,\n"
                                 "  \"chords\": " + std::to_string(study.chords.size()) + ",\n"
                                 "  \"measures\": 8,\n"
                                 "  \"midiBytes\": 13,\n"
                                 "  \"musicxmlBytes\": 72,\n"
                                 "  \"notes\": 72,\n"
                                 "  \"pdfBytes\": 19,\n"
                                 "  \"product\": \"velmora\",\n"
                                 "  \"resources\": " + resources::to_json(resources::status(), 2) + ",\n"
                                 "  \"schema\": \"velmora.acceptance-smoke.v1\",\n"
                                 "  \"version\": \"0.1.0\"\n"
                                 "}";
    EXPECT_EQ(*report, expected);
    // The expected text takes its chord count from the study, so zero chords would match on both
    // sides without this check.
    EXPECT_GT(study.chords.size(), 0u);

    const auto loaded = bundle::load_project(temp.file("study.vmora"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().detail;
    // The bundle must give back an equal project, with the acoustic patch and no recording.
    EXPECT_EQ(loaded->project, study);
    EXPECT_EQ(loaded->patch, project::Patch::Acoustic);
    EXPECT_FALSE(loaded->recordings.primary_clip());
}

TEST_F(AcceptanceSmokeTest, SecondRunReplacesOutputsWithUmaskModes) {
    // The old text is longer than the exports, so writing over it without truncating would leave a
    // tail behind.
    for (const char* name : {"study.pdf", "study.mid", "study.musicxml", "report.json"}) {
        std::ofstream(temp.file(name)) << "old content that is longer than any stand-in export";
    }
    ASSERT_TRUE(run_acceptance_smoke(temp.path(), stand_in_exports()).has_value());
    // New files asked for with 0666 under this mask come out as 0640. The files of the run before
    // were made under the process's own mask, so the mode check shows that a rerun does not simply
    // keep their old modes.
    const mode_t previous = ::umask(027);
    const auto report = run_acceptance_smoke(temp.path(), stand_in_exports());
    ::umask(previous);
    // The mask belongs to the whole process, so it is put back before this assertion, which can
    // leave the test early.
    ASSERT_TRUE(report.has_value()) << report.error().detail;
    EXPECT_EQ(read_text(temp.file("report.json")), *report);
    EXPECT_EQ(read_text(temp.file("study.mid")), "MThd-stand-in");
    EXPECT_EQ(names_in(temp.path()).size(), 5u);
    for (const char* name : {"study.pdf", "study.mid", "study.musicxml", "report.json", "study.vmora"}) {
        struct stat st {};
        ASSERT_EQ(::stat(temp.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
    }
}

TEST_F(AcceptanceSmokeTest, FolderMustExistAndBeAFolder) {
    std::ofstream(temp.file("plain")) << "x";
    fs::create_directory(temp.file("real"));
    fs::create_symlink(temp.file("real"), temp.file("link"));
    for (const char* name : {"absent", "plain"}) {
        const auto r = run_acceptance_smoke(temp.file(name), stand_in_exports());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().detail, "Output directory does not exist: " + temp.file(name).string());
    }
    // Neither failed run may have created anything, not even the absent folder.
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"link", "plain", "real"}));
    // A link to a folder is accepted, and the five outputs land in its target.
    EXPECT_TRUE(run_acceptance_smoke(temp.file("link"), stand_in_exports()).has_value());
    EXPECT_EQ(names_in(temp.file("real")).size(), 5u);
}

// Each case spoils one export of an otherwise good set. The MusicXML cases matter most for the
// order: PDF and MIDI are fine there, yet nothing may be written until all three have been
// checked.
TEST_F(AcceptanceSmokeTest, BadExportsStopTheRunBeforeAnyWrite) {
    struct Case {
        const char* what;
        std::function<void(SmokeExports&)> spoil;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"pdf fails", [](SmokeExports& e) { e.pdf = [](const auto&) -> ExportBytes { return engine::fail(engine::ErrorKind::Internal, "no fonts"); }; },
         "no fonts"},
        {"pdf version", [](SmokeExports& e) { e.pdf = [](const auto&) -> ExportBytes { return bytes_of("%PDF-1.4\n"); }; },
         "Exported PDF did not start with %PDF-1.7."},
        {"pdf short", [](SmokeExports& e) { e.pdf = [](const auto&) -> ExportBytes { return bytes_of("%PDF"); }; },
         "Exported PDF did not start with %PDF-1.7."},
        {"midi fails", [](SmokeExports& e) { e.midi = [](const auto&) -> ExportBytes { return engine::fail(engine::ErrorKind::Internal, "too big"); }; },
         "too big"},
        {"xml no harmony",
         [](SmokeExports& e) { e.musicxml = [](const auto&) -> ExportBytes { return bytes_of("<staves>2</staves>"); }; },
         "Exported MusicXML is missing grand-staff or visible chord markup."},
        {"xml one staff",
         [](SmokeExports& e) {
             // Has the chord markup but no staves element, the reverse of the case before, so both
             // conditions are tested separately.
             e.musicxml = [](const auto&) -> ExportBytes { return bytes_of("<harmony placement=\"above\">"); };
         },
         "Exported MusicXML is missing grand-staff or visible chord markup."},
        {"xml not utf-8",
         [](SmokeExports& e) {
             e.musicxml = [](const auto&) -> ExportBytes {
                 // Both markers are present, so only the encoding is wrong. They take 18 and 27
                 // bytes, which puts the bad lead byte at offset 45; the bracket after it cannot
                 // continue a UTF-8 sequence.
                 return bytes_of("<staves>2</staves><harmony placement=\"above\">\xC3(");
             };
         },
         "invalid utf-8 sequence at byte 45"},
    };
    for (const auto& c : cases) {
        SmokeExports exports = stand_in_exports();
        c.spoil(exports);
        const auto r = run_acceptance_smoke(temp.path(), exports);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().detail, c.error) << c.what;
        // The cases share one folder, so this also makes sure the next one starts with it empty.
        EXPECT_TRUE(fs::is_empty(temp.path())) << c.what;
    }
}

TEST_F(AcceptanceSmokeTest, UnwritableFolderFailsOnTheFirstWriteAndLeavesNoTemporary) {
    fs::create_directory(temp.file("locked"));
    const auto folder = velmora::testing::make_unwritable(temp.file("locked"));
    // Without a folder that refuses new files the test could prove nothing, so it fails here with
    // a message.
    ASSERT_TRUE(folder) << "no folder here refuses a new file";
    // Taken before the run and compared afterwards, so the folder need not be empty; a temporary
    // file left by the failed write would show up.
    const auto before = names_in(folder->path);
    const auto r = run_acceptance_smoke(folder->path, stand_in_exports());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, folder->error);
    EXPECT_EQ(names_in(folder->path), before);
}

}  // namespace
}  // namespace velmora::smoke
