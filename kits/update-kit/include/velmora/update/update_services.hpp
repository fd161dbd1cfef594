#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/update/prefs.hpp"
#include "velmora/update/release_feed.hpp"
#include "velmora/update/reveal.hpp"
#include "velmora/update/update_worker.hpp"

namespace velmora::update {

// Everything the dialog's per-frame step reaches outside itself; tests put fakes in.
struct UpdateServices {
    using Job = update_worker::Job;
    using JobLink = update_worker::JobLink;

    std::function<std::uint64_t()> unix_now;
    // Runs on the load's job before the load: what earlier runs left in the update folders.
    std::function<void(std::string_view product)> remove_leftovers;
    // Runs on a job: the file may be slow to read, and settling takes the lock.
    std::function<std::expected<StartPrefs, std::string>(std::string_view product, std::string_view version)>
        load_at_start;
    std::function<std::expected<Prefs, std::string>(std::string_view product, bool automatic)> set_automatic;
    std::function<std::expected<Prefs, std::string>(std::string_view product, std::string_view version)>
        clear_pending;
    std::function<void(std::string_view product, std::string_view version, ReleasePlatform platform)>
        remove_stale_installer;
    std::function<Job(JobLink, std::string product, std::string version, ReleasePlatform platform, bool automatic)>
        check_job;
    std::function<Job(JobLink, std::string product, Download download, std::shared_ptr<std::atomic<bool>> cancel)>
        download_job;
    std::function<Job(JobLink, std::string product, Download download, std::filesystem::path installer)>
        install_job;
    // Runs on a job: the file manager may take seconds to answer.
    std::function<std::expected<void, desktop::DeliveryPathError>(const std::filesystem::path& installer)> reveal;
    std::function<std::expected<void, std::string>(Job job)> spawn;

    // The real files, feed, download, launcher, file manager and detached threads.
    static const UpdateServices& system();
};

}  // namespace velmora::update
