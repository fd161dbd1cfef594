/*
 * Checks how model files are found on disk, using small dummy files in a temporary folder. The
 * lookup tests add files from the least to the most preferred place without removing earlier ones,
 * so each new file has to displace the last answer. That makes the order of the touch calls part
 * of each test. The last test needs no files and checks how paths with invalid UTF-8 are made
 * printable.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/onnx/model_lookup.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, because an ofstream does not make them and would fail
// silently. The content is a dummy.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "model";
}

class ModelLookup : public testing::TempDirTest {};

TEST_F(ModelLookup, AcceptsModelFilesByExtensionInAnyCase) {
    for (const char* name : {"a.onnx", "b.ORT", "c.OnNx"}) {
        touch(temp.file(name));
        EXPECT_TRUE(model_paths::is_model_file(temp.file(name))) << name;
    }
    // All of these exist, so only the name can cause the refusal: the last extension of
    // "d.onnx.xpak" is ".xpak", and "onnx" has no dot and so no extension.
    for (const char* name : {"d.onnx.xpak", "e.txt", "onnx", "f."}) {
        touch(temp.file(name));
        EXPECT_FALSE(model_paths::is_model_file(temp.file(name))) << name;
    }
    // The extension is right here, but a folder or an absent file is still refused.
    fs::create_directories(temp.file("folder.onnx"));
    EXPECT_FALSE(model_paths::is_model_file(temp.file("folder.onnx")));
    EXPECT_FALSE(model_paths::is_model_file(temp.file("missing.onnx")));
}

TEST_F(ModelLookup, FindsTheNoteModelInCandidateOrderAcrossRoots) {
    const auto r1 = temp.file("r1");
    const auto r2 = temp.file("r2");
    const std::string digest(64, 'c');
    basic_pitch::ModelSearch search{{r1, r2}, std::nullopt};

    // The digest is 64 times 'c', which is not the hash of the dummy content. The status below
    // still becomes available, so the digest is only quoted in the message and not compared.
    auto status = basic_pitch::model_status(search, digest);
    EXPECT_FALSE(status.available);
    EXPECT_FALSE(status.path);
    EXPECT_EQ(status.message, "Basic Pitch ONNX model is not available in the explicitly configured model paths.");
    EXPECT_EQ(status.kind, "onnx");
    EXPECT_EQ(status.id, "basic-pitch-onnx");

    // The order proved from here on is root first, then "models/" before the bare folder, then
    // ".onnx" before ".ort". This file in r2 wins only while r1 holds nothing.
    touch(r2 / "models/basic-pitch-onnx/model.onnx");
    EXPECT_EQ(basic_pitch::find_model(search), r2 / "models/basic-pitch-onnx/model.onnx");
    touch(r1 / "basic-pitch-onnx/model.ort");
    EXPECT_EQ(basic_pitch::find_model(search), r1 / "basic-pitch-onnx/model.ort");
    touch(r1 / "basic-pitch-onnx/model.onnx");
    EXPECT_EQ(basic_pitch::find_model(search), r1 / "basic-pitch-onnx/model.onnx");
    touch(r1 / "models/basic-pitch-onnx/model.ort");
    EXPECT_EQ(basic_pitch::find_model(search), r1 / "models/basic-pitch-onnx/model.ort");
    touch(r1 / "models/basic-pitch-onnx/model.onnx");
    status = basic_pitch::model_status(search, digest);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.path, r1 / "models/basic-pitch-onnx/model.onnx");
    EXPECT_EQ(status.message, "Basic Pitch ONNX model is ready (SHA-256 " + digest + ").");
}

TEST_F(ModelLookup, UsesAnAcceptedExplicitNoteModelAndIgnoresOthers) {
    touch(temp.file("root/basic-pitch-onnx/model.onnx"));
    touch(temp.file("mine.ort"));
    touch(temp.file("mine.bin"));
    basic_pitch::ModelSearch search{{temp.file("root")}, temp.file("mine.ort")};
    EXPECT_EQ(basic_pitch::find_model(search), temp.file("mine.ort"));
    // A ".bin" file exists but is not accepted as a model, so the search falls back to the roots
    // instead of failing.
    search.explicit_path = temp.file("mine.bin");
    EXPECT_EQ(basic_pitch::find_model(search), temp.file("root/basic-pitch-onnx/model.onnx"));
}

// Folds path and error into one string, so a test can compare either outcome with one EXPECT_EQ.
std::string located(const universal::ModelLookup& lookup) {
    auto found = universal::locate_model(lookup);
    return found ? found->string() : found.error();
}

TEST_F(ModelLookup, FindsTheStemModelUnderEitherFolderFirstRootFirst) {
    const auto r1 = temp.file("r1");
    const auto r2 = temp.file("r2");
    universal::ModelLookup lookup{{r1, r2}, std::nullopt};
    const std::string f = "htdemucs_6s_fp16weights.onnx";
    // The error lists two places per root, four in all, in the order in which they are tried.
    EXPECT_EQ(located(lookup), "universal six-stem model `" + f + "` was not found; searched " + r1.string() +
                                   "/models/htdemucs-6s/" + f + ", " + r1.string() + "/htdemucs-6s/" + f + ", " +
                                   r2.string() + "/models/htdemucs-6s/" + f + ", " + r2.string() + "/htdemucs-6s/" +
                                   f);
    touch(r1 / "htdemucs-6s" / (f + ".xpak"));  // a packed sibling alone does not count
    EXPECT_NE(located(lookup).find("was not found"), std::string::npos);
    touch(r2 / "htdemucs-6s" / f);
    EXPECT_EQ(located(lookup), (r2 / "htdemucs-6s" / f).string());
    touch(r1 / "htdemucs-6s" / f);
    EXPECT_EQ(located(lookup), (r1 / "htdemucs-6s" / f).string());
    touch(r1 / "models/htdemucs-6s" / f);
    EXPECT_EQ(located(lookup), (r1 / "models/htdemucs-6s" / f).string());

    // An explicit path switches the root search off: the copies in r1 and r2 still exist, yet a
    // missing explicit file is an error.
    lookup.set_explicit(temp.file("elsewhere.onnx"));
    EXPECT_EQ(located(lookup), "explicit universal stem model is not a file: " + temp.file("elsewhere.onnx").string());
    touch(temp.file("elsewhere.onnx"));
    EXPECT_EQ(located(lookup), temp.file("elsewhere.onnx").string());
}

TEST(DisplayPath, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(display_path("/tmp/caf\xC3\xA9/x"), "/tmp/caf\xC3\xA9/x");
    // 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte but meets '/'. Each bad byte
    // becomes one U+FFFD (EF BF BD), and the slash is kept.
    EXPECT_EQ(display_path("/tmp/\xFF\xC3/x"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD/x");
    EXPECT_EQ(display_path("/tmp/\xED\xA0\x80"), "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

}  // namespace
}  // namespace velmora
