// render-score <folder>: the demo study and the 80 s two-hand piece rendered with each patch,
// through the patch's insert chain and dry (the same render without effects), as 32-bit float
// WAV files (score and click), with a spectrogram PNG of each score made by sox when it is
// installed, and a line of figures per render: peak, the largest step between neighbouring
// samples, the longest silent run inside the notes and the tail's fall.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace {

using namespace velmora;

bool write(const std::filesystem::path& path, const pcm::AudioBuffer& audio) {
    auto file = wav::FileOutput::create(path);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().message().c_str());
        return false;
    }
    const wav::WavSamples samples{audio.samples, audio.channels(), audio.planar, audio.sample_rate};
    auto written = wav::write_wav(std::move(*file), samples, wav::WavSampleFormat::Float32, std::nullopt);
    if (!written) std::fprintf(stderr, "%s: %s\n", path.c_str(), wav::message(written.error()).c_str());
    return written.has_value();
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// What the ear checks, as figures: clicks show as large steps, dropouts as silent runs while
// notes sound, and a decaying tail as a last tenth of a second far below the level before it.
void report(const char* name, const pcm::AudioBuffer& audio, double notes_end_seconds) {
    const std::vector<float>& s = audio.samples;
    float peak = 0.0f;
    float step = 0.0f;
    for (std::size_t i = 0; i < s.size(); ++i) {
        peak = std::max(peak, std::fabs(s[i]));
        if (i >= 2) step = std::max(step, std::fabs(s[i] - s[i - 2]));
    }
    const std::size_t notes_end = 2 * static_cast<std::size_t>(notes_end_seconds * audio.sample_rate);
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i + 1 < std::min(notes_end, s.size()); i += 2) {
        run = (std::fabs(s[i]) < 1e-5f && std::fabs(s[i + 1]) < 1e-5f) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::size_t tenth = 2 * audio.sample_rate / 10;
    const double before = rms(s, notes_end > tenth ? notes_end - tenth : 0, notes_end);
    const double last = rms(s, s.size() > tenth ? s.size() - tenth : 0, s.size());
    std::printf("%-28s %6.2f s  peak %.3f  largest step %.3f  longest silence in the notes %zu frames  "
                "tail %.1f dB below the notes' end\n",
                name, static_cast<double>(s.size() / 2) / audio.sample_rate, peak, step, longest,
                20.0 * std::log10(std::max(before, 1e-12) / std::max(last, 1e-12)));
}

// The synthesizer's render with the patch's insert chain left out.
sound::OfflineRenderer without_effects() {
    return [](float rate, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>&,
              const synth::OfflineRenderOptions& options, const CancelFlag* cancel) {
        return synth::EngineControl::render_offline(rate, std::move(request), std::nullopt, options, cancel);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render-score <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    const bool sox = std::system("command -v sox > /dev/null 2>&1") == 0;
    const std::pair<const char*, project::Project> pieces[] = {{"study", smoke::demo_study()},
                                                               {"two-hands", smoke::two_hand_piece()}};
    const std::pair<const char*, project::Patch> patches[] = {
        {"acoustic", project::Patch::Acoustic}, {"electric", project::Patch::Electric}, {"synth", project::Patch::Synth}};
    int failures = 0;
    for (const auto& [piece, project] : pieces) {
        for (const auto& [patch_name, patch] : patches) {
            for (const bool dry : {false, true}) {
                auto clips = sound::render_project(project, patch, nullptr, dry ? without_effects() : sound::standard_renderer());
                if (!clips) {
                    std::fprintf(stderr, "%s %s: %s\n", piece, patch_name, clips.error().detail.c_str());
                    ++failures;
                    continue;
                }
                const std::string stem = std::string(piece) + "-" + patch_name + (dry ? "-dry" : "");
                const pcm::AudioBuffer& score = *clips->front().clip.audio();
                const auto wav = folder / (stem + ".wav");
                if (!write(wav, score)) ++failures;
                report(stem.c_str(), score, project.clock.seconds_at_tick(project.end_tick));
                if (sox) {
                    const std::string picture = "sox '" + wav.string() + "' -n spectrogram -x 1600 -y 513 -z 100 -t '" +
                                                stem + "' -o '" + (folder / (stem + ".png")).string() + "'";
                    if (std::system(picture.c_str()) != 0) ++failures;
                }
                if (!dry && patch == project::Patch::Acoustic &&
                    !write(folder / (std::string(piece) + "-click.wav"), *clips->back().clip.audio()))
                    ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
