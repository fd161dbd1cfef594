// The modal piano measured from what it plays: partial frequencies and decays from its output,
// the strike caps, the pedal, a fixed rendering and the engine's voice limit.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"
#include "tests/sample_bits_hash.hpp"

#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fft/prepared_fft.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/instruments/piano/piano_model.hpp"

namespace velmora::synth {
namespace {

constexpr double pi = std::numbers::pi;

double key_frequency(double key) { return 440.0 * std::exp2((key - 69.0) / 12.0); }

// The stiff-string partial the piano aims at.
double partial_frequency(std::uint8_t key, int k) {
    const double l = std::min(1.0, key / 127.0);
    const double b = std::pow(l, 2.2) * 0.00046 + 0.000042;
    return k * key_frequency(key) * std::sqrt(1.0 + b * k * k);
}

// The left channel of a piano rendering, in blocks of 512.
std::vector<float> render_left(PianoModel& piano, std::size_t frames) {
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    for (std::size_t at = 0; at < frames; at += 512) {
        const std::size_t n = std::min<std::size_t>(512, frames - at);
        piano.render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
    }
    return left;
}

// Hann-windowed magnitude spectrum, zero-padded to `size` (a power of two).
std::vector<double> spectrum(const std::vector<float>& signal, std::size_t size) {
    std::vector<float> re(size, 0.0f), im(size, 0.0f);
    const std::size_t n = std::min(signal.size(), size);
    for (std::size_t i = 0; i < n; ++i) re[i] = static_cast<float>(signal[i] * (0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(n))));
    fft::PreparedFft fft(size);
    fft::FftProgress progress;
    fft.process(re, im, progress, std::numeric_limits<std::uint64_t>::max());
    std::vector<double> magnitude(size / 2);
    for (std::size_t k = 0; k < size / 2; ++k) magnitude[k] = std::hypot(double(re[k]), double(im[k]));
    return magnitude;
}

// The strongest peak within `cents` of `near`, refined by a parabola through log magnitudes.
double peak_frequency(const std::vector<double>& magnitude, double bin_hz, double near, double cents) {
    const auto lo = static_cast<std::size_t>(near * std::exp2(-cents / 1200.0) / bin_hz);
    const auto hi = static_cast<std::size_t>(near * std::exp2(cents / 1200.0) / bin_hz) + 1;
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k) {
        if (magnitude[k] > magnitude[best]) best = k;
    }
    const double a = std::log(magnitude[best - 1]), b = std::log(magnitude[best]), c = std::log(magnitude[best + 1]);
    return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c)) * bin_hz;
}

// The complex amplitude of one frequency in a Hann window of `length` frames from `start`, its
// phase taken from frame 0, so that a steady tone gives the same value in every window.
std::complex<double> tone(const std::vector<float>& signal, std::size_t start, std::size_t length, double hz,
                          double rate) {
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(length));
        const double phase = 2.0 * pi * hz * static_cast<double>(start + i) / rate;
        sum += w * signal[start + i] * std::polar(1.0, -phase);
        weight += w;
    }
    return 2.0 * sum / weight;
}

double tone_amplitude(const std::vector<float>& signal, std::size_t start, std::size_t length, double hz, double rate) {
    return std::abs(tone(signal, start, length, hz, rate));
}

PianoSettings pure_partials() {
    PianoSettings s = acoustic_piano_settings;
    s.width = 0.0f;  // no pair detuning: one frequency per partial
    s.brightness = 1.0f;
    return s;
}

TEST(PianoSpectrum, PartialsSitOnTheStiffStringSeries) {
    const double rate = 48000.0;
    const std::size_t frames = 1u << 18, size = 1u << 20;
    const struct {
        std::uint8_t key;
        int partials;
    } notes[] = {{36, 16}, {60, 12}};
    for (const auto& note : notes) {
        PianoModel piano(static_cast<float>(rate), 1, pure_partials());
        piano.note_on(note.key, 0.0f, 1.0f);
        const std::vector<double> magnitude = spectrum(render_left(piano, frames), size);
        for (int k = 1; k <= note.partials; ++k) {
            const double expected = partial_frequency(note.key, k);
            const double measured = peak_frequency(magnitude, rate / size, expected, 15.0);
            EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 0.5) << "key " << int(note.key) << " partial " << k;
        }
    }
}

TEST(PianoSpectrum, NothingAtOrAboveTheHighPartialLimit) {
    const struct {
        float rate;
        std::uint8_t key;
    } cases[] = {{16000.0f, 84}, {22050.0f, 96}, {8000.0f, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.key) << " at " << c.rate);
        PianoModel piano(c.rate, 1, acoustic_piano_settings);
        piano.note_on(c.key, 0.0f, 1.0f);
        std::size_t below = 0;
        while (below < 20 && partial_frequency(c.key, static_cast<int>(below) + 1) < 0.45 * c.rate) ++below;
        ASSERT_GT(below, 0u);
        ASSERT_LT(below, 20u);
        EXPECT_EQ(piano.pool().voice(0).modal.mode_count(), below);

        // After the hammer burst the sound is partials only: no energy near the limit.
        const std::size_t skip = static_cast<std::size_t>(c.rate * 0.05), size = 1u << 15;
        std::vector<float> left = render_left(piano, skip + size);
        left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(skip));
        const std::vector<double> magnitude = spectrum(left, size);
        const double bin_hz = c.rate / size;
        double total = 0.0, high = 0.0;
        for (std::size_t k = 0; k < magnitude.size(); ++k) {
            const double e = magnitude[k] * magnitude[k];
            total += e;
            if (double(k) * bin_hz >= 0.45 * c.rate - 40.0) high += e;
        }
        EXPECT_LT(high, total * 1e-9);
    }

    // Above every partial only the hammer sounds, and the voice then finishes.
    PianoModel top(8000.0f, 1, acoustic_piano_settings);
    top.note_on(127, 0.0f, 1.0f);
    EXPECT_EQ(top.pool().voice(0).modal.mode_count(), 0u);
    EXPECT_FALSE(top.is_silent());
    const std::vector<float> burst = render_left(top, 4000);
    EXPECT_GT(*std::max_element(burst.begin(), burst.end()), 0.0f);
    EXPECT_TRUE(top.is_silent());
}

// Seconds for 100 dB at the measured slope between two times.
double hundred_db_time(double a1, double t1, double a2, double t2) { return 5.0 * (t2 - t1) / std::log10(a1 / a2); }

// The decay times the settings give partial k of a key: 100 dB over each.
struct PartialTimes {
    double prompt, aftersound;
};

PartialTimes partial_times(const PianoSettings& settings, std::uint8_t key, int k) {
    const double l = key / 127.0;
    const double d = settings.decay * 1.18 + 0.45;
    const double prompt_scale = (d * 0.45 + 0.65) * std::max(1.35 - 0.85 * l, 0.28);
    const double after_scale = std::max(9.2 - 6.3 * l, 1.4) * d;
    return {prompt_scale / std::max(std::pow(k, 0.68), 1.0), after_scale / std::max(std::pow(k, 0.46), 1.0)};
}

// Every partial of a held note, those above 5.4 kHz included, falls by its own two stages: the
// prompt stage over its first tenths of a second, then the aftersound for seconds; none stops.
TEST(PianoSpectrum, EveryPartialDecaysAtItsOwnPromptAndAftersoundTimes) {
    const double rate = 44100.0;
    const PianoSettings settings = pure_partials();
    const struct {
        std::uint8_t key;
        std::size_t window;  // frames: long enough to part the partials, short for fast decays
        int prompt_partials;  // those whose prompt stage stands clear of the hammer and the neighbours
    } notes[] = {{36, 4096, 4}, {60, 1024, 20}, {84, 1024, 18}};
    for (const auto& note : notes) {
        PianoModel piano(static_cast<float>(rate), 1, settings);
        piano.note_on(note.key, 0.0f, 1.0f);
        const std::size_t partials = piano.pool().voice(0).modal.mode_count();
        ASSERT_GT(partials, 0u);
        const std::vector<float> left = render_left(piano, static_cast<std::size_t>(rate * 12.0));
        const double share = 0.5 + 0.16;  // of the strike in the prompt stage at velocity 1
        for (int k = 1; k <= static_cast<int>(partials); ++k) {
            SCOPED_TRACE(::testing::Message() << "key " << int(note.key) << " partial " << k);
            const double hz = partial_frequency(note.key, k);
            const PartialTimes expected = partial_times(settings, note.key, k);
            const auto amplitude = [&](double t) {
                return tone_amplitude(left, static_cast<std::size_t>(t * rate) - note.window / 2, note.window, hz, rate);
            };
            // The aftersound alone: from where the prompt stage lies 60 dB below it, over 30 dB.
            const double late1 = std::max(0.1, (3.0 + std::log10(share / (1.0 - share))) /
                                                    (5.0 * (1.0 / expected.prompt - 1.0 / expected.aftersound)));
            const double late2 = late1 + 0.3 * expected.aftersound;
            const double after_time = hundred_db_time(amplitude(late1), late1, amplitude(late2), late2);
            EXPECT_NEAR(after_time / expected.aftersound, 1.0, 0.02);
            if (k > note.prompt_partials) continue;

            // The prompt stage: the early sound less the aftersound carried back, over 15 dB.
            const auto after_at = [&](double t) { return amplitude(late1) * std::pow(10.0, 5.0 * (late1 - t) / after_time); };
            const double early1 = std::max(0.02, 0.6 * static_cast<double>(note.window) / rate);
            const double early2 = early1 + 0.15 * expected.prompt;
            const double prompt_time = hundred_db_time(amplitude(early1) - after_at(early1), early1,
                                                       amplitude(early2) - after_at(early2), early2);
            EXPECT_NEAR(prompt_time / expected.prompt, 1.0, 0.05);
        }
    }
}

// A held note at velocity 80 of the "Acoustic" settings, both channels at the fundamental, from
// 50 ms after the strike to 4 s: the prompt share leaves, the aftersound falls 100 dB over its
// time and the pair's detuning beats, which together give the fall.
TEST(PianoSpectrum, AHeldNoteAtVelocity80FallsAsItsFundamentalSays) {
    const double rate = 44100.0;
    const PianoSettings& settings = acoustic_piano_settings;
    const float velocity = 80.0f / 127.0f;
    for (const std::uint8_t key : std::initializer_list<std::uint8_t>{36, 48, 60, 72, 84, 96}) {
        SCOPED_TRACE(::testing::Message() << "key " << int(key));
        PianoModel piano(static_cast<float>(rate), 1, settings);
        piano.note_on(key, 0.0f, velocity);
        const std::size_t frames = static_cast<std::size_t>(rate * 4.1);
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        for (std::size_t at = 0; at < frames; at += 512) {
            const std::size_t n = std::min<std::size_t>(512, frames - at);
            piano.render(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
        }
        const double f1 = partial_frequency(key, 1);
        const std::size_t window = 2048;
        const auto measured = [&](double t) {
            const auto start = static_cast<std::size_t>(t * rate) - window / 2;
            const double a = tone_amplitude(left, start, window, f1, rate), b = tone_amplitude(right, start, window, f1, rate);
            return a * a + b * b;
        };

        const PartialTimes times = partial_times(settings, key, 1);
        const double l = key / 127.0;
        const double q = 0.5 + 0.16 * velocity;
        const double detune = (0.032 + 0.24 + 0.28 * l) * settings.width;
        const double beat_hz = f1 * (std::exp2(1.15 * detune / 1200.0) - std::exp2(-detune / 1200.0));
        const double pan = (key - 62.0) / 64.0 * 0.36 * settings.width;
        const double gain_left = std::max(0.1, 1.0 - pan), gain_right = std::max(0.1, 1.0 + pan);  // squared gains
        const auto expected = [&](double t) {
            const double stages = q * std::pow(10.0, -5.0 * t / times.prompt) + (1.0 - q) * std::pow(10.0, -5.0 * t / times.aftersound);
            const std::complex<double> turn = std::polar(1.0, 2.0 * pi * beat_hz * t);
            return stages * stages * (gain_left * std::norm(0.64 + 0.36 * turn) + gain_right * std::norm(0.36 + 0.64 * turn));
        };
        const double fall = 10.0 * std::log10(measured(0.05) / measured(4.0));
        EXPECT_NEAR(fall, 10.0 * std::log10(expected(0.05) / expected(4.0)), 0.5);
        EXPECT_GT(fall, 44.0);
    }
}

TEST(PianoStrike, ReStrikesReuseTheVoiceUnderTheEnergyCaps) {
    PianoModel piano(48000.0f, 4, acoustic_piano_settings);
    std::vector<float> left(64), right(64);
    for (int strike = 0; strike < 8; ++strike) {
        piano.note_on(40, 0.0f, 1.0f);
        EXPECT_EQ(piano.active_voice_count(), 1u);
        const ModalVoice& modal = piano.pool().voice(0).modal;
        for (std::size_t k = 1; k <= modal.mode_count(); ++k) {
            const double cap = 1.3 / std::pow(static_cast<double>(k), 1.02);
            ASSERT_LE(modal.prompt(k), static_cast<float>(0.68 * cap)) << k;
            ASSERT_LE(modal.aftersound(k), static_cast<float>(0.52 * cap)) << k;
        }
        piano.render(left, right);
    }
    const ModalVoice& modal = piano.pool().voice(0).modal;
    piano.note_on(40, 0.0f, 1.0f);
    EXPECT_EQ(modal.prompt(1), 0.884f);
    EXPECT_EQ(modal.aftersound(1), 0.676f);

    // A silent strike only damps; a note-on that rounds to velocity 0 is a note-off.
    ModalVoice direct;
    direct.prepare(48000.0f, acoustic_piano_settings);
    direct.strike(60, 0.0f, 0.0f);
    EXPECT_FALSE(direct.active());
    direct.strike(60, 0.0f, 0.5f);
    direct.strike(60, 0.0f, 0.0f);
    EXPECT_TRUE(direct.damped());
    piano.note_on(40, 0.0f, 0.001f);
    EXPECT_TRUE(piano.pool().voice(0).releasing());
}

TEST(PianoStrike, SettingsUpdatesReachSoundingNotes) {
    PianoModel piano(48000.0f, 2, acoustic_piano_settings);
    piano.note_on(60, 0.0f, 0.8f);
    std::vector<float> left(256), right(256);
    piano.render(left, right);
    const ModalVoice& sounding = piano.pool().voice(0).modal;
    const float before = sounding.prompt_decay(1);
    InstrumentSpec spec;
    spec.model = InstrumentModel::Piano;
    PianoSettings shorter = acoustic_piano_settings;
    shorter.decay = 0.0f;
    spec.settings = shorter;
    piano.update_settings(spec);
    EXPECT_LT(sounding.prompt_decay(1), before) << "a sounding note follows the new decay";
    EXPECT_TRUE(sounding.active());
    EXPECT_EQ(piano.pool().voice(1).modal.mode_count(), 0u) << "a silent voice only keeps the settings";
}

// The voice that sounds the key, if any.
const PianoVoice* voice_of(const PianoModel& piano, std::uint8_t key) {
    for (std::size_t v = 0; v < piano.pool().size(); ++v) {
        const PianoVoice& voice = piano.pool().voice(v);
        if (voice.sounding() && piano.pool().ledger().slot(v).key == key) return &voice;
    }
    return nullptr;
}

TEST(PianoPedal, ReleasesOnlyKeysNoLongerHeld) {
    // Events: "d"/"u" pedal down/up, "+k"/"-k" key on/off. Then the keys left held and those
    // released (damped but still ringing).
    const struct {
        const char* name;
        std::vector<std::string> events;
        std::vector<int> held;
        std::vector<int> released;
    } cases[] = {
        {"pedal keeps a released key", {"d", "+60", "-60"}, {60}, {}},
        {"pedal up releases it", {"d", "+60", "-60", "u"}, {}, {60}},
        {"a key struck again and held survives pedal up", {"+60", "d", "-60", "+60", "u"}, {60}, {}},
        {"pedal up releases only the let-go key", {"+60", "+64", "d", "-60", "u"}, {64}, {60}},
        {"note-off without pedal releases at once", {"+60", "-60"}, {}, {60}},
        {"pressing the pedal again changes nothing", {"d", "+60", "-60", "d", "u", "u"}, {}, {60}},
        {"keys struck under the pedal ring on", {"d", "+48", "+52", "-48", "-52"}, {48, 52}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PianoModel piano(48000.0f, 8, acoustic_piano_settings);
        for (const std::string& e : c.events) {
            if (e == "d") piano.set_sustain(true);
            if (e == "u") piano.set_sustain(false);
            const auto key = static_cast<std::uint8_t>(e.size() > 1 ? std::stoi(e.substr(1)) : 0);
            if (e[0] == '+') piano.note_on(key, 0.0f, 0.8f);
            if (e[0] == '-') piano.note_off(key);
        }
        for (int key : c.held) {
            const PianoVoice* v = voice_of(piano, static_cast<std::uint8_t>(key));
            ASSERT_NE(v, nullptr) << key;
            EXPECT_FALSE(v->releasing()) << key;
        }
        for (int key : c.released) {
            const PianoVoice* v = voice_of(piano, static_cast<std::uint8_t>(key));
            ASSERT_NE(v, nullptr) << key;
            EXPECT_TRUE(v->releasing()) << key;
        }
    }
}

// A fixed two-hand phrase rendered in blocks: 64-bit FNV-1a over the bits of both channels.
std::uint64_t phrase_hash(PianoModel& piano) {
    const int keys[] = {36, 60, 64, 67, 43, 62, 65, 71, 48, 64, 67, 72, 41, 69, 72, 77};
    std::vector<float> left(512), right(512);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int block = 0; block < 200; ++block) {
        if (block % 8 == 0 && block / 8 < 16) {
            const int i = block / 8;
            piano.note_on(static_cast<std::uint8_t>(keys[i]), i % 3 == 0 ? 7.5f : 0.0f, 0.35f + 0.04f * static_cast<float>(i));
        }
        if (block % 8 == 6 && block / 8 < 16) piano.note_off(static_cast<std::uint8_t>(keys[block / 8]));
        if (block == 40) piano.set_sustain(true);
        if (block == 120) piano.set_sustain(false);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        piano.render(left, right);
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float frame[] = {left[i], right[i]};
            hash = testing::bits_hash(frame, hash);
        }
    }
    return hash;
}

TEST(PianoRendering, FixedPhraseRendersTheSameBits) {
    PianoModel piano(44100.0f, 48, acoustic_piano_settings);
    const std::uint64_t first = phrase_hash(piano);
    piano.reset();
    EXPECT_EQ(phrase_hash(piano), first) << "reset returns the piano to its state after construction";
    EXPECT_EQ(first, 0xe189277df25602d8ull) << std::hex << first;
}

TEST(PianoRendering, EveryKernelTierRendersTheSameBits) {
    std::vector<std::uint64_t> hashes;
    for (dsp::KernelTier tier : {dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f}) {
        if (!base::force_kernel_tier(tier)) continue;
        PianoModel piano(44100.0f, 48, acoustic_piano_settings);
        hashes.push_back(phrase_hash(piano));
        SCOPED_TRACE(dsp::kernel_tier_name(tier));
        EXPECT_EQ(hashes.back(), hashes.front());
    }
    base::reset_kernel_tier();
    EXPECT_GE(hashes.size(), 1u);
}

// "Acoustic" through the offline render with the sound service's limits: every key from the
// bottom to the top (so every partial count), chords that fill the voice limit, quiet and loud
// strikes, keys struck again while they ring, and notes left to ring out to their end.
std::vector<ScheduledNote> acoustic_passage() {
    std::vector<ScheduledNote> notes;
    for (int key = 0; key < 128; ++key) {
        const float velocity = 0.05f + 0.95f * static_cast<float>((key * 37) % 128) / 127.0f;
        notes.push_back({key * 1500ull, 2000ull + (key % 5) * 9000ull, key % 4 == 0 ? -12.5f : 0.0f, velocity,
                         static_cast<std::uint8_t>(key)});
    }
    const std::uint64_t chords = 128 * 1500ull;
    for (int bar = 0; bar < 6; ++bar) {
        for (int i = 0; i < 12; ++i) {
            const int key = 28 + (bar * 7 + i * 5) % 60;
            notes.push_back({chords + bar * 22050ull + i * 90ull, 30000, 0.0f, 0.3f + 0.05f * static_cast<float>(i),
                             static_cast<std::uint8_t>(key)});
        }
        for (int i = 0; i < 8; ++i) {
            notes.push_back({chords + bar * 22050ull + i * 2756ull, 2000, 0.0f, 0.9f, static_cast<std::uint8_t>(76 + bar)});
        }
    }
    return notes;
}

// A script for the model itself at several rates: renders of odd lengths, the pedal, settings
// updates that change the partial counts of sounding notes, a fade that ends voices, a reset.
std::uint64_t scripted_hash(float rate) {
    PianoModel piano(rate, 12, acoustic_piano_settings);
    InstrumentSpec brighter{InstrumentModel::Piano, acoustic_piano_settings, {}};
    PianoSettings settings = acoustic_piano_settings;
    settings.brightness = 0.95f;
    settings.tune_cents = -90.0f;
    settings.width = 0.2f;
    brighter.settings = settings;
    const InstrumentSpec plain{InstrumentModel::Piano, acoustic_piano_settings, {}};
    const std::size_t lengths[] = {1, 3, 7, 64, 100, 255, 256, 300, 513};
    std::vector<float> left(513), right(513);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uint32_t state = 7;
    for (int step = 0; step < 900; ++step) {
        state = state * 1664525u + 1013904223u;
        const auto key = static_cast<std::uint8_t>((state >> 9) % 128);
        if (step % 3 == 0) piano.note_on(key, (state >> 20) % 3 == 0 ? 33.0f : 0.0f, static_cast<float>(state >> 24) / 255.0f);
        if (step % 3 == 1) piano.note_off(static_cast<std::uint8_t>((state >> 13) % 128));
        if (step % 97 == 0) piano.set_sustain(step % 194 == 0);
        if (step % 151 == 0) piano.update_settings(step % 302 == 0 ? brighter : plain);
        if (step % 211 == 0) piano.silence_all();
        if (step == 600) piano.reset();
        const std::size_t n = lengths[step % std::size(lengths)];
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), -0.25f);
        piano.render(std::span(left).first(n), std::span(right).first(n));
        hash = testing::bits_hash(std::span(left).first(n), hash);
        hash = testing::bits_hash(std::span(right).first(n), hash);
    }
    // Released, every note rings out and the voices finish.
    for (int block = 0; block < 2000 && !piano.is_silent(); ++block) {
        piano.release_all();
        piano.render(std::span(left).first(256), std::span(right).first(256));
        hash = testing::bits_hash(std::span(left).first(256), hash);
    }
    EXPECT_TRUE(piano.is_silent());
    return hash;
}

// The bits are fixed: every tier, the portable one included, gives them.
class PianoRenderBits : public testing::ForcedTierTest {};

TEST_P(PianoRenderBits, AcousticThroughTheOfflineRenderGivesTheFixedBits) {
    const PreparedNotes prepared = NoteList::prepare(acoustic_passage());
    EngineRequest request;
    request.voice_limit = 48;
    request.master_gain = 0.88f;
    TrackSpec& track = request.tracks.emplace_back();
    track.instrument = {InstrumentModel::Piano, acoustic_piano_settings, {}};
    track.polyphony = acoustic_piano_polyphony;
    track.notes = prepared.notes;
    track.content_end_frame = prepared.content_end_frame;
    OfflineRenderOptions options;
    options.tail_seconds = 1.35f;
    auto audio = EngineControl::render_offline(44100.0f, std::move(request), std::nullopt, options);
    ASSERT_TRUE(audio.has_value());
    const std::uint64_t hash = testing::bits_hash(audio->samples);
    EXPECT_EQ(hash, 0x5b7126d8899cef04ull) << "0x" << std::hex << hash;
}

TEST_P(PianoRenderBits, ScriptedModelGivesTheFixedBitsAtEveryRate) {
    const struct {
        float rate;
        std::uint64_t hash;
    } cases[] = {{8000.0f, 0x380e12469abbd12bull}, {44100.0f, 0xc17309db77dd44deull}, {96000.0f, 0x338963cd1704c609ull}};
    for (const auto& c : cases) {
        const std::uint64_t hash = scripted_hash(c.rate);
        EXPECT_EQ(hash, c.hash) << c.rate << " 0x" << std::hex << hash;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, PianoRenderBits, testing::every_tier, testing::tier_name);

// Sixty notes 4096 frames apart, all held to the end with long decays, through an engine with
// the piano at polyphony 48 and the given voice limit.
struct DensePassage {
    std::vector<float> left;
    std::uint32_t refused = 0;
};

constexpr std::size_t dense_spacing = 4096;

DensePassage render_dense(std::uint64_t voice_limit) {
    PianoSettings settings = acoustic_piano_settings;
    settings.decay = 1.0f;
    settings.release_ms = 5000.0f;
    EngineRequest request;
    request.initial_action = PlaybackAction::play();
    request.voice_limit = voice_limit;
    request.master_gain = 0.5f;
    TrackSpec& track = request.tracks.emplace_back();
    track.instrument.model = InstrumentModel::Piano;
    track.instrument.settings = settings;
    track.polyphony = acoustic_piano_polyphony;
    std::vector<ScheduledNote> notes;
    const std::uint64_t total = 64 * dense_spacing;
    for (int i = 0; i < 60; ++i) {
        notes.push_back({i * dense_spacing, total - i * dense_spacing, 0.0f, 0.25f, static_cast<std::uint8_t>(30 + i)});
    }
    track.notes = notes;
    track.content_end_frame = total;
    auto engine = InstrumentContract::construct(std::move(request), 44100.0f, std::nullopt, &instrument_factory::build);
    EXPECT_TRUE(engine.has_value());
    DensePassage out;
    out.left.assign(total, 0.0f);
    std::vector<float> right(total, 0.0f);
    for (std::size_t at = 0; at < total; at += 512) {
        engine->render(std::span(out.left).subspan(at, 512), std::span(right).subspan(at, 512));
    }
    out.refused = engine->shared()->counters.rejected_note_ons;
    return out;
}

// What the note's onset adds at its fundamental: the tone in the window after it less the tone
// in the window before, so that a partial of an older note at the same pitch cancels.
double onset_change(const std::vector<float>& left, int note) {
    const std::size_t start = note * dense_spacing, length = 2048;
    const double hz = key_frequency(30 + note);
    const std::complex<double> before = start >= length ? tone(left, start - length, length, hz, 44100.0) : 0.0;
    return std::abs(tone(left, start + 256, length, hz, 44100.0) - before);
}

TEST(PianoVoiceLimit, FullPoolRefusesNoteOnsUnderTheEngineLimitOf48) {
    const DensePassage limited = render_dense(48);
    const DensePassage roomy = render_dense(64);
    EXPECT_GT(limited.refused, 0u);
    EXPECT_EQ(roomy.refused, 0u);
    // A lone note of this passage adds about 0.007 at its fundamental; a refused one nothing.
    for (int note = 0; note < 60; ++note) {
        const double played = onset_change(roomy.left, note);
        EXPECT_GT(played, 5e-4) << note;
        if (note >= 48) {
            EXPECT_LT(onset_change(limited.left, note), played / 20.0) << note;
        }
    }
}

}  // namespace
}  // namespace velmora::synth
