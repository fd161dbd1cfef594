// Renders a short phrase offline and writes it as a WAV file. Set VELMORA_LISTEN_DIR to keep the
// file ("offline-render.wav") for listening; otherwise it goes to a private temporary folder.
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/testing/temp_dir.hpp"
#include "velmora/wav/wav_writer.hpp"

namespace velmora::synth {
namespace {

// A sine per key with a 0.2 s linear release: enough to hear the schedule, the tail and the trim.
class SineInstrument final : public Instrument {
public:
    explicit SineInstrument(float rate) : rate_(rate) {}
    // A voice counts as sounding while its level is above zero, so a velocity of zero leaves the
    // key silent. The phase is left alone, so striking a key that still sounds continues its wave
    // from the same point.
    void note_on(std::uint8_t key, float detune, float velocity) override {
        Voice& v = voices_[key];
        // Key 69 gives 440 Hz and 12 keys double it, so key 81 gives 880 Hz. Detune is in
        // hundredths of a key step.
        v.frequency = 440.0 * std::pow(2.0, (key - 69 + detune / 100.0) / 12.0);
        v.level = 0.2 * velocity;
        v.release = -1.0;
    }
    void note_off(std::uint8_t key) override {
        // At 44100 Hz the countdown starts at 8820 frames. The level check keeps an idle voice
        // from entering release.
        if (voices_[key].level > 0.0) voices_[key].release = 0.2 * rate_;
    }
    void release_all() override {
        for (std::size_t k = 0; k < voices_.size(); ++k) note_off(static_cast<std::uint8_t>(k));
    }
    void silence_all() override { voices_.fill({}); }
    void update_settings(const InstrumentSpec&) override {}
    // Adds into both buffers rather than overwriting them, so voices mix with each other and with
    // whatever the caller left there.
    void render(std::span<float> left, std::span<float> right) override {
        for (Voice& v : voices_) {
            if (v.level <= 0.0) continue;
            for (std::size_t i = 0; i < left.size(); ++i) {
                double gain = v.level;
                if (v.release >= 0.0) {
                    // The gain falls in a straight line: 8820/8820 on the first release frame,
                    // 4410/8820 halfway, then zero.
                    gain *= v.release / (0.2 * rate_);
                    v.release = std::max(0.0, v.release - 1.0);
                }
                const auto s = static_cast<float>(gain * std::sin(v.phase));
                // Wrapping at a full turn keeps the phase small, so precision does not fade on
                // long notes.
                v.phase = std::fmod(v.phase + 2.0 * std::numbers::pi * v.frequency / rate_, 2.0 * std::numbers::pi);
                left[i] += s;
                right[i] += s;
            }
            // The clamp above ends at exactly 0.0, so this equality is reliable, and a held voice
            // at −1 never matches. Clearing the level here is what lets is_silent() become true
            // after a release.
            if (v.release == 0.0) v = {};
        }
    }
    bool is_silent() const override { return active_voice_count() == 0; }
    std::uint64_t active_voice_count() const override {
        std::uint64_t n = 0;
        for (const Voice& v : voices_) n += v.level > 0.0 ? 1 : 0;
        return n;
    }
    bool is_note_active(std::uint8_t key) const override { return voices_[key].level > 0.0; }
    void reset() override { voices_.fill({}); }

private:
    struct Voice {
        double frequency = 0.0;
        double phase = 0.0;
        double level = 0.0;
        double release = -1.0;  // frames left; −1 while held
    };
    double rate_;
    // Indexed directly by key, so keys must stay below 128.
    std::array<Voice, 128> voices_{};
};

InstrumentBuild sine_factory(float rate, const InstrumentSpec&, std::uint32_t, const dsp::SynthesisMemoryBudget*,
                             bool) {
    return std::make_unique<SineInstrument>(rate);
}

TEST(OfflineRenderListen, WritesARenderedPhraseAsWav) {
    std::vector<ScheduledNote> notes;
    const std::uint8_t keys[] = {60, 64, 67, 72, 67, 64, 60};
    // Notes start every 11025 frames and last 10000, so each release overlaps the next note. The
    // last one ends at 66150 + 10000 = 76150.
    for (std::size_t i = 0; i < std::size(keys); ++i) notes.push_back({i * 11025, 10000, 0.0f, 0.8f, keys[i]});
    // Key 48 is held under the whole phrase, 7 × 11025 = 77175 frames, and so gives the last
    // note-off.
    notes.push_back({0, 77175, 0.0f, 0.5f, 48});
    PreparedNotes prepared = NoteList::prepare(std::move(notes));
    EngineRequest request;
    TrackSpec& track = request.tracks.emplace_back();
    track.content_end_frame = prepared.content_end_frame;
    track.notes = std::move(prepared.notes);
    request.voice_limit = 48;
    request.master_gain = 0.88f;
    OfflineRenderEnvironment env;
    env.factory = &sine_factory;
    const auto audio = EngineControl::render_offline(44100.0f, std::move(request), std::nullopt,
                                                     {512, 1.35f, 1.75f + 1.35f + 0.5f}, nullptr, env);
    ASSERT_TRUE(audio) << message(audio.error());
    // The release ends 0.2 s after the last note-off (frame 85995); the render stops at the first
    // silent block boundary after it, short of the 0.05 s the trim would keep.
    const std::uint64_t frames = audio->samples.size() / 2;
    // 85995 / 512 is just under 168, and 168 blocks of 512 make 86016 frames.
    EXPECT_EQ(frames, 86016u);

    testing::TempDir temp;
    const char* listen = std::getenv("VELMORA_LISTEN_DIR");
    const std::filesystem::path path =
        (listen != nullptr ? std::filesystem::path(listen) : temp.path()) / "offline-render.wav";
    auto output = wav::FileOutput::create(path);
    ASSERT_TRUE(output);
    const wav::WavSamples samples{audio->samples, 2, false, audio->sample_rate};
    ASSERT_TRUE(wav::write_wav(std::move(*output), samples, wav::WavSampleFormat::Pcm16, std::nullopt));
    // A 44-byte header, then two channels of two bytes per frame: 44 + 86016 × 4 = 344108 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 44 + frames * 4);
}

}  // namespace
}  // namespace velmora::synth
