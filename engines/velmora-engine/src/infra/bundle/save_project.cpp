#include <cstdint>
#include <cstdio>
#include <system_error>
#include <vector>

#include "infra/bundle/recording_assets.hpp"
#include "infra/errors/core_errors.hpp"
#include "velmora/engine/project_bundle.hpp"
#include "velmora/engine/scratch_folder.hpp"
#include "velmora/project/bundle_io.hpp"
#include "velmora/project/project_document.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::bundle {
namespace {

// The size of a 32-bit float WAV file: its extensible header and four bytes a sample.
constexpr std::uint64_t wav_header_bytes = 68;

std::uint64_t scratch_bytes(const pcm::RecordingSet& recordings) {
    std::uint64_t total = 0;
    for (std::uint8_t kind = 0; kind < recording_names.size(); ++kind) {
        if (const pcm::AudioClip* clip = recordings.clip(kind)) total += wav_header_bytes + 4 * clip->audio()->samples.size();
    }
    return total;
}

// The save copies the recordings to the temporary folder before the bundle is written: when
// that folder cannot hold them, the text names it and the room the copy needs.
std::unexpected<engine::EngineError> no_room(const std::filesystem::path& folder, std::uint64_t needed) {
    std::error_code ec;
    const std::filesystem::space_info room = std::filesystem::space(folder, ec);
    const auto mb = [](std::uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
        return std::string(text);
    };
    std::string text = "not enough space in the temporary folder " + folder.string() +
                       ": saving copies the recordings there first and needs " + mb(needed);
    if (!ec) text += ", " + mb(room.available) + " free";
    return engine::fail(engine::ErrorKind::Io, std::move(text));
}

}  // namespace

std::expected<std::filesystem::path, engine::EngineError> save_project(const std::filesystem::path& target,
                                                               const project::Project& project,
                                                               const pcm::RecordingSet& recordings,
                                                               project::Patch patch) {
    if (auto valid = project.validate(); !valid) {
        return std::unexpected(engine::error_of(valid.error(), engine::ErrorKind::Internal));
    }
    auto scratch = scratch::ScratchFolder::create();
    if (!scratch) return std::unexpected(scratch.error());
    const std::filesystem::path temporary = scratch->path().parent_path();
    const std::uint64_t needed = scratch_bytes(recordings);
    if (std::error_code ec; needed > 0) {
        const std::filesystem::space_info room = std::filesystem::space(scratch->path(), ec);
        if (!ec && room.available < needed) return no_room(temporary, needed);
    }

    std::vector<project::DeclaredAsset> assets;
    for (std::uint8_t kind = 0; kind < recording_names.size(); ++kind) {
        const pcm::AudioClip* clip = recordings.clip(kind);
        if (clip == nullptr) continue;
        const std::string name(recording_names[kind]);
        const std::filesystem::path file = scratch->path() / name;
        auto output = wav::FileOutput::create(file);
        if (!output) {
            if (output.error() == std::errc::no_space_on_device) return no_room(temporary, needed);
            return engine::fail(engine::ErrorKind::Io, output.error().message());
        }
        const pcm::AudioBuffer& audio = *clip->audio();
        const wav::WavSamples samples{audio.samples, audio.channels(), audio.planar, audio.sample_rate};
        if (auto written = wav::write_wav(std::move(*output), samples, wav::WavSampleFormat::Float32, std::nullopt);
            !written) {
            if (written.error().system == std::errc::no_space_on_device) return no_room(temporary, needed);
            return std::unexpected(engine::error_of(written.error()));
        }
        assets.push_back({std::string(audio_folder) + name, name, std::string(wav_media_type),
                          project::LocalFile{file}});
    }

    project::Document document;
    document.project = project;
    document.patch = patch;
    auto written = project::bundle::write_bundle(project::BundleFormat::project_bundle(), target, document, assets);
    if (!written) return std::unexpected(engine::write_error_of(written.error()));
    return *written;
}

}  // namespace velmora::bundle
