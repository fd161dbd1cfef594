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

std::expected<std::filesystem::path, engine::EngineError> save_project(const std::filesystem::path& target,
                                                               const project::Project& project,
                                                               const pcm::RecordingSet& recordings,
                                                               project::Patch patch) {
    if (auto valid = project.validate(); !valid) {
        return std::unexpected(engine::error_of(valid.error(), engine::ErrorKind::Internal));
    }
    auto scratch = scratch::ScratchFolder::create();
    if (!scratch) return std::unexpected(scratch.error());

    std::vector<project::DeclaredAsset> assets;
    for (std::uint8_t kind = 0; kind < recording_names.size(); ++kind) {
        const pcm::AudioClip* clip = recordings.clip(kind);
        if (clip == nullptr) continue;
        const std::string name(recording_names[kind]);
        const std::filesystem::path file = scratch->path() / name;
        auto output = wav::FileOutput::create(file);
        if (!output) return engine::fail(engine::ErrorKind::Io, output.error().message());
        const pcm::AudioBuffer& audio = *clip->audio();
        const wav::WavSamples samples{audio.samples, audio.channels(), audio.planar, audio.sample_rate};
        if (auto written = wav::write_wav(std::move(*output), samples, wav::WavSampleFormat::Float32, std::nullopt);
            !written) {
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
