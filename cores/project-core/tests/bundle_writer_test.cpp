/*
 * Writes bundles and exported files, then inspects the results on disk: entry order, compression
 * method and mode through libzip, contents through the bundle reader, permissions through stat.
 * Successful writes with assets are read back asset by asset. Failing writes are aimed at targets
 * that already exist, and an old bundle there must keep its bytes. Several tests also look for
 * leftover temporary files, and others cover the compression ratio check and the plain byte
 * writer.
 */
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include "bundle_fixtures.hpp"
#include "velmora/project/atomic_write.hpp"
#include "velmora/project/bundle_integrity.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::project {
namespace {

using namespace velmora::project::testing;

struct Listed {
    std::string name;
    int method;
    std::uint32_t mode;
};

// Reads the archive through libzip directly, so the writer's output is judged without relying on
// the project's own reader. A file that cannot be opened gives an empty list, which then fails the
// caller's size check.
std::vector<Listed> list_entries(const std::filesystem::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    std::vector<Listed> out;
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        // The upper 16 bits of a ZIP entry's external attributes hold the Unix mode. The name is
        // copied into a string here because libzip's pointer dies with the archive.
        out.push_back({st.name, st.comp_method, attributes >> 16});
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return out;
}

class BundleWriter : public velmora::testing::TempDirTest {};

TEST_F(BundleWriter, WritesEntriesInOrderAndReadsThemBack) {
    const BundleFormat format = BundleFormat::project_bundle();
    const std::string original(50'000, 'o'), keyboard = "keyboard bytes", backing(70'000, 'b');
    write_file(temp.file("original.wav"), original);
    // No asset, one read from a local file, and three that mix a file with bytes in memory. Three
    // assets plus manifest and document make 5 entries, the most the format allows. The last list
    // is deliberately out of name order.
    const std::vector<DeclaredAsset> cases[] = {
        {},
        {asset("original.wav", LocalFile{temp.file("original.wav")})},
        {asset("original.wav", LocalFile{temp.file("original.wav")}), asset("keyboard.wav", bytes_of(keyboard)),
         asset("backing.wav", bytes_of(backing))},
    };
    const Document document = ten_note_document();
    for (const auto& assets : cases) {
        // The target is given as take.wav but the bundle lands at take.vmora, so callers must use
        // the returned path. All three cases write to the same place, each replacing the one
        // before.
        const auto written = bundle::write_bundle(format, temp.file("take.wav"), document, assets);
        ASSERT_TRUE(written) << message(written.error());
        EXPECT_EQ(*written, temp.file("take.vmora"));
        const auto entries = list_entries(*written);
        // The 2 stands for the manifest and the document, which come ahead of the assets.
        ASSERT_EQ(entries.size(), assets.size() + 2);
        EXPECT_EQ(entries[0].name, "manifest.json");
        EXPECT_EQ(entries[1].name, "project.json");
        EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
        for (std::size_t i = 2; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].method, ZIP_CM_STORE) << entries[i].name;
            // Sorting applies to the assets alone, so the comparison starts at the second one,
            // index 3. The three-asset case must come out as backing, keyboard, original.
            if (i > 2) {
                EXPECT_LT(entries[i - 1].name, entries[i].name);
            }
        }
        // A regular file that its owner may read and write. This is the mode recorded inside the
        // archive, separate from the permissions of the bundle file itself.
        for (const auto& e : entries) EXPECT_EQ(e.mode, 0100600u) << e.name;

        const auto loaded = bundle::read_bundle(format, *written);
        ASSERT_TRUE(loaded) << message(loaded.error());
        EXPECT_EQ(loaded->document, document);
        ASSERT_EQ(loaded->manifest.assets.size(), assets.size());
        for (const auto& a : loaded->manifest.assets) {
            const auto bytes = bundle::read_asset(*loaded, a.entry);
            ASSERT_TRUE(bytes) << message(bytes.error());
            const std::string_view expected = a.entry == "audio/original.wav" ? std::string_view(original)
                                              : a.entry == "audio/keyboard.wav" ? std::string_view(keyboard)
                                                                                : std::string_view(backing);
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
        }
    }
    // Only the bundle and the source file are left: no temporary file survives.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) {
        ++files;
        EXPECT_FALSE(e.path().filename().string().starts_with(".output-")) << e.path();
    }
    // These are take.vmora and original.wav; the other assets came from memory.
    EXPECT_EQ(files, 2u);
}

TEST_F(BundleWriter, FailuresLeaveTheOldBundleUnchanged) {
    const BundleFormat format = BundleFormat::project_bundle();
    const auto target = temp.file("song.vmora");
    ASSERT_TRUE(bundle::write_bundle(format, target, ten_note_document(), {}));
    const std::string before = read_file(target);

    // A folder with an asset's name, for the case where a local file turns out not to be a regular
    // file.
    std::filesystem::create_directory(temp.file("folder.wav"));
    Document other_product = ten_note_document();
    other_product.product = "other";
    Document newer = ten_note_document();
    newer.schema_version = 2;
    // The first case has both a wrong product and a missing asset file, and expecting the product
    // message shows that the document is checked before assets are opened. Names are compared
    // without regard to case, so a.wav and A.wav collide. Four assets plus manifest and document
    // give 6 entries, one too many.
    const struct {
        Document document;
        std::vector<DeclaredAsset> assets;
        std::string message;
    } cases[] = {
        {other_product, {asset("a.wav", LocalFile{temp.file("missing.wav")})}, "project belongs to 'other', expected 'velmora'"},
        {newer, {}, "project schema version 2 is unsupported; expected 1 through 1"},
        {ten_note_document(), {asset("a.wav", LocalFile{temp.file("missing.wav")})},
         "I/O error while opening a local asset at " + temp.file("missing.wav").string() + ": No such file or directory"},
        {ten_note_document(), {asset("a.wav", LocalFile{temp.file("folder.wav")})}, "ZIP entry 'audio/a.wav' is not a regular file"},
        {ten_note_document(), {asset("a.wav", bytes_of("x")), asset("A.wav", bytes_of("y"))}, "duplicate ZIP entry 'audio/A.wav'"},
        {ten_note_document(), {{"manifest.json", "m", "audio/wav", bytes_of("x")}},
         "ZIP entry 'manifest.json' is reserved by the project bundle format"},
        {ten_note_document(),
         {asset("a.wav", bytes_of("1")), asset("b.wav", bytes_of("2")), asset("c.wav", bytes_of("3")), asset("d.wav", bytes_of("4"))},
         "bundle has 6 entries; maximum is 5"},
    };
    for (const auto& c : cases) {
        const auto r = bundle::write_bundle(format, target, c.document, c.assets);
        ASSERT_FALSE(r);
        EXPECT_EQ(message(r.error()), c.message);
        // Compared after each failure, so damage done by one case is not blamed on a later one.
        EXPECT_EQ(read_file(target), before);
    }
    BundleFormat small = format;
    // Lowers the limit on a copy of the format, so "four" is one byte too long and no large test
    // data is needed.
    small.max_entry_bytes = 3;
    const auto large = bundle::write_bundle(small, target, ten_note_document(), {asset("a.wav", bytes_of("four"))});
    ASSERT_FALSE(large);
    EXPECT_EQ(message(large.error()), "entry 'audio/a.wav' has 4 bytes; maximum is 3");

    // A folder already occupies the target path, so the write has to fail with an I/O error while
    // preparing.
    std::filesystem::create_directory(temp.file("x.vmora"));
    const auto folder = bundle::write_bundle(format, temp.file("x.vmora"), ten_note_document(), {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, BundleErrorCode::Io);
    EXPECT_EQ(folder.error().stage, "preparing a project bundle");
    EXPECT_EQ(folder.error().detail, std::make_error_code(std::errc::is_a_directory).message());

    for (const auto& e : std::filesystem::directory_iterator(temp.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".output-")) << e.path();
    }
}

TEST_F(BundleWriter, SavedBundleGetsTheUmaskModeAndReplacesTheTarget) {
    const BundleFormat format = BundleFormat::project_bundle();
    const auto target = temp.file("mode.vmora");
    write_file(target, "old");
    ASSERT_TRUE(bundle::write_bundle(format, target, ten_note_document(), {}));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The expected value comes from
    // the same library call that gives the default mode, so the test holds under any umask.
    EXPECT_EQ(st.st_mode & 0777, atomic_write::default_file_mode());
    EXPECT_NE(read_file(target), "old");
}

TEST(BundleWriterRatio, HighlyCompressibleTextIsStored) {
    // At 200:1, 200 bytes may shrink to a single byte, and deflate output cannot be smaller than
    // that, so this text fits.
    EXPECT_TRUE(bundle::fits_compression_ratio("project.json", std::string(200, 'a'), 200).value());
    // 200000 equal bytes would need at least 1000 compressed bytes to stay within 200:1, and
    // deflate gets well below that.
    EXPECT_FALSE(bundle::fits_compression_ratio("project.json", std::string(200'000, 'a'), 200).value());
    EXPECT_TRUE(bundle::fits_compression_ratio("project.json", ten_note_document().serialize(), 200).value());
}

TEST_F(BundleWriter, CompressibleDocumentIsStoredAndStillReads) {
    Document d = ten_note_document();
    d.project.title = std::string(1024, ' ');
    // Thousands of identical chords make the JSON very repetitive. The reader refuses entries that
    // expand beyond 200:1, so reading the bundle back proves that the writer did not produce such
    // an entry.
    for (int i = 0; i < 3000; ++i) d.project.chords.push_back({0, 1, "C", 1.0f});
    const auto written = bundle::write_bundle(BundleFormat::project_bundle(), temp.file("s.vmora"), d, {});
    ASSERT_TRUE(written) << message(written.error());
    const auto loaded = bundle::read_bundle(BundleFormat::project_bundle(), *written);
    ASSERT_TRUE(loaded) << message(loaded.error());
}

class PersistBytes : public velmora::testing::TempDirTest {};

TEST_F(PersistBytes, ReplacesTheTargetAtomically) {
    const auto target = temp.file("score.mid");
    write_file(target, "old contents");
    const std::string fresh = "MThd fresh";
    ASSERT_TRUE(export_file::persist_bytes(target, bytes_of(fresh)));
    EXPECT_EQ(read_file(target), fresh);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, atomic_write::default_file_mode());

    // The parent folder does not exist and is not created for the caller. The error is compared as
    // plain text, with no path or stage in it.
    const auto missing = export_file::persist_bytes(temp.file("nowhere/score.mid"), bytes_of(fresh));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    std::size_t files = 0;
    // Counting regular files shows that neither the successful write nor the failed one left
    // anything beside score.mid.
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace velmora::project
