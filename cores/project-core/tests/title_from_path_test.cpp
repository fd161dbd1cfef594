/*
 * Checks that a title is the last path component without its final extension, and "Untitled" where
 * that leaves nothing usable: blank names, the dot folders or bytes that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include "velmora/project/title.hpp"

namespace velmora::project {
namespace {

TEST(TitleFromPath, FileStemOrUntitled) {
    // Just the last dot splits: "song.tar.gz" keeps "song.tar", and "..mid" keeps ".".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/music/Etude in C.mid", "Etude in C"},
        {"song.tar.gz", "song.tar"},
        {"noext", "noext"},
        {"/a/b/ spaced .midi", " spaced "},  // kept untrimmed
        {"/a/b/   .mid", "Untitled"},
        {"/a/b/\t.mid", "Untitled"},
        {"/a/b/.mid", ".mid"},  // a leading dot is part of the name, not an extension
        {"/a/b/", "Untitled"},
        {"", "Untitled"},
        {"/a/..", "Untitled"},
        {"/a/.", "Untitled"},
        {"/a/..mid", "."},
        {"/a/take.", "take"},
        {"/a/\xC3\xA9tude.mid", "\xC3\xA9tude"},
        {"/a/bad\xFF.mid", "Untitled"},
    };
    for (const auto& [path, title] : cases) {
        EXPECT_EQ(title_from_path(path), title) << path;
    }
}

}  // namespace
}  // namespace velmora::project
