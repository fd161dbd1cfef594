/*
 * Writes a project bundle: it serializes the document, measures and hashes the assets, builds the
 * manifest from those values and streams everything into a temporary file that is committed last.
 * libzip pulls asset data and pushes archive bytes through the AssetStream and FileSink callbacks,
 * mostly during zip_close, so whatever the sources point to must live until then. AssetStream
 * records a detailed error in a shared slot, which takes precedence over libzip's own text. A
 * trial compression in memory decides beforehand whether the manifest and the document are
 * deflated or stored.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <system_error>

#include "velmora/base/system_error.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/project/atomic_write.hpp"
#include "velmora/project/bundle_integrity.hpp"
#include "velmora/project/bundle_io.hpp"

namespace velmora::project {
namespace {

constexpr std::size_t block_bytes = 65'536;
// Shifted left by 16 it fills the Unix half of the ZIP external attributes, where the reader looks
// for the file type.
constexpr std::uint32_t entry_mode = 0100600;  // a regular file, owner read and write

using base::system_error_text;

// Returns a copy of the text, so it stays usable after zip_discard has freed the archive that held
// the error.
std::string zip_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

// An asset after its checks: the manifest values and its open source.
struct PreparedAsset {
    AssetManifest manifest;
    // Points into the caller's vector of declared assets, which must stay unchanged until the
    // archive is closed.
    const DeclaredAsset* declared = nullptr;
    base::UniqueFd fd;  // LocalFile only
};

struct PreparedAssets {
    std::vector<PreparedAsset> assets;
};

// Fills out with the size and digest each asset will have in the manifest, before any archive
// exists. On failure out may hold a half-filled last asset, so the caller must drop it.
std::expected<void, BundleError> prepare_assets(const BundleFormat& format, const std::vector<DeclaredAsset>& declared,
                                                PreparedAssets& out) {
    std::set<std::string> seen;
    for (const DeclaredAsset& d : declared) {
        if (auto r = format.validate_declared_asset(d.entry, d.original_name, d.media_type); !r) return r;
        // Compared in lower case as in the reader, so a bundle with "A.png" and "a.png" is refused
        // here and not only when it is opened again.
        if (!seen.insert(integrity::ascii_lower(d.entry)).second) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::DuplicateEntry, d.entry));
        }
        PreparedAsset prepared;
        prepared.declared = &d;
        prepared.manifest.entry = d.entry;
        prepared.manifest.original_name = d.original_name;
        prepared.manifest.media_type = d.media_type;
        // Bytes in memory are measured and hashed directly. fd stays invalid for them, which is
        // how AssetStream tells the two kinds of source apart.
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&d.source)) {
            if (auto r = integrity::check_entry_size(d.entry, bytes->size(), format.max_entry_bytes); !r) return r;
            prepared.manifest.size_bytes = bytes->size();
            prepared.manifest.sha256 = integrity::sha256_hex(*bytes);
            out.assets.push_back(std::move(prepared));
            continue;
        }
        const std::filesystem::path& path = std::get<LocalFile>(d.source).path;
        // O_NOFOLLOW: a symbolic link is not a regular file of the project. O_NONBLOCK: a FIFO
        // must not hang the save before it is rejected as not regular.
        base::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!opened.valid()) {
            if (errno == ELOOP) return std::unexpected(BundleError::with_entry(BundleErrorCode::NotRegularFile, d.entry));
            return std::unexpected(BundleError::io(path, "opening a local asset", system_error_text(errno)));
        }
        const int fd = opened.get();
        prepared.fd = std::move(opened);
        out.assets.push_back(std::move(prepared));
        // This reference holds only until the next push_back, which may move the elements.
        PreparedAsset& kept = out.assets.back();
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return std::unexpected(BundleError::io(path, "reading local asset metadata", system_error_text(errno)));
        }
        if (!S_ISREG(st.st_mode)) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::NotRegularFile, d.entry));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const auto length = static_cast<std::uint64_t>(st.st_size);
        if (auto r = integrity::check_entry_size(d.entry, length, format.max_entry_bytes); !r) return r;
        auto digest = integrity::hash_local_file(fd, path);
        // Length and digest are taken one after the other, so they can disagree if the file
        // changes in between; the count and hash in AssetStream then fail the save.
        if (!digest) return std::unexpected(digest.error());
        kept.manifest.size_bytes = length;
        kept.manifest.sha256 = std::move(*digest);
    }
    return {};
}

// Streams one prepared asset into its entry while counting and hashing, so a source that
// changed since it was measured fails the save instead of producing a manifest that lies.
struct AssetStream {
    const PreparedAsset* asset = nullptr;
    // Shared by the streams of one archive, since libzip's error codes cannot carry a BundleError.
    std::optional<BundleError>* failure = nullptr;
    // The hash, count and offset cover one pass over the source; opening rewinds only the file, so
    // a stream serves a single pass.
    base::Sha256 hasher;
    std::uint64_t count = 0;
    std::size_t offset = 0;  // into a byte source
    zip_error_t error{};

    // Only the first error is kept, as later ones tend to follow from it. libzip just learns of an
    // internal error, and publish_bundle returns the kept one instead.
    zip_int64_t fail(BundleError e) {
        if (!*failure) *failure = std::move(e);
        zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        return -1;
    }

    // Delivers at most block_bytes per call, and libzip calls again until it gets 0. A file of
    // 100,000 bytes comes as 65,536, then 34,464, then 0, given full reads and large enough
    // requests.
    zip_int64_t read(void* data, zip_uint64_t len) {
        const std::size_t want = static_cast<std::size_t>(std::min<zip_uint64_t>(len, block_bytes));
        std::size_t got = 0;
        if (asset->fd.valid()) {
            for (;;) {
                const ssize_t n = ::read(asset->fd.get(), data, want);
                if (n >= 0) {
                    got = static_cast<std::size_t>(n);
                    break;
                }
                if (errno != EINTR) {
                    return fail(BundleError::io(asset->manifest.original_name, "reading a declared asset", system_error_text(errno)));
                }
            }
        } else {
            const auto& bytes = std::get<std::vector<std::uint8_t>>(asset->declared->source);
            // Once offset reaches the end this gives 0, which marks the end just as read does for
            // a file.
            got = std::min(want, bytes.size() - offset);
            std::memcpy(data, bytes.data() + offset, got);
            offset += got;
        }
        const std::string& entry = asset->manifest.entry;
        if (got == 0) {
            // The end is reported only if the total and the digest match the manifest, whose text
            // is already fixed and can no longer be corrected.
            if (count != asset->manifest.size_bytes) {
                return fail(BundleError::size_mismatch(entry, asset->manifest.size_bytes, count));
            }
            if (!integrity::digests_equal(integrity::finish_hex(hasher), asset->manifest.sha256)) {
                return fail(BundleError::with_entry(BundleErrorCode::DigestMismatch, entry));
            }
            return 0;
        }
        if (count + got < count) return fail(BundleError::size_overflow());
        count += got;
        if (count > asset->manifest.size_bytes) {
            return fail(BundleError::size_mismatch(entry, asset->manifest.size_bytes, count));
        }
        hasher.update(std::span(static_cast<const std::uint8_t*>(data), got));
        return static_cast<zip_int64_t>(got);
    }

    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<AssetStream*>(user);
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                if (self->asset->fd.valid() && ::lseek(self->asset->fd.get(), 0, SEEK_SET) != 0) {
                    return self->fail(BundleError::io(self->asset->manifest.original_name, "rewinding a local asset",
                                                      system_error_text(errno)));
                }
                return 0;
            case ZIP_SOURCE_READ: return self->read(data, len);
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
                if (st == nullptr) return -1;
                zip_stat_init(st);
                st->size = self->asset->manifest.size_bytes;
                // libzip regards only those fields whose bits are set in valid, so the size would
                // be ignored without this.
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, len);
            // publish_bundle owns the stream, so there is nothing to release.
            case ZIP_SOURCE_FREE: return 0;
            case ZIP_SOURCE_SUPPORTS:
                // The bitmap has to name the commands this switch handles; -1 ends the list.
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// The archive goes straight into our own temporary file, so nothing but ".output-XXXXXX.part"
// ever exists beside the target.
struct FileSink {
    // Borrowed from the temporary file. Close and free leave it open, because the temporary file
    // is still to be committed afterwards.
    int fd = -1;
    std::optional<BundleError>* failure = nullptr;
    zip_error_t error{};

    zip_int64_t fail_io(int err) {
        zip_error_set(&error, ZIP_ER_WRITE, err);
        return -1;
    }

    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        auto* self = static_cast<FileSink*>(user);
        switch (cmd) {
            case ZIP_SOURCE_STAT:
                // A new archive: there is nothing to read.
                zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
                return -1;
            // libzip's commit and rollback have no effect here; whether the target is replaced is
            // decided later by atomic_write::commit.
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
            case ZIP_SOURCE_COMMIT_WRITE:
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE: return 0;
            case ZIP_SOURCE_READ: return 0;
            case ZIP_SOURCE_BEGIN_WRITE:
                if (::ftruncate(self->fd, 0) != 0 || ::lseek(self->fd, 0, SEEK_SET) != 0) return self->fail_io(errno);
                return 0;
            case ZIP_SOURCE_WRITE: {
                const auto* bytes = static_cast<const char*>(data);
                zip_uint64_t done = 0;
                // write may take only part of the data: of 100 bytes it may accept 60, and the
                // next round sends the other 40 from offset 60.
                while (done < len) {
                    const ssize_t n = ::write(self->fd, bytes + done, static_cast<std::size_t>(len - done));
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        return self->fail_io(errno);
                    }
                    done += static_cast<zip_uint64_t>(n);
                }
                return static_cast<zip_int64_t>(len);
            }
            case ZIP_SOURCE_SEEK_WRITE: {
                auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &self->error);
                if (args == nullptr) return -1;
                // libzip goes back to complete an entry's header once its sizes and checksum are
                // known, so the sink must be seekable.
                if (::lseek(self->fd, args->offset, args->whence) < 0) return self->fail_io(errno);
                return 0;
            }
            case ZIP_SOURCE_TELL_WRITE: {
                const off_t at = ::lseek(self->fd, 0, SEEK_CUR);
                if (at < 0) return self->fail_io(errno);
                return at;
            }
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_TELL: return 0;
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, len);
            case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_WRITABLE;
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

// The fastest zlib level whose project.json stays within 10 % of level 9's size (1.09 times it
// for 100,000 notes, at an eighth of level 9's time; the bundle benchmark keeps the table).
constexpr zip_uint32_t deflate_level = 5;

// Used for the trial in fits_compression_ratio as well as for the real archive, so that the
// measured size is that of the same method and level.
void set_entry_options(zip_t* archive, zip_int64_t index, bool deflate) {
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? deflate_level : 0);
    zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, entry_mode << 16);
    zip_file_set_mtime(archive, i, std::time(nullptr), 0);
}

std::expected<void, BundleError> write_entry(zip_t* archive, std::string_view entry, const std::string& bytes,
                                             bool deflate) {
    // The final 0 tells libzip not to free the buffer. It keeps the pointer and reads it in
    // zip_close, so bytes must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, std::string(entry).c_str(), source, ZIP_FL_ENC_UTF_8);
    // zip_file_add takes over the source only on success, so after a failure it must be freed
    // here.
    if (index < 0) {
        if (source != nullptr) zip_source_free(source);
        return std::unexpected(BundleError::zip("starting a project bundle entry", zip_text(archive)));
    }
    set_entry_options(archive, index, deflate);
    return {};
}

// Borrowed pointers throughout: the texts and assets belong to write_bundle and have to outlive
// the call to publish_bundle.
struct PublishPlan {
    const std::string* manifest = nullptr;
    bool manifest_deflated = false;
    const std::string* document = nullptr;
    bool document_deflated = false;
    std::vector<const PreparedAsset*> assets;  // in entry order
};

// Builds the archive in a temporary sibling of target and commits it only after zip_close has
// succeeded, so a save that fails before that leaves an existing target in place.
std::expected<void, BundleError> publish_bundle(const std::filesystem::path& target, const PublishPlan& plan) {
    auto temp = atomic_write::temp_sibling_path(target, true);
    if (!temp) return std::unexpected(BundleError::io(target, "preparing a project bundle", temp.error().message()));

    std::optional<BundleError> failure;
    // The sink and failure are used by callbacks until the archive is closed or discarded, so they
    // are declared before it.
    FileSink sink{temp->fd(), &failure, {}};
    zip_error_init(&sink.error);
    zip_error_t open_error;
    zip_error_init(&open_error);
    zip_source_t* out = zip_source_function_create(&FileSink::callback, &sink, &open_error);
    zip_t* archive = out == nullptr ? nullptr : zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &open_error);
    if (archive == nullptr) {
        if (out != nullptr) zip_source_free(out);
        BundleError e = BundleError::zip("preparing a project bundle", zip_error_strerror(&open_error));
        zip_error_fini(&open_error);
        return std::unexpected(std::move(e));
    }
    zip_error_fini(&open_error);

    const auto abandon = [&](BundleError e) -> std::expected<void, BundleError> {
        zip_discard(archive);
        return std::unexpected(failure ? std::move(*failure) : std::move(e));
    };
    if (auto r = write_entry(archive, manifest_entry, *plan.manifest, plan.manifest_deflated); !r) return abandon(r.error());
    if (auto r = write_entry(archive, document_entry, *plan.document, plan.document_deflated); !r) return abandon(r.error());

    // libzip holds raw pointers to the streams. unique_ptr keeps each at a fixed address while the
    // vector grows, and the vector lives until zip_close is through.
    std::vector<std::unique_ptr<AssetStream>> streams;
    for (const PreparedAsset* asset : plan.assets) {
        auto stream = std::make_unique<AssetStream>();
        stream->asset = asset;
        stream->failure = &failure;
        zip_error_init(&stream->error);
        zip_source_t* source = zip_source_function(archive, &AssetStream::callback, stream.get());
        const zip_int64_t index =
            source == nullptr ? -1 : zip_file_add(archive, asset->manifest.entry.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            if (source != nullptr) zip_source_free(source);
            return abandon(BundleError::zip("starting an asset entry", zip_text(archive)));
        }
        set_entry_options(archive, index, false);
        streams.push_back(std::move(stream));
    }
    // Closing writes every entry and the central directory through the sink.
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so its text is copied first and then the
        // archive is discarded.
        std::string why = zip_text(archive);
        zip_discard(archive);
        if (failure) return std::unexpected(std::move(*failure));
        return std::unexpected(BundleError::zip("finishing the project bundle", std::move(why)));
    }
    if (auto committed = atomic_write::commit(std::move(*temp)); !committed) {
        return std::unexpected(BundleError::io(target, "publishing the project bundle", committed.error().message()));
    }
    return {};
}

}  // namespace

namespace integrity {

// Reads the file from the start, whatever its offset was, and leaves it at the start again on
// success. The descriptor stays with the caller.
std::expected<std::string, BundleError> hash_local_file(int fd, const std::filesystem::path& path) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(BundleError::io(path, "rewinding a local asset", system_error_text(errno)));
    base::Sha256 hasher;
    std::vector<std::uint8_t> block(block_bytes);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(BundleError::io(path, "hashing a local asset", system_error_text(errno)));
        }
        hasher.update(std::span(block.data(), static_cast<std::size_t>(n)));
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(BundleError::io(path, "rewinding a local asset", system_error_text(errno)));
    return finish_hex(hasher);
}

}  // namespace integrity

namespace bundle {

// Compresses the entry into an archive in memory and reads the resulting size back from its
// directory. False means that the ratio is exceeded; write_bundle then stores the entry, so that
// the reader's ratio check does not reject the bundle. An error means that the trial itself
// failed.
std::expected<bool, BundleError> fits_compression_ratio(std::string_view entry, std::string_view bytes,
                                                        std::uint64_t ratio) {
    // Even one compressed byte would keep such a short text within the ratio: 80 bytes with a
    // ratio of 100 give at most 80. The trial is skipped.
    if (bytes.size() <= ratio) return true;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (memory == nullptr) return std::unexpected(BundleError::zip("measuring compressed entry size", zip_error_strerror(&error)));
    // Each open archive owns one reference of the memory source; this function keeps its own.
    zip_source_keep(memory);
    const auto fail = [&](std::string stage, std::string why) -> std::expected<bool, BundleError> {
        zip_source_free(memory);
        zip_error_fini(&error);
        return std::unexpected(BundleError::zip(std::move(stage), std::move(why)));
    };
    // References to memory: created with 1, kept to 2, and closing the archive drops one. The
    // second keep makes 2 again for measured, its discard leaves 1, and the last free ends it.
    zip_t* archive = zip_open_from_source(memory, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed open has not taken its reference, so it is dropped here and fail drops the
        // other.
        zip_source_free(memory);
        return fail("measuring compressed entry size", zip_error_strerror(&error));
    }
    zip_source_t* data = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = data == nullptr ? -1 : zip_file_add(archive, std::string(entry).c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        if (data != nullptr) zip_source_free(data);
        std::string why = zip_text(archive);
        zip_discard(archive);
        return fail("measuring compressed entry size", std::move(why));
    }
    set_entry_options(archive, index, true);
    if (zip_close(archive) != 0) {
        std::string why = zip_text(archive);
        zip_discard(archive);
        return fail("measuring compressed entry size", std::move(why));
    }
    zip_source_keep(memory);
    zip_t* measured = zip_open_from_source(memory, ZIP_RDONLY, &error);
    if (measured == nullptr) zip_source_free(memory);
    zip_stat_t st;
    // The archive has a single entry, hence index 0; its compressed size became known only when it
    // was written.
    if (measured == nullptr || zip_stat_index(measured, 0, 0, &st) != 0) {
        std::string why = measured == nullptr ? zip_error_strerror(&error) : zip_text(measured);
        if (measured != nullptr) zip_discard(measured);
        return fail("verifying compressed entry ratio", std::move(why));
    }
    zip_discard(measured);
    zip_source_free(memory);
    zip_error_fini(&error);
    return integrity::check_compression_ratio(entry, bytes.size(), st.comp_size, ratio).has_value();
}

std::expected<std::filesystem::path, BundleError> write_bundle(const BundleFormat& format,
                                                               const std::filesystem::path& target,
                                                               const Document& document,
                                                               const std::vector<DeclaredAsset>& assets) {
    if (auto r = format.validate(); !r) return std::unexpected(r.error());
    auto resolved = format.resolve_target(target);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string document_text = document.serialize();
    if (auto r = integrity::check_entry_size(document_entry, document_text.size(), format.max_document_bytes); !r) {
        return std::unexpected(r.error());
    }
    auto header = format.check_document_header(document_text, true);
    if (!header) return std::unexpected(header.error());

    PreparedAssets prepared;
    if (auto r = prepare_assets(format, assets, prepared); !r) return std::unexpected(r.error());
    std::vector<const PreparedAsset*> ordered;
    // Pointers are taken only after prepare_assets has finished, because a growing vector would
    // invalidate them.
    for (const PreparedAsset& a : prepared.assets) ordered.push_back(&a);
    // Sorting by entry gives the manifest and the archive the same order, independent of the order
    // in which the caller listed the assets.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PreparedAsset* a, const PreparedAsset* b) { return a->manifest.entry < b->manifest.entry; });
    // The 2 are the manifest and the document: with a limit of 10, at most 8 assets fit.
    if (ordered.size() + 2 > format.max_entries) {
        return std::unexpected(BundleError::too_many_entries(ordered.size() + 2, format.max_entries));
    }

    BundleManifest manifest;
    manifest.bundle_version = bundle_version;
    manifest.product = format.product;
    manifest.document_schema_version = static_cast<std::uint32_t>(header->schema_version);
    manifest.document = {std::string(document_entry), document_text.size(), integrity::sha256_hex(document_text)};
    for (const PreparedAsset* a : ordered) manifest.assets.push_back(a->manifest);
    const std::string manifest_text = manifest.to_pretty_json();
    if (auto r = integrity::check_entry_size(manifest_entry, manifest_text.size(), format.max_manifest_bytes); !r) {
        return std::unexpected(r.error());
    }

    std::uint64_t total = 0;
    bool overflow = __builtin_add_overflow(manifest_text.size(), manifest.document.size_bytes, &total);
    // After the first overflow the remaining sizes are no longer added, and the meaningless total
    // is never compared with the limit.
    for (const AssetManifest& a : manifest.assets) overflow = overflow || __builtin_add_overflow(total, a.size_bytes, &total);
    if (overflow) return std::unexpected(BundleError::size_overflow());
    if (total > format.max_total_bytes) return std::unexpected(BundleError::bundle_too_large(total, format.max_total_bytes));

    auto manifest_deflated = fits_compression_ratio(manifest_entry, manifest_text, format.max_compression_ratio);
    if (!manifest_deflated) return std::unexpected(manifest_deflated.error());
    auto document_deflated = fits_compression_ratio(document_entry, document_text, format.max_compression_ratio);
    if (!document_deflated) return std::unexpected(document_deflated.error());

    PublishPlan plan{&manifest_text, *manifest_deflated, &document_text, *document_deflated, std::move(ordered)};
    if (auto r = publish_bundle(*resolved, plan); !r) return std::unexpected(r.error());
    return *resolved;
}

}  // namespace bundle
}  // namespace velmora::project
