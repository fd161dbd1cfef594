/*
 * Opens a project bundle, checks its ZIP directory against the limits and the manifest, and loads
 * the manifest and the document; assets are read one at a time later. read_bundle goes from
 * directory to manifest to document, because each step relies on bounds or values the earlier one
 * established. read_asset opens the file again and repeats the directory checks with the manifest
 * kept in LoadedBundle. For assets, read_entry works with two helper threads that share its
 * buffer: one faults pages in ahead of the reads, the other hashes behind them.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "json_record.hpp"
#include "velmora/base/system_error.hpp"
#include "velmora/base/huge_pages.hpp"
#include "velmora/base/unique_fd.hpp"
#include "velmora/project/bundle_integrity.hpp"
#include "velmora/project/bundle_io.hpp"

namespace velmora::project::bundle {
namespace {

using base::system_error_text;

// An archive opened read-only; closed when dropped.
class OpenBundle {
public:
    OpenBundle() = default;
    OpenBundle(zip_t* archive, std::uint64_t length) : archive_(archive), length_(length) {}
    // The source is left with a null archive, so that only one of the two objects discards it.
    OpenBundle(OpenBundle&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)), length_(other.length_) {}
    OpenBundle(const OpenBundle&) = delete;
    OpenBundle& operator=(const OpenBundle&) = delete;
    OpenBundle& operator=(OpenBundle&&) = delete;
    ~OpenBundle() {
        if (archive_ != nullptr) zip_discard(archive_);
    }
    zip_t* archive() const { return archive_; }
    std::uint64_t length() const { return length_; }

private:
    zip_t* archive_ = nullptr;
    std::uint64_t length_ = 0;
};

std::expected<OpenBundle, BundleError> open_bundle(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO named like a bundle from hanging the open; it is not a ZIP file.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(BundleError::io(path, "opening the project bundle", system_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(BundleError::io(path, "inspecting the project bundle", system_error_text(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(BundleError::zip("opening the project bundle", "Not a zip archive"));
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    int code = 0;
    // libzip takes over the descriptor only on success. After a failure fd still owns it and
    // closes it on return; after success it has to be released, or it would be closed twice.
    zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        BundleError e = BundleError::zip("opening the project bundle", zip_error_strerror(&error));
        zip_error_fini(&error);
        return std::unexpected(std::move(e));
    }
    fd.release();  // the archive closes it
    return OpenBundle(archive, static_cast<std::uint64_t>(st.st_size));
}

// Checks each entry from directory data alone, without reading any contents, and stops at the
// first violation. The result maps exact names to sizes and is what check_directory compares with
// the manifest.
std::expected<ZipDirectory, BundleError> read_directory(const OpenBundle& open, const BundleFormat& format) {
    zip_t* archive = open.archive();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > format.max_entries) {
        return std::unexpected(BundleError::too_many_entries(static_cast<std::uint64_t>(count), format.max_entries));
    }
    ZipDirectory directory;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0 ||
            zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
            return std::unexpected(BundleError::zip("reading a ZIP directory entry", zip_error_strerror(zip_get_error(archive))));
        }
        const std::string name = st.name != nullptr ? st.name : "";
        if (auto r = integrity::check_entry_path(name, format.max_entry_name_bytes); !r) return std::unexpected(r.error());
        // Unix type bits other than a regular file's mark directories, links and devices.
        if (opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0x7000) != 0) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::NotRegularFile, name));
        }
        // Names are compared in lower case, so "A.png" and "a.png" count as duplicates, although
        // the directory keeps the original spelling.
        if (!seen.insert(integrity::ascii_lower(name)).second) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::DuplicateEntry, name));
        }
        const std::uint64_t limit = name == manifest_entry   ? format.max_manifest_bytes
                                    : name == document_entry ? format.max_document_bytes
                                                             : format.max_entry_bytes;
        if (auto r = integrity::check_entry_size(name, st.size, limit); !r) return std::unexpected(r.error());
        if (st.comp_size > open.length()) {
            return std::unexpected(BundleError::size_mismatch(name, st.comp_size, open.length()));
        }
        // The sum is tested for wraparound before the limit, since a wrapped total could come out
        // small and pass.
        if (__builtin_add_overflow(total, st.size, &total)) return std::unexpected(BundleError::size_overflow());
        if (total > format.max_total_bytes) return std::unexpected(BundleError::bundle_too_large(total, format.max_total_bytes));
        bool deflated = false;
        if (st.comp_method == ZIP_CM_DEFLATE) {
            // Only the manifest and the document may be deflated, and then within the ratio limit,
            // which bounds how much a small file can expand to.
            if (name != manifest_entry && name != document_entry) {
                return std::unexpected(BundleError::with_entry(BundleErrorCode::CompressedAsset, name));
            }
            if (auto r = integrity::check_compression_ratio(name, st.size, st.comp_size, format.max_compression_ratio); !r) {
                return std::unexpected(r.error());
            }
            deflated = true;
        } else if (st.comp_method != ZIP_CM_STORE) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::UnsupportedCompression, name));
        }
        directory.emplace(name, ZipEntryInfo{st.size, st.comp_size, deflated});
    }
    return directory;
}

// Makes the archive and the manifest agree in both directions: what the manifest declares must be
// present with the declared size, and the archive may hold nothing else.
std::expected<void, BundleError> check_directory(const ZipDirectory& directory, const BundleManifest& manifest) {
    std::set<std::string> declared{std::string(manifest_entry), std::string(document_entry)};
    for (const AssetManifest& a : manifest.assets) {
        declared.insert(a.entry);
        const auto found = directory.find(a.entry);
        if (found == directory.end()) return std::unexpected(BundleError::with_entry(BundleErrorCode::MissingEntry, a.entry));
        if (found->second.size != a.size_bytes) {
            return std::unexpected(BundleError::size_mismatch(a.entry, a.size_bytes, found->second.size));
        }
        // Assets are stored as they are, so both sizes must be equal even when the method says
        // stored.
        if (found->second.deflated || found->second.compressed_size != found->second.size) {
            return std::unexpected(BundleError::with_entry(BundleErrorCode::CompressedAsset, a.entry));
        }
    }
    const auto document = directory.find(std::string(document_entry));
    // A missing document counts as size 0 here. If the manifest declares 0 as well, the loop over
    // the declared names still reports it as missing.
    const std::uint64_t document_size = document == directory.end() ? 0 : document->second.size;
    if (document_size != manifest.document.size_bytes) {
        return std::unexpected(BundleError::size_mismatch(std::string(document_entry), manifest.document.size_bytes, document_size));
    }
    for (const std::string& name : declared) {
        if (!directory.contains(name)) return std::unexpected(BundleError::with_entry(BundleErrorCode::MissingEntry, name));
    }
    for (const auto& [name, info] : directory) {
        if (!declared.contains(name)) return std::unexpected(BundleError::with_entry(BundleErrorCode::UnreferencedEntry, name));
    }
    return {};
}

// Hashes a buffer on its own thread as the reader publishes how far it is filled, so that the
// digest of a large asset costs no pass of its own after the read.
class TrailingHasher {
public:
    // The thread starts inside the constructor and reads base until finish joins it, so the buffer
    // must neither move nor be freed before then.
    explicit TrailingHasher(const std::uint8_t* base)
        : base_(base), thread_([this] { run(); }) {}
    TrailingHasher(const TrailingHasher&) = delete;
    TrailingHasher& operator=(const TrailingHasher&) = delete;
    ~TrailingHasher() { finish(); }

    // The bytes before `filled` are written and stay as they are.
    void publish(std::size_t filled) {
        // The release store pairs with the acquire load in run, so that the hashing thread sees
        // the bytes themselves as well as the new count. The count must not shrink, and nothing
        // may be published after finish, as a plain store would wipe out the end flag.
        published_.store(filled, std::memory_order_release);
        published_.notify_one();
    }
    // Waits for the hash of every published byte.
    std::string finish() {
        // A second call, such as the one from the destructor, finds the thread already joined and
        // just returns the digest.
        if (thread_.joinable()) {
            // fetch_or sets the end flag and leaves the count beneath it intact, so bytes
            // published but not yet hashed are still taken.
            published_.fetch_or(last, std::memory_order_release);
            published_.notify_one();
            thread_.join();
        }
        return digest_;
    }

private:
    // The top bit of the counter, 2^63 with a 64-bit size_t, marks the end; buffer sizes stay
    // below it, so count and flag fit into one atomic.
    static constexpr std::size_t last = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);

    void run() {
        base::Sha256 hasher;
        std::size_t hashed = 0;
        for (;;) {
            const std::size_t seen = published_.load(std::memory_order_acquire);
            const std::size_t filled = seen & ~last;
            // New bytes are hashed before the end flag is considered. With 2 MiB hashed and 3 MiB
            // published with the flag, the last 1 MiB is hashed first and the next round ends the
            // loop.
            if (filled > hashed) {
                hasher.update({base_ + hashed, filled - hashed});
                hashed = filled;
            } else if ((seen & last) != 0) {
                break;
            } else {
                // wait returns at once if the value no longer equals seen, so a publish that falls
                // between the load and the wait is not missed.
                published_.wait(seen, std::memory_order_acquire);
            }
        }
        digest_ = integrity::finish_hex(hasher);
    }

    const std::uint8_t* base_;
    std::atomic<std::size_t> published_{0};
    std::string digest_;
    // Declared last, so that the counter and the digest exist before the thread starts using them.
    std::thread thread_;
};

// Maps in the fresh pages of a buffer on its own thread, ahead of the reader: the first
// touch of a page is costly (most of all under a hypervisor), and so the reader finds them
// mostly present. Pages the reader reaches first it maps itself.
class LeadingPrefault {
public:
    LeadingPrefault(std::uint8_t* base, std::size_t length) : thread_([this, base, length] { run(base, length); }) {}
    LeadingPrefault(const LeadingPrefault&) = delete;
    LeadingPrefault& operator=(const LeadingPrefault&) = delete;
    ~LeadingPrefault() {
        // The flag is looked at only between steps, so the join may have to wait for a madvise
        // call in progress.
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }

private:
    void run(std::uint8_t* base, std::size_t length) {
        constexpr std::uintptr_t page = 4096;
        constexpr std::size_t step = std::size_t{8} << 20;
        // The start is rounded up and the end down, so that only whole pages inside the buffer are
        // touched. Base 0x1010 with length 0x3000 gives 0x2000 to 0x4000, two pages; a buffer
        // without a whole page gives an empty range.
        auto at = (reinterpret_cast<std::uintptr_t>(base) + page - 1) & ~(page - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(base) + length) & ~(page - 1);
        while (at < end && !stop_.load(std::memory_order_relaxed)) {
            const std::size_t n = std::min<std::uintptr_t>(step, end - at);
            // Fails on kernels before 5.14; the reader then maps every page itself.
            if (::madvise(reinterpret_cast<void*>(at), n, MADV_POPULATE_WRITE) != 0) return;
            at += n;
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An entry read whole. With a declared digest it is checked against it in the same pass: the
// digest is taken on a second thread right behind the read, while a third maps the buffer's
// pages ahead of it. The buffer grows piece by piece, so each piece is zeroed just before it is
// filled, while it is in the cache.
std::expected<std::vector<std::uint8_t>, BundleError> read_entry(const OpenBundle& open, const std::filesystem::path& path,
                                                                 const std::string& name, std::uint64_t maximum,
                                                                 std::optional<std::string_view> declared_digest = {}) {
    zip_t* archive = open.archive();
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        return std::unexpected(BundleError::with_entry(BundleErrorCode::MissingEntry, name));
    }
    if (auto r = integrity::check_entry_size(name, st.size, maximum); !r) return std::unexpected(r.error());
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        return std::unexpected(BundleError::io(path, "reading a project bundle entry", zip_error_strerror(zip_get_error(archive))));
    }
    // The directory pass has bounded the size by the limits, by the file's length (stored
    // entries) or by the ratio (deflated ones), so it is safe to allocate now. One byte past
    // the declared size shows an entry that yields more than it says.
    const std::size_t capacity = static_cast<std::size_t>(st.size) + 1;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(capacity);
    base::advise_huge_pages(bytes.data(), bytes.capacity());
    // Both helpers are declared after bytes, so on an early return their destructors join the
    // threads before the buffer is freed.
    std::optional<TrailingHasher> hasher;
    std::optional<LeadingPrefault> prefault;
    if (declared_digest) {
        hasher.emplace(bytes.data());
        prefault.emplace(bytes.data(), capacity);
    }
    constexpr std::size_t piece = std::size_t{2} << 20;
    std::size_t got = 0;
    // For a declared size of 5 MiB the loop asks for 2 MiB, 2 MiB and 1 MiB + 1 byte; if the third
    // read brings 1 MiB, a last request for 1 byte returns 0 and ends it.
    while (got < capacity) {
        const std::size_t want = std::min(piece, capacity - got);
        bytes.resize(got + want);  // within the reserved capacity: the buffer never moves
        const zip_int64_t n = zip_fread(file, bytes.data() + got, static_cast<zip_uint64_t>(want));
        if (n < 0) {
            BundleError e = BundleError::io(path, "reading a project bundle entry", zip_error_strerror(zip_file_get_error(file)));
            zip_fclose(file);
            return std::unexpected(std::move(e));
        }
        got += static_cast<std::size_t>(n);
        // The vector is cut back to what was read, so the next piece follows directly after it
        // and, at the end, size() is the true byte count. Shrinking leaves the bytes already being
        // hashed alone.
        bytes.resize(got);
        if (hasher) hasher->publish(got);
        if (n == 0) break;
    }
    zip_fclose(file);
    const std::string digest = hasher ? hasher->finish() : std::string();
    // Catches both a short entry and one that ran into the extra byte.
    if (bytes.size() != st.size) return std::unexpected(BundleError::size_mismatch(name, st.size, bytes.size()));
    if (!declared_digest) return bytes;
    if (auto form = integrity::check_digest_form(name, *declared_digest); !form) return std::unexpected(form.error());
    if (!integrity::digests_equal(digest, *declared_digest)) {
        return std::unexpected(BundleError::with_entry(BundleErrorCode::DigestMismatch, name));
    }
    return bytes;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::expected<LoadedBundle, BundleError> read_bundle(const BundleFormat& format, const std::filesystem::path& path) {
    if (auto r = format.validate(); !r) return std::unexpected(r.error());
    auto open = open_bundle(path);
    if (!open) return std::unexpected(open.error());
    auto directory = read_directory(*open, format);
    if (!directory) return std::unexpected(directory.error());
    auto manifest_bytes = read_entry(*open, path, std::string(manifest_entry), format.max_manifest_bytes);
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
    auto manifest = BundleManifest::from_json(as_text(*manifest_bytes));
    if (!manifest) return std::unexpected(BundleError::json("deserializing the bundle manifest", manifest.error()));
    if (auto r = format.validate_manifest(*manifest); !r) return std::unexpected(r.error());
    if (auto r = check_directory(*directory, *manifest); !r) return std::unexpected(r.error());
    auto document_bytes = read_entry(*open, path, std::string(document_entry), format.max_document_bytes);
    if (!document_bytes) return std::unexpected(document_bytes.error());
    if (document_bytes->size() != manifest->document.size_bytes) {
        return std::unexpected(BundleError::size_mismatch(std::string(document_entry), manifest->document.size_bytes,
                                                          document_bytes->size()));
    }
    // read_entry was called without a digest here, so the document's hash is checked in a separate
    // pass before anything parses the bytes.
    if (auto r = integrity::verify_entry_digest(document_entry, *document_bytes, manifest->document.sha256); !r) {
        return std::unexpected(r.error());
    }
    const std::string_view document_text = as_text(*document_bytes);
    auto header = format.check_document_header(document_text, false);
    if (!header) return std::unexpected(header.error());
    // The schema version is stated twice, in the document's header and in the manifest; a header
    // of 3 with a manifest of 2 is refused before the full parse.
    if (header->schema_version != manifest->document_schema_version) {
        return std::unexpected(BundleError::invalid_document(
            "schema version " + std::to_string(header->schema_version) + " does not match manifest version " +
            std::to_string(manifest->document_schema_version)));
    }
    auto document = Document::from_json(document_text);
    if (!document) return std::unexpected(BundleError::json("deserializing the project document", document.error()));
    LoadedBundle loaded;
    // The path and the limits go with the result because read_asset opens the file anew and
    // applies the same limits.
    loaded.path = path;
    loaded.format = format;
    loaded.document = std::move(*document);
    loaded.manifest = std::move(*manifest);
    return loaded;
}

// Only entries listed in the loaded manifest can be read. The file may have changed on disk since
// the bundle was loaded, so its directory is compared again with the manifest kept from then, and
// a file whose entries or sizes differ fails.
std::expected<std::vector<std::uint8_t>, BundleError> read_asset(const LoadedBundle& bundle, std::string_view entry) {
    const AssetManifest* declared = nullptr;
    for (const AssetManifest& a : bundle.manifest.assets) {
        if (a.entry == entry) {
            declared = &a;
            break;
        }
    }
    if (declared == nullptr) return std::unexpected(BundleError::with_entry(BundleErrorCode::UndeclaredAsset, std::string(entry)));
    auto open = open_bundle(bundle.path);
    if (!open) return std::unexpected(open.error());
    auto directory = read_directory(*open, bundle.format);
    if (!directory) return std::unexpected(directory.error());
    if (auto r = check_directory(*directory, bundle.manifest); !r) return std::unexpected(r.error());
    return read_entry(*open, bundle.path, declared->entry, std::min(bundle.format.max_entry_bytes, declared->size_bytes),
                      declared->sha256);
}

}  // namespace velmora::project::bundle
