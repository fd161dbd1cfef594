/*
 * Runs a pair of oscillators in which a leading phase can reset, reverse or pull a following one,
 * once per render call. make fixes the sample rate and filter law and then places both phases
 * through reset. render settles the sync mode, gathers both frequencies and the modulation values,
 * and passes them with the voice to one of two adapters, a single-waveform one and a four-waveform
 * one. The adapter's law result is then reported in seven trailing outputs. Edge levels and the
 * pending free sample carry over between calls.
 */
#include "velmora/synth/modular/nodes/sync_oscillator_node.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Places the phase at a fraction of its period, stored as a high and low pair.
void set_start(PrecisePhase& p, float start) noexcept {
    // A start of -0.25 wraps to 0.75 with the next line; a non-finite start becomes 0.
    double f = std::fmod(std::isfinite(start) ? static_cast<double>(start) : 0.0, 1.0);
    if (f < 0.0) f += 1.0;
    if (f >= 1.0) f = 0.0;
    p.high = f * p.period;
    // The fused multiply-add recovers the rounding error of the product above, so high + low
    // stands for f * period more exactly than one double can.
    p.low = std::fma(f, p.period, -p.high);
}

// A rising edge through 0.5; a non-finite level counts as low.
bool rising(std::uint8_t& level, float v) noexcept {
    // There is no hysteresis. Starting from low, the inputs 0.2, 0.7, 0.9, 0.1, 0.6 give an edge
    // on the second and the fifth only.
    const bool high = std::isfinite(v) && v >= 0.5f;
    const bool rose = high && level == 0;
    level = high ? 1 : 0;
    return rose;
}

// Returns an empty filter of the same alternative, so clearing history does not switch a cubic
// voice to linear.
SyncFilterLaw cleared_like(const SyncFilterLaw& law) noexcept {
    if (std::holds_alternative<CubicSyncFilter>(law)) return CubicSyncFilter{};
    return LinearSyncFilter{};
}

}  // namespace

// The filter law must be chosen before reset runs, because reset looks at the current alternative
// to decide which empty filter to install.
SyncOscillatorNode SyncOscillatorNode::make(float rate, bool multi_wave, Waveform waveform, bool cubic_filter,
                                            bool external_sync, std::span<const float> controls) noexcept {
    if (controls.size() < 11) fatal("index out of bounds: sync oscillator controls");
    SyncOscillatorNode n;
    // A finite rate is limited to 8000 through 1536000; a non-finite one becomes 48000.
    const float r = std::isfinite(rate) ? std::clamp(rate, 8000.0f, 1536000.0f) : 48000.0f;
    n.multi_wave = multi_wave;
    n.waveform = waveform;
    n.external_sync = external_sync;
    n.voice.phase = SyncPhaseState::start(r);
    n.voice.filter = cubic_filter ? SyncFilterLaw{CubicSyncFilter{}} : SyncFilterLaw{LinearSyncFilter{}};
    n.reset(controls);
    // reset asks for one free-running sample, which is wanted after a note restart but not here: a
    // new node obeys its sync mode control from the first sample.
    n.pending_free = 0;
    return n;
}

// Restarts both phases, forward direction and filter history. The edge levels are left alone, so
// an input that is still high does not count as a new edge afterwards.
void SyncOscillatorNode::reset(std::span<const float> c) noexcept {
    if (c.size() < 11) fatal("index out of bounds: sync oscillator controls");
    // The multi-wave form's audible oscillator is the following one.
    set_start(voice.phase.leading, multi_wave ? c[10] : c[5]);
    // Control 5 is the audible oscillator's start in the multi-wave form, hence the swap. In the
    // other form 5 belongs to the leading phase and 10 to the following one.
    set_start(voice.phase.following, multi_wave ? c[5] : c[10]);
    voice.phase.direction = 1;
    voice.filter = cleared_like(voice.filter);
    // Makes the next render call run in free mode for one sample, so the freshly placed phases are
    // not disturbed by sync at once.
    pending_free = 1;
}

void SyncOscillatorNode::note_start(std::span<const float> c) noexcept {
    if (c.size() < 11) fatal("index out of bounds: sync oscillator controls");
    // A NaN restart control compares false and leaves the phases running.
    if (c[6] >= 0.5f) reset(c);
}

// Renders one sample. The output layout is the audio slots (four for multi-wave, two otherwise)
// followed by seven slots of phase and sync information, so the highest index written is 10 or 8.
void SyncOscillatorNode::render(std::span<const float> in, std::span<const float> c, std::span<float> out) noexcept {
    if (in.size() < 12 || c.size() < 15 || out.size() < (multi_wave ? multi_wave_outputs : sync_outputs))
        fatal("index out of bounds: sync oscillator slots");
    // The edge detector runs only with external sync on. Otherwise the level is held at 0, so that
    // an input already high when external sync is turned on counts as an edge.
    const bool triggered = external_sync && rising(sync_level, in[8]);
    if (!external_sync) sync_level = 0;
    SyncMode mode = SyncMode::Free;
    // A reset edge takes priority over the mode control. This sample is itself the free one, so
    // the request that reset leaves behind is cancelled; without that the next sample would be
    // free as well.
    if (rising(reset_level, in[11])) {
        reset(c);
        pending_free = 0;
    } else if (pending_free != 0) {
        pending_free = 0;
    } else {
        // NaN is replaced before the clamp, since clamp would pass it on and converting it to int
        // is undefined.
        const float m = std::isnan(c[11]) ? 0.0f : std::clamp(c[11], 0.0f, 255.0f);
        // Truncates and then caps: 2.9 selects mode 2, and 7 selects mode 3.
        mode = static_cast<SyncMode>(std::min(3, static_cast<int>(m)));
    }

    const float hz_first = tuning::pitch_ratio(first_cache, in, c);
    // The second oscillator has its own ratio, transpose and fine tune in controls 7 to 9 and its
    // own cache.
    const float hz_second = tuning::pitch_ratio_at(second_cache, in[0], in[4], in[5], c[7], c[8], c[9]);
    SyncEvent event;
    // 2 means the leading oscillator is the sync source; with external sync, 1 marks an edge in
    // this sample and 0 marks none.
    event.kind = external_sync ? (triggered ? 1u : 0u) : 2u;
    event.time = static_cast<double>(in[9]);
    // The first pitch belongs to the audible oscillator in the multi-wave form, which is the
    // following one, so the roles swap here just as the start phases do in reset.
    event.leading_frequency = static_cast<double>(multi_wave ? hz_second : hz_first);
    event.following_frequency = static_cast<double>(multi_wave ? hz_first : hz_second);

    SyncLawParams params;
    params.pulse_width = static_cast<double>(in[3]) + static_cast<double>(c[4]);
    // Converts a modulation index in radians to cycles: input 1 with index 3.14159 reads about
    // half a cycle ahead.
    params.read_offset = static_cast<double>(in[10]) * static_cast<double>(c[14]) / 6.283185307179586;
    params.reset_target = static_cast<double>(in[6]) + static_cast<double>(c[12]);
    params.pull = static_cast<double>(in[7]) + static_cast<double>(c[13]);
    params.mode = mode;

    // Read before the adapter is given the voice, so the output reports the leading phase at the
    // start of this sample.
    const double leading_start = voice.phase.leading.fraction(voice.phase.leading_quotient);
    const float level = c[3];
    PhaseLaw law;
    std::size_t at = 0;
    if (multi_wave) {
        const MultiWaveRender r = MultiWaveAdapter::render_hard_sync(voice, params, event, false);
        for (std::size_t k = 0; k < 4; ++k) out[k] = level * static_cast<float>(r.samples[k]);
        law = r.law;
        at = 4;
    } else {
        const SyncRender r = SyncAdapter::render_hard_sync(voice, waveform, params, event);
        out[0] = level * static_cast<float>(r.sample);
        // The plain signal is passed on without the level control, unlike the sample in slot 0.
        out[1] = static_cast<float>(r.plain);
        law = r.law;
        at = 2;
    }
    // A split at time 0 replaces the following phase right at the start of the sample, so the
    // phase after the split is reported in place of the one it had before.
    const bool at_start = law.split && law.split_time == 0.0;
    out[at + 0] = static_cast<float>(leading_start);
    out[at + 1] = static_cast<float>(at_start ? law.phase_after_split : law.following_start);
    out[at + 2] = law.leading_crossed ? 1.0f : 0.0f;
    // A time of 0 can mean either no crossing or one at the very start; the flag in the slot
    // before tells them apart. The split flag and time below work the same way.
    out[at + 3] = law.leading_crossed ? static_cast<float>(law.leading_crossing_time) : 0.0f;
    out[at + 4] = law.split ? 1.0f : 0.0f;
    out[at + 5] = law.split ? static_cast<float>(law.split_time) : 0.0f;
    out[at + 6] = static_cast<float>(voice.phase.direction);
}

// A field added to the node has to be added here too, or restoring a checkpoint would leave it
// stale.
void SyncOscillatorNode::copy_checkpoint(SyncOscillatorNode& checkpoint, const SyncOscillatorNode& live) noexcept {
    // The voice through the sync laws' own copy, which checks the filter law; then every other
    // field of the record.
    sync_laws::copy_filter_state(checkpoint.voice, live.voice);
    checkpoint.multi_wave = live.multi_wave;
    checkpoint.waveform = live.waveform;
    checkpoint.first_cache = live.first_cache;
    checkpoint.second_cache = live.second_cache;
    checkpoint.external_sync = live.external_sync;
    // The edge levels and the pending free sample matter as much as the phases: without them a
    // held-high input could fire again after a restore, or a free sample could be lost.
    checkpoint.sync_level = live.sync_level;
    checkpoint.reset_level = live.reset_level;
    checkpoint.pending_free = live.pending_free;
}

}  // namespace velmora::synth::modular
