/*
 * Downloads an installer into the product's update folder and returns its path only once size and
 * SHA-256 agree with the record. fetch_installer locks the folder, reuses a file already there if
 * file_matches accepts it, and otherwise streams the response into a TempFile while counting and
 * hashing the same bytes. Its head check and sink run inside the client's get call and leave the
 * reason for a refusal in a shared local. The target is put in place by TempFile::commit, after
 * the whole body has been checked. remove_leftovers clears temporaries from before this process
 * started.
 */
#include "velmora/update/download.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "release/download_steps.hpp"
#include "release/file_ops.hpp"
#include "velmora/base/sha256.hpp"
#include "velmora/gui/clock.hpp"
#include "velmora/gui/repaint.hpp"
#include "velmora/update/https_client.hpp"
#include "velmora/update/prefs.hpp"
#include "velmora/update/update_dialog.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {
namespace {

using files::Fd;
using files::system_text;

// The file being downloaded: deleted on every way out unless it was moved to its name.
class TempFile {
public:
    // Takes over the descriptor; calls is kept as a reference and must outlive the object.
    TempFile(int fd, std::filesystem::path path, const files::FileCalls& calls)
        : fd_(fd), path_(std::move(path)), calls_(calls) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        // After commit the descriptor is released and the flag is set, so the destructor then
        // leaves both alone.
        fd_.reset();
        if (!committed_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }

    // Starts writing the bytes so far to the disk without waiting, every few MiB, so that the
    // final flush has little left to do. Failures show in that flush.
    void start_writeback(std::uint64_t written) {
        // With chunks of 512 KiB every sixteenth call starts a range: bytes 0 to 8 MiB first, then
        // 8 to 16 MiB.
        constexpr std::uint64_t step_bytes = std::uint64_t{8} << 20;
        // The caller's count only grows, so this unsigned difference cannot wrap.
        if (written - writeback_from_ < step_bytes) return;
        ::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_), static_cast<off_t>(written - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
        writeback_from_ = written;
    }

    std::expected<void, std::string> write(std::string_view bytes) { return files::write_all(calls_, fd_.get(), bytes); }

    // Gives away both the descriptor and the name, so nothing may be written through this object
    // afterwards. The bytes argument stays empty because the body is already in the file.
    std::expected<void, std::string> commit(const std::filesystem::path& target) {
        auto replaced = files::replace_with_temp(fd_.release(), path_, target, {}, calls_);
        // The temporary file is gone either way.
        committed_ = true;
        // The new name lasts a crash once the folder is on disk; the file is in place either way.
        if (!replaced && replaced.error().step < base::ReplaceStep::OpenFolder) {
            // This relies on the order of the ReplaceStep values: those before OpenFolder mean the
            // target was not replaced.
            return std::unexpected(std::move(replaced.error().text));
        }
        return {};
    }

private:
    Fd fd_;
    std::filesystem::path path_;
    const files::FileCalls& calls_;
    bool committed_ = false;
    std::uint64_t writeback_from_ = 0;
};

// The record's name must stay inside the folder (the feed admits only the expected name).
bool plain_file_name(std::string_view name) {
    // Joined to the folder, "a/b" or ".." would lead elsewhere, and a zero byte would cut the name
    // short where c_str() is used.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

namespace download {

bool ProgressSink::report(std::uint64_t received) {
    const double now_s = (clock ? *clock : *gui::steady_clock()).now_seconds();
    // With an interval of 0.5 s and the last report at 5.0, a call at 5.25 is dropped and one at
    // 5.5 goes out. The final count passes whatever the time, so the dialog can reach the full
    // size.
    if (received != total && now_s - last_report_s < interval_s) return false;
    dialog->modify([&](DialogFields& f) { f.state = update_state::Downloading{received, total}; });
    // Requested after the state has changed, so that the new frame finds the new figures.
    repaint->request();
    last_report_s = now_s;
    return true;
}

std::expected<std::filesystem::path, std::string> fetch_installer(update_worker::Runtime& runtime,
                                                                  std::string_view product_id,
                                                                  const Download& download, ProgressSink& progress,
                                                                  const ReleaseSettings& settings) {
    return fetch_installer(runtime, product_id, download, progress, settings, files::system_file_calls());
}

std::expected<std::filesystem::path, std::string> fetch_installer(update_worker::Runtime& runtime,
                                                                  std::string_view product_id,
                                                                  const Download& download, ProgressSink& progress,
                                                                  const ReleaseSettings& settings,
                                                                  const files::FileCalls& calls) {
    const auto folder = update_folder(product_id);
    if (!folder) return std::unexpected(folder.error());
    // Built before anything touches the disk, so settings that fail here create no folder.
    auto client = release::build_client(settings);
    if (!client) return std::unexpected(std::move(client.error()));
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return std::unexpected(ec.message());
    // Installers are the user's own: the folder is closed to every other user, also when an
    // earlier version made it open.
    if (::chmod(folder->c_str(), 0700) != 0) return std::unexpected(system_text(errno));
    // Held from here to the end; closing the descriptor releases it on every path.
    Fd lock(::open((*folder / "download.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.get() < 0) return std::unexpected(system_text(errno));
    // Without LOCK_NB a second download of the same product, in this process or another, would
    // wait here instead of getting the busy text.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(std::string(download_busy_text));
    if (!plain_file_name(download.fileName)) return std::unexpected(std::string(feed_inconsistent_text));
    const std::filesystem::path target = *folder / download.fileName;
    // Looked at under the lock, so no other download can be replacing the file meanwhile. A match
    // saves the transfer and reports no progress.
    if (file_matches(target, download)) return target;

    // Made in the target's own folder, because a rename cannot cross file systems.
    auto created = files::create_temp(*folder, 0600);
    if (!created) return std::unexpected(std::move(created.error()));
    TempFile temp(created->first, std::move(created->second), calls);

    std::optional<std::string> refused;  // why a callback stopped the transfer
    bool head_accepted = false;
    const auto head_check = [&](long status, std::optional<std::uint64_t> announced) {
        // A missing length is let through, as a server may leave it out; the received count is
        // compared after the transfer.
        if (status != 200 || (announced && *announced != download.size)) {
            refused = std::string(download_unexpected_text);
            return false;
        }
        head_accepted = true;
        return true;
    };
    std::uint64_t received = 0;
    base::Sha256 sha;
    const auto sink = [&](std::string_view chunk) {
        // Counted before the write, so no byte past the recorded size reaches the disk: with a
        // size of 100 and two chunks of 60, the second makes 120 and is refused unwritten.
        received += chunk.size();
        if (received > download.size) {
            refused = std::string(download_too_large_text);
            return false;
        }
        if (auto written = temp.write(chunk); !written) {
            refused = std::move(written.error());
            return false;
        }
        temp.start_writeback(received);
        // Only chunks that were written are hashed, in order of arrival, so the digest is that of
        // the file.
        sha.update(chunk);
        progress.report(received);
        return true;
    };
    const ClientTimeouts& timeouts = settings.timeouts();
    const TransferLimits limits{
        .total = timeouts.download_total(download.size),
        .low_speed = TransferLimits::LowSpeed{timeouts.low_speed_bytes_per_s, timeouts.low_speed_window},
        .cancel = progress.cancel.get(),
    };
    const auto status = client->get(runtime, download.url, limits, sink, head_check);
    if (!status) {
        if (status.error().cancelled) return std::unexpected(std::string(download_cancelled_text));
        // The client gives no text of its own when a callback stopped it; the reason is in
        // refused.
        if (status.error().stopped_by_sink && refused) return std::unexpected(std::move(*refused));
        return std::unexpected(std::move(status.error().text));
    }
    if (!head_accepted || *status != 200) return std::unexpected(std::string(download_unexpected_text));
    // A digest that could not be computed matches no record.
    const auto digest = sha.finish();
    // The sink stops only a body that is too long; one that ended short is caught here. The
    // digests are compared as text, so the record needs the same letter case as hex_digits.
    if (received != download.size || !digest || base::hex_digits(*digest) != download.sha256) {
        return std::unexpected(std::string(download_mismatch_text));
    }
    if (auto committed = temp.commit(target); !committed) return std::unexpected(std::move(committed.error()));
    return target;
}

// A missing, unreadable or different file all give the same false, so a caller can simply fetch it
// again.
bool file_matches(const std::filesystem::path& path, const Download& download) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A file of another size is turned down without being read.
    if (static_cast<std::uint64_t>(st.st_size) != download.size) return false;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    // One block buffer, off the stack of a worker thread.
    constexpr std::size_t block_bytes = 65536;
    const auto block = std::make_unique<unsigned char[]>(block_bytes);
    base::Sha256 sha;
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.get(), block_bytes);
        if (n > 0) {
            sha.update(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(n)));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }
    const auto digest = sha.finish();
    return digest && base::hex_digits(*digest) == download.sha256;
}

// Cleans the update folder and the settings folder, each under its own lock. If the start of this
// process is unknown nothing is removed, as there is no cutoff to tell old files from this run's.
std::size_t remove_leftovers(std::string_view product_id) {
    const auto started = files::process_start();
    if (!started) return 0;
    std::size_t removed = 0;
    if (const auto folder = update_folder(product_id)) {
        removed += files::remove_stale_temps(*folder, "download.lock", *started);
    }
    if (const auto settings = prefs::settings_path(product_id)) {
        removed += files::remove_stale_temps(settings->parent_path(), "updates.lock", *started);
    }
    return removed;
}

}  // namespace download

}  // namespace velmora::update
