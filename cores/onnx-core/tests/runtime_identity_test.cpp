/*
 * Checks how a library file is turned into an identity of canonical path, size and SHA-256, and
 * how that identity is later compared with the file on disk. Each test writes small files into a
 * temporary folder, identifies them and compares either the fields or the full error text. The
 * later check depends on the earlier one: an identity is taken first, the file is then changed or
 * removed, and verifying the old identity must fail.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "velmora/onnx/runtime_identity.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc".
constexpr const char* abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Replaces whatever the file held, which the change tests rely on. The stream closes before the
// function returns, so the next read sees the whole text.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class RuntimeIdentity : public testing::TempDirTest {};

TEST_F(RuntimeIdentity, HashesFilesInChunks) {
    write(temp.file("abc"), "abc");
    EXPECT_EQ(onnx_identity::sha256_file(temp.file("abc")), abc_sha256);
    // Larger than one 64 KiB read, with a partial last chunk.
    write(temp.file("big"), std::string(65536 * 3 + 17, 'x'));
    auto big = onnx_identity::sha256_file(temp.file("big"));
    ASSERT_TRUE(big);
    // A 32-byte digest written as hex has 64 digits. Only the length is checked for the large
    // file, not the value.
    EXPECT_EQ(big->size(), 64u);
    EXPECT_FALSE(onnx_identity::sha256_file(temp.file("missing")));
}

TEST_F(RuntimeIdentity, IdentifiesAFileByItsCanonicalPathSizeAndDigest) {
    fs::create_directories(temp.file("lib"));
    write(temp.file("lib/abc.so"), "abc");
    fs::create_symlink(temp.file("lib/abc.so"), temp.file("link.so"));
    // The path holds both a ".." and a symbolic link: lib/.. is the temporary folder, and link.so
    // there points to lib/abc.so. Both must be resolved, so that different routes to one file give
    // one identity.
    auto identity = onnx_identity::verify_library(temp.path() / "lib/../link.so");
    ASSERT_TRUE(identity) << message(identity.error());
    EXPECT_EQ(identity->path, fs::canonical(temp.file("lib/abc.so")));
    EXPECT_EQ(identity->bytes, 3u);
    EXPECT_EQ(identity->sha256, abc_sha256);
}

TEST_F(RuntimeIdentity, ReportsEachIdentificationFailure) {
    const auto missing = temp.file("missing.so");
    auto result = onnx_identity::verify_library(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()), "model runtime unavailable: exact ONNX Runtime library " + missing.string() +
                                           " cannot be resolved: No such file or directory");

    result = onnx_identity::verify_library(temp.path());
    ASSERT_FALSE(result);
    // The text names the canonical path, because resolving has succeeded by this point; the
    // missing file above is named as it was given.
    EXPECT_EQ(message(result.error()), "model runtime unavailable: exact ONNX Runtime library is not a file: " +
                                           fs::canonical(temp.path()).string());

    // An empty file resolves and is a regular file, so it gets past the two earlier checks and
    // fails on the nonzero size rule.
    write(temp.file("empty.so"), "");
    result = onnx_identity::verify_library(temp.file("empty.so"));
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()),
              "model runtime unavailable: exact ONNX Runtime expectation needs nonzero bytes and lowercase SHA-256");

    write(temp.file("locked.so"), "abc");
    // Resolving a path and reading its size need no permission on the file itself, so the failure
    // comes from opening it and is reported as an io error.
    fs::permissions(temp.file("locked.so"), fs::perms::none);
    if (geteuid() != 0) {  // root reads the file anyway
        result = onnx_identity::verify_library(temp.file("locked.so"));
        ASSERT_FALSE(result);
        EXPECT_EQ(message(result.error()), "model runtime io error: Permission denied");
    }
}

// The lengths 63 and 65 sit on either side of the required 64, and "g" is the first letter past
// the hex digits. The uppercase case is the valid digest in capitals, so letter case alone makes
// it invalid.
TEST(RuntimeIdentityValidation, NeedsNonzeroSizeAndLowercaseHex) {
    const struct {
        std::uint64_t bytes;
        std::string sha;
        bool valid;
    } cases[] = {
        {3, abc_sha256, true},
        {0, abc_sha256, false},
        {3, std::string(63, 'a'), false},
        {3, std::string(65, 'a'), false},
        {3, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", false},
        {3, std::string(63, 'a') + "g", false},
    };
    for (const auto& c : cases) {
        // The fields are path, digest, size, which is not the order of the case table. The test
        // creates no file at "/x": validate judges the values, not the disk.
        const OnnxRuntimeIdentity identity{"/x", c.sha, c.bytes};
        EXPECT_EQ(identity.validate().has_value(), c.valid) << c.bytes << " " << c.sha;
    }
}

TEST_F(RuntimeIdentity, VerifyingCatchesAFileChangedSinceItWasIdentified) {
    write(temp.file("lib.so"), "abc");
    auto identity = onnx_identity::verify_library(temp.file("lib.so"));
    ASSERT_TRUE(identity);
    EXPECT_TRUE(onnx_identity::verify_expectation(*identity));

    write(temp.file("lib.so"), "abd");  // same size, other content
    auto same_size = onnx_identity::verify_expectation(*identity);
    ASSERT_FALSE(same_size);
    // Hashed separately, so the message is checked against the file's new digest and not just for
    // being different.
    const auto abd = *onnx_identity::sha256_file(temp.file("lib.so"));
    EXPECT_EQ(message(same_size.error()), "model runtime unavailable: exact ONNX Runtime integrity failed at " +
                                              identity->path.string() + ": expected 3 bytes/" + abc_sha256 +
                                              ", actual 3 bytes/" + abd);

    write(temp.file("lib.so"), "abcd");
    auto longer = onnx_identity::verify_expectation(*identity);
    ASSERT_FALSE(longer);
    // "abcd" is one byte longer than recorded. The search stops at "4 bytes/", so the new digest
    // is not compared.
    EXPECT_NE(message(longer.error()).find("expected 3 bytes/" + std::string(abc_sha256) + ", actual 4 bytes/"),
              std::string::npos);

    fs::remove(temp.file("lib.so"));
    auto gone = onnx_identity::verify_expectation(*identity);
    ASSERT_FALSE(gone);
    // A file that vanishes after it was identified gives an io error, unlike the "cannot be
    // resolved" text for one that was missing from the start.
    EXPECT_EQ(message(gone.error()), "model runtime io error: No such file or directory");
}

}  // namespace
}  // namespace velmora
