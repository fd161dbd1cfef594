/*
 * Runs the built program as a child process with its acceptance switch and judges it from outside,
 * by exit code, printed text and the files it leaves. The fixture tests choose an output folder,
 * pass it through run_smoke and compare the result using names_in and read_text. The first test
 * also hands the exports to other programs, so that the formats are not judged by the code that
 * wrote them. The later tests cover a rerun over old files, folders that cannot take output and
 * incomplete argument lists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::run_tool;
using velmora::testing::tool_available;

// Binary mode gives the bytes as stored. A file that cannot be opened reads as an empty string, so
// it shows up as a failed comparison and not as an exception.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Takes the last path part of the direct entries only. A set is used because directory iteration
// has no fixed order; a folder that cannot be read throws.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

constexpr std::string_view failure_prefix = "Velmora acceptance smoke failed: ";

using AcceptanceRun = velmora::testing::TempDirTest;

// Does not create the folder: whether it exists is up to the caller, and the failure tests depend
// on that.
velmora::testing::ToolResult run_smoke(const fs::path& folder) {
    return run_tool({VELMORA_PROGRAM, "--acceptance-smoke", "--output-dir", folder.string()});
}

TEST_F(AcceptanceRun, OutputsPassOtherProgramsChecks) {
    const fs::path out = temp.file("out");
    fs::create_directory(out);
    const auto r = run_smoke(out);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Exact equality, so a leftover temporary file fails here just as a missing export does.
    EXPECT_EQ(names_in(out), (std::set<std::string>{"report.json", "study.mid", "study.musicxml", "study.pdf",
                                                    "study.vmora"}));
    const std::string report = read_text(out / "report.json");
    EXPECT_EQ(r.output, report + "\n");
    // Spacing and commas are part of the match: the first four members must be followed by another
    // one, while the version may stand last.
    for (const char* member : {"\"notes\": 72,", "\"measures\": 8,", "\"bundleRoundtrip\": true,",
                               "\"product\": \"velmora\",", "\"version\": \"0.1.0\""}) {
        EXPECT_NE(report.find(member), std::string::npos) << member;
    }
    // The size is read from disk. For a PDF of 20480 bytes the report must hold "pdfBytes": 20480,
    // and the comma keeps a longer number with the same first digits from matching.
    EXPECT_NE(report.find("\"pdfBytes\": " + std::to_string(fs::file_size(out / "study.pdf")) + ","),
              std::string::npos);
    // Every model, with what this machine and build have of it.
    const auto listed = velmora::testing::run_python(R"PY(
import json, sys
r = json.load(open(sys.argv[1]))["resources"]
models = ["basicPitch", "btc170", "htdemucs6s", "pianoModel", "soundEvents"]
assert list(r) == sorted(models + ["onnxRuntime"]), list(r)
assert all(r[m] in ("present", "not available in this build", "missing") for m in models), r
assert isinstance(r["onnxRuntime"], bool), r
)PY", {(out / "report.json").string()});
    // A failed Python assert ends the script with a nonzero status. Since list(r) keeps the key
    // order of the file, onnxRuntime has to stand between htdemucs6s and pianoModel.
    EXPECT_EQ(listed.exit_code, 0) << listed.output;

    const std::string pdf = (out / "study.pdf").string();
    if (tool_available("qpdf")) {
        const auto q = run_tool({"qpdf", "--check", pdf});
        EXPECT_EQ(q.exit_code, 0) << q.output;
    } else {
        ADD_FAILURE() << "qpdf missing: run scripts/setup";
    }
    if (tool_available("pdffonts")) {
        const auto f = run_tool({"pdffonts", pdf});
        EXPECT_EQ(f.exit_code, 0) << f.output;
        // The exit code only tells that pdffonts could read the file; the word looked for comes
        // from the columns of its table.
        EXPECT_NE(f.output.find("yes"), std::string::npos) << "no embedded font:\n" << f.output;
    } else {
        ADD_FAILURE() << "pdffonts (poppler-utils) missing: run scripts/setup";
    }

    // A note_on with velocity 0 means note off in MIDI, so such events are left out; otherwise 72
    // notes ended that way would count as 144.
    const auto mido = velmora::testing::run_python(
        "import sys, mido\n"
        "f = mido.MidiFile(sys.argv[1])\n"
        "print(sum(1 for t in f.tracks for m in t if m.type == 'note_on' and m.velocity > 0))\n",
        {(out / "study.mid").string()});
    if (mido.output.find("No module named 'mido'") != std::string::npos) {
        ADD_FAILURE() << "python3-mido missing: run scripts/setup";
    } else {
        EXPECT_EQ(mido.exit_code, 0) << mido.output;
        EXPECT_EQ(mido.output, "72\n");
    }

    const fs::path schemas = velmora::testing::musicxml_schema_dir();
    const bool schemas_missing = !fs::exists(schemas / "musicxml.xsd");
    if (schemas_missing) {
        // Checked last, so that the other programs' checks still run.
    } else if (!tool_available("xmllint")) {
        ADD_FAILURE() << "xmllint (libxml2-utils) missing: run scripts/setup";
    } else {
        // --nonet keeps xmllint from fetching what the schema imports, so the catalog, set for
        // this one process through env, has to lead those references to local files.
        const auto x = run_tool({"/usr/bin/env", "XML_CATALOG_FILES=" + (schemas / "catalog.xml").string(), "xmllint",
                                 "--noout", "--nonet", "--schema", (schemas / "musicxml.xsd").string(),
                                 (out / "study.musicxml").string()});
        EXPECT_EQ(x.exit_code, 0) << x.output;
    }

    // The bundle is a ZIP archive other programs open, holding the manifest and the document.
    const auto zip = velmora::testing::run_python(
        "import sys, zipfile, json\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "d = json.loads(z.read('project.json'))\n"
        "print(sorted(z.namelist()), d['product'], len(d['project']['notes']))\n",
        {(out / "study.vmora").string()});
    // The line is printed only after the archive test and the JSON reads have succeeded, so
    // comparing it also covers a script that stopped early.
    EXPECT_EQ(zip.output, "['manifest.json', 'project.json'] velmora 72\n");
    if (schemas_missing) VELMORA_SKIP_UNLESS_CI("MusicXML 3.1 schemas at " << schemas);
}

TEST_F(AcceptanceRun, SecondRunReplacesOutputsWithTheUmaskMode) {
    const fs::path out = temp.file("out");
    fs::create_directory(out);
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the program starts.
    std::ofstream(out / "study.mid") << "stale";
    const auto first = run_smoke(out);
    ASSERT_EQ(first.exit_code, 0) << first.output;
    // The umask belongs to the whole process and is inherited by the child. It is put back before
    // the next assertion, which could leave the test early.
    const mode_t previous = ::umask(022);
    const auto second = run_smoke(out);
    ::umask(previous);
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(first.output, second.output);
    EXPECT_EQ(names_in(out).size(), 5u);
    for (const auto& entry : fs::directory_iterator(out)) {
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        // The mask drops the file type bits. 0666 without the bits of 022 gives 0644; a temporary
        // created as 0600 and renamed into place would fail here.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << entry.path();
    }
}

TEST_F(AcceptanceRun, UnusableFoldersFailWithOneLineAndWriteNothing) {
    std::ofstream(temp.file("plain")) << "x";
    for (const char* name : {"absent", "plain"}) {
        const auto folder = temp.file(name);
        const auto r = run_smoke(folder);
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.output, std::string(failure_prefix) + "Output directory does not exist: " + folder.string() + "\n");
    }
    // The absent folder was not created, and the plain file is still the only entry.
    EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"plain"});
    EXPECT_EQ(read_text(temp.file("plain")), "x");
}

TEST_F(AcceptanceRun, UnwritableFolderFailsAndLeavesNoTemporary) {
    fs::create_directory(temp.file("locked"));
    const auto folder = velmora::testing::make_unwritable(temp.file("locked"));
    ASSERT_TRUE(folder) << "no folder here refuses a new file";
    // The checks use the path and error text the helper returned. The names are taken beforehand
    // because the folder need not be empty.
    const auto before = names_in(folder->path);
    const auto r = run_smoke(folder->path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, std::string(failure_prefix) + folder->error + "\n");
    EXPECT_EQ(names_in(folder->path), before);
}

// The lists lack the folder value, lack the --output-dir switch, or carry one argument too many.
// Wrong usage exits with 2, which keeps it apart from the 1 of an unusable folder.
TEST(AcceptanceCall, MissingArgumentsExitTwoWithTheUsage) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--acceptance-smoke"}, {"--acceptance-smoke", "--output-dir"}, {"--acceptance-smoke", "out"},
             {"--acceptance-smoke", "--output-dir", "a", "b"}}) {
        std::vector<std::string> argv{VELMORA_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = run_tool(argv);
        EXPECT_EQ(r.exit_code, 2) << args.size();
        EXPECT_EQ(r.output, "Usage: velmora --acceptance-smoke --output-dir <existing-directory>\n");
    }
}

}  // namespace
}  // namespace velmora::app
