#include <algorithm>

#include "infra/bundle/recording_assets.hpp"
#include "infra/errors/core_errors.hpp"
#include "velmora/codec/decode.hpp"
#include "velmora/engine/project_bundle.hpp"
#include "velmora/project/bundle_io.hpp"

namespace velmora::bundle {

std::expected<LoadedProject, engine::EngineError> load_project(const std::filesystem::path& path) {
    auto loaded = project::bundle::read_bundle(project::BundleFormat::project_bundle(), path);
    if (!loaded) return std::unexpected(engine::read_error_of(loaded.error()));
    if (auto valid = loaded->document.project.validate(); !valid) {
        return std::unexpected(engine::error_of(valid.error(), engine::ErrorKind::InputUnreadable));
    }

    LoadedProject result;
    std::optional<pcm::AudioClip>* slots[] = {&result.recordings.original, &result.recordings.keyboard,
                                              &result.recordings.backing};
    for (std::size_t kind = 0; kind < recording_names.size(); ++kind) {
        const std::string entry = std::string(audio_folder) + std::string(recording_names[kind]);
        const auto& declared = loaded->manifest.assets;
        if (std::none_of(declared.begin(), declared.end(), [&](const auto& a) { return a.entry == entry; })) continue;
        auto bytes = project::bundle::read_asset(*loaded, entry);
        if (!bytes) return std::unexpected(engine::read_error_of(bytes.error()));
        // Decoded by content: the declared media type is not trusted.
        auto audio = codec::decode_source(std::move(*bytes), codec::DecodeLimits::RECORDING);
        if (!audio) return std::unexpected(engine::error_of(audio.error()));
        *slots[kind] = pcm::WaveformOverview::from_audio(std::move(*audio));
    }

    result.project = std::move(loaded->document.project);
    result.project.normalize_notes();
    result.patch = loaded->document.patch;
    return result;
}

}  // namespace velmora::bundle
