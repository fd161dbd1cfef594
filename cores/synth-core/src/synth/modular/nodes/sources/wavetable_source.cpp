/*
 * Plays a wavetable whose levels hold the same kind of frames with different harmonic counts. For
 * each sample, render turns the pitch into a clamped frequency, advances the phase, picks a level
 * by frequency and blends it with the next one. Each lookup in turn blends two neighbouring
 * frames, each read by cubic interpolation. prepare rejects a missing or empty bank, and render
 * and level_for rely on that.
 */
#include "velmora/synth/modular/nodes/wavetable_source.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "unit_phase.hpp"

namespace velmora::synth::modular {

namespace {

// The frame length must be a power of two, since the mask does the wrapping. With 8 samples and ph
// = 0.95, u is 7.6, so samples 6, 7, 0 and 1 are used with t = 0.6. A ph rounded up to 1 wraps to
// sample 0.
float catmull_rom(const std::vector<float>& frame, double ph) noexcept {
    const std::size_t n = frame.size(), mask = n - 1;
    const double u = static_cast<double>(n) * ph;
    const double k = std::floor(u);
    const auto t = static_cast<float>(u - k);
    const auto base = static_cast<std::size_t>(k);
    const float sm = frame[(base + mask) & mask], s0 = frame[base & mask], s1 = frame[(base + 1) & mask],
                s2 = frame[(base + 2) & mask];
    return s0 + 0.5f * t * ((s1 - sm) + t * ((2.0f * sm - 5.0f * s0 + 4.0f * s1 - s2) + t * (3.0f * (s0 - s1) + s2 - sm)));
}

}  // namespace

float WavetableBank::lookup(std::span<const std::vector<float>> frames, double phase, float position) noexcept {
    if (frames.empty()) fatal("wavetable level holds frames");
    const float pos = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    // With five frames, position 0.6 gives x = 2.4: frames 2 and 3, the latter weighing 0.4. At
    // position 1 both indices are the last frame.
    const float x = pos * static_cast<float>(frames.size() - 1);
    const auto i = static_cast<std::size_t>(std::floor(x));
    const std::size_t j = std::min(i + 1, frames.size() - 1);
    const double ph = wrap_unit(phase);
    const float ri = catmull_rom(frames[i], ph), rj = catmull_rom(frames[j], ph);
    return ri + (rj - ri) * (x - static_cast<float>(i));
}

// Expects levels ordered from most harmonics to fewest. At 48000 the limit is 21600, so 400 Hz
// rules out 64 harmonics (25600) but allows 32 (12800). If none fits, the last level is used.
std::size_t WavetableBank::level_for(double abs_hz, float rate) const noexcept {
    const double limit = 0.45 * static_cast<double>(rate);
    for (std::size_t i = 0; i < levels.size(); ++i)
        if (static_cast<double>(levels[i].harmonics) * abs_hz <= limit) return i;
    return levels.size() - 1;
}

double WavetableBank::crossfade(std::size_t i, double abs_hz, float rate) const noexcept {
    const double limit = 0.45 * static_cast<double>(rate);
    const double hi = limit / static_cast<double>(levels[i].harmonics);
    // The blend runs from the frequency where the previous level stops fitting to the one where
    // this level does, so it reaches 1 just as level_for moves on. With 64 then 32 harmonics and a
    // limit of 21600, that is 337.5 to 675 Hz.
    const double lo = i == 0 ? 0.5 * hi : limit / static_cast<double>(levels[i - 1].harmonics);
    const double span = hi - lo;
    if (!(span > 0.0) || !std::isfinite(span)) return 0.0;
    return std::clamp((abs_hz - lo) / span, 0.0, 1.0);
}

WavetableSource WavetableSource::prepare(std::shared_ptr<const WavetableBank> bank, float start_phase,
                                         std::uint8_t numerics) {
    if (numerics == static_cast<std::uint8_t>(OscillatorNumerics::Reconstructed20)) {
        check_oscillator_numerics(OscillatorNumerics::Reconstructed20, false, true);
    }
    if (numerics != 0) fatal("prepared source reconstruction");
    if (!bank || bank->levels.empty()) fatal("wavetable bank holds a level");
    WavetableSource s;
    s.bank = std::move(bank);
    s.phase = start_unit(static_cast<double>(start_phase));
    return s;
}

float WavetableSource::render(std::span<const float> in, std::span<const float> c, float rate) noexcept {
    float hz = tuning::pitch_ratio(cache, in, c);
    const float limit = 0.45f * rate;
    // Refuses a negative or NaN rate; zero and infinity pass and give silence further down.
    if (!(-limit <= limit)) fatal("min > max, or either was NaN");
    if (!std::isnan(hz)) hz = std::min(limit, std::max(-limit, hz));
    if (in.size() < 5 || c.size() < wavetable_slot::count) fatal("index out of bounds: wavetable slots");
    const double old = phase;
    const double inc = static_cast<double>(hz) / static_cast<double>(rate);
    // An unusable increment keeps the phase, so that one bad frequency does not silence the note.
    if (std::isfinite(inc)) phase = wrap_unit(old + inc);
    // The sample uses the phase from before the advance, so the first one sounds at the start
    // phase. Dividing by 2 pi turns modulation from radians into cycles.
    const double p = old + static_cast<double>(c[wavetable_slot::index]) * static_cast<double>(in[3]) /
                               (2.0 * std::numbers::pi);
    if (!std::isfinite(p) || rate == 0.0f || !std::isfinite(rate)) return 0.0f;
    const double a = std::isfinite(hz) ? std::abs(static_cast<double>(hz)) : 0.0;
    const WavetableBank& b = *bank;
    const std::size_t i = b.level_for(a, rate);
    const float position = c[wavetable_slot::position] + in[4];
    float y = WavetableBank::lookup(b.levels[i].frames, p, position);
    if (i + 1 < b.levels.size()) {
        const auto t = static_cast<float>(b.crossfade(i, a, rate));
        const float y1 = WavetableBank::lookup(b.levels[i + 1].frames, p, position);
        y = y + (y1 - y) * t;
    }
    return y * c[wavetable_slot::level];
}

void WavetableSource::reset_phase(float start_phase) noexcept { phase = start_unit(static_cast<double>(start_phase)); }

void WavetableSource::copy_checkpoint(WavetableSource& checkpoint, const WavetableSource& live) noexcept {
    // The bank itself is not copied, so the checkpoint must already have one exactly when the live
    // source does.
    if (!checkpoint.bank != !live.bank) fatal("checkpoint program binds source law");
    checkpoint.phase = live.phase;
    checkpoint.cache = live.cache;
}

}  // namespace velmora::synth::modular
