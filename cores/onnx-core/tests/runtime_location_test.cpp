/*
 * Checks which library file the search picks from a list of folders, and when it refuses instead.
 * The tests build folders with exact permissions, run the search and compare either the chosen
 * path or the full error text. Permissions matter throughout, because a candidate that group or
 * others can write to, or whose folder they can write to, ends the search with an error.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/onnx/runtime_location.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders too. The mode is set outright, so the file's own permissions do not
// depend on the umask, and 0644 passes the search's check for writable files.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "library";
    fs::permissions(path, fs::perms(0644));
}

std::string located_or_message(const RuntimeSearch& search) {
    auto found = onnx_runtime::locate_library(search);
    return found ? found->string() : message(found.error());
}

class RuntimeLocation : public testing::TempDirTest {
protected:
    // Folders made here must not be group-writable, whatever the caller's umask.
    void SetUp() override { ::umask(022); }

    // Mode 0755 keeps the folder itself from being refused as writable by others.
    fs::path dir(const char* name) {
        auto path = temp.file(name);
        fs::create_directories(path);
        fs::permissions(path, fs::perms(0755));
        return path;
    }
};

TEST_F(RuntimeLocation, ExplicitPathMustBeAFileAndStopsTheSearch) {
    const auto a = dir("a");
    touch(a / "libonnxruntime.so.1");
    // The explicit path is the folder itself, and that folder also holds a usable candidate. The
    // error shows that a bad explicit path does not fall back to the search.
    RuntimeSearch search{{a}, a};
    EXPECT_EQ(located_or_message(search),
              "model runtime unavailable: explicit ONNX Runtime library is not a file: " + a.string());

    // An empty explicit path still counts as given, unlike nullopt, so it too fails instead of
    // starting a search.
    search.explicit_path = fs::path("");
    EXPECT_EQ(located_or_message(search), "model runtime unavailable: explicit ONNX Runtime library is not a file: ");

    const auto named = temp.file("custom-name.so");
    touch(named);
    fs::permissions(named, fs::perms(0666));  // a file named outright is taken as it is
    search.explicit_path = named;
    EXPECT_EQ(located_or_message(search), named.string());
}

TEST_F(RuntimeLocation, ListsEveryCandidateWhenNothingIsFound) {
    EXPECT_EQ(located_or_message({}),
              "model runtime unavailable: ONNX Runtime binary was not found. Searched: no supported platform candidates");
    const auto a = dir("a");
    const auto b = dir("b");
    const std::string A = a.string(), B = b.string();
    // Four candidates for each folder: the platform subfolder before the folder itself, and in
    // each place the versioned name before the plain one. All of a's candidates come before b's,
    // which gives eight entries in search order.
    EXPECT_EQ(located_or_message({{a, b}, std::nullopt}),
              "model runtime unavailable: ONNX Runtime binary was not found. Searched: " + A +
                  "/linux-x64/libonnxruntime.so.1, " + A + "/linux-x64/libonnxruntime.so, " + A +
                  "/libonnxruntime.so.1, " + A + "/libonnxruntime.so, " + B + "/linux-x64/libonnxruntime.so.1, " +
                  B + "/linux-x64/libonnxruntime.so, " + B + "/libonnxruntime.so.1, " + B + "/libonnxruntime.so");
}

TEST_F(RuntimeLocation, PrefersThePlatformFolderThenTheVersionedNameThenEarlierFolders) {
    const auto a = dir("a");
    const auto b = dir("b");
    touch(b / "libonnxruntime.so.1");
    EXPECT_EQ(located_or_message({{a, b}, std::nullopt}), (b / "libonnxruntime.so.1").string());
    // Each file added from here on outranks the last winner. The plain name in a beats the
    // versioned name in b, so folder order weighs more than the name.
    touch(a / "libonnxruntime.so");
    EXPECT_EQ(located_or_message({{a, b}, std::nullopt}), (a / "libonnxruntime.so").string());
    touch(a / "libonnxruntime.so.1");
    EXPECT_EQ(located_or_message({{a, b}, std::nullopt}), (a / "libonnxruntime.so.1").string());
    // The plain name in the platform folder beats the versioned name beside it, so the platform
    // folder weighs more than the name.
    touch(a / "linux-x64/libonnxruntime.so");
    fs::permissions(a / "linux-x64", fs::perms(0755));
    EXPECT_EQ(located_or_message({{a, b}, std::nullopt}), (a / "linux-x64/libonnxruntime.so").string());
}

TEST_F(RuntimeLocation, SkipsFoldersNamedLikeTheLibrary) {
    const auto a = dir("a");
    // A folder with the preferred name is passed over without an error, and the next candidate is
    // taken.
    fs::create_directories(a / "libonnxruntime.so.1");
    touch(a / "libonnxruntime.so");
    EXPECT_EQ(located_or_message({{a}, std::nullopt}), (a / "libonnxruntime.so").string());
}

TEST_F(RuntimeLocation, RefusesACandidateOthersCanReplace) {
    // Each refused case sets a single write bit: group (0664) or others (0646) on the file, then
    // the same two on the folder (0775 and 0757). The folder counts because write access to it
    // lets a user swap the file without writing to it.
    const struct {
        fs::perms file;
        fs::perms folder;
        bool refused;
    } cases[] = {
        {fs::perms(0644), fs::perms(0755), false},
        {fs::perms(0664), fs::perms(0755), true},
        {fs::perms(0646), fs::perms(0755), true},
        {fs::perms(0644), fs::perms(0775), true},
        {fs::perms(0644), fs::perms(0757), true},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no mode carries over from the one before.
        testing::TempDir scratch;
        const auto folder = scratch.path() / "rt";
        touch(folder / "libonnxruntime.so.1");
        fs::permissions(folder / "libonnxruntime.so.1", c.file);
        fs::permissions(folder, c.folder);
        const auto expected = c.refused ? "model runtime unavailable: ONNX Runtime candidate is writable by other users: " +
                                              (folder / "libonnxruntime.so.1").string()
                                        : (folder / "libonnxruntime.so.1").string();
        EXPECT_EQ(located_or_message({{folder}, std::nullopt}), expected)
            << std::oct << static_cast<int>(c.file) << " " << static_cast<int>(c.folder);
    }
}

TEST(FolderSearch, AddsEachFolderOnce) {
    FolderSearch search;
    search.add_folder("/a");
    search.add_folder("/b");
    search.add_folder("/a");
    // The repeated "/a" is dropped and keeps its first place, so adding a folder again does not
    // change the search order.
    EXPECT_EQ(search.dirs, (std::vector<fs::path>{"/a", "/b"}));
}

}  // namespace
}  // namespace velmora
