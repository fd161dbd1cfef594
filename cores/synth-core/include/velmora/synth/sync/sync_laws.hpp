#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "velmora/synth/sync/precise_phase.hpp"
#include "velmora/synth/sync/sync_pieces.hpp"

namespace velmora::synth {

enum class SyncMode : std::uint8_t { Free = 0, Hard = 1, Reverse = 2, Soft = 3 };
enum class Waveform : std::uint8_t { Sine = 0, Saw = 1, Pulse = 2, Triangle = 3 };

// The plain value of a waveform at phase t in [0, 1).
double plain_wave(Waveform shape, double t, double pulse_width) noexcept;

// Both phases of a sync oscillator pair; their cycle length is the sample rate, so that a
// frequency in Hz times a fraction of a sample advances them.
struct SyncPhaseState {
    PrecisePhase leading;
    PrecisePhase following;
    float rate = 48000.0f;
    std::int8_t direction = 1;
    // Each phase's quotient where its last step ended.
    PhaseQuotientMemo leading_quotient;
    PhaseQuotientMemo following_quotient;

    static SyncPhaseState start(float rate) noexcept;
};

struct SyncLawParams {
    double pulse_width = 0.5;
    double read_offset = 0.0;   // cycles
    double reset_target = 0.0;  // cycles
    double pull = 1.0;
    SyncMode mode = SyncMode::Free;
};

// kind 0: no reset; 1: reset at `time`; 2: reset when the leading oscillator wraps.
struct SyncEvent {
    std::uint64_t kind = 0;
    double time = 0.0;
    double leading_frequency = 440.0;
    double following_frequency = 440.0;
};

// One sample of the following oscillator: at most two segments of linear phase, each
// {begin, end, start phase, increment in cycles per sample}.
struct PhaseLaw {
    bool leading_crossed = false;
    double leading_crossing_time = 0.0;
    std::int8_t leading_crossing_direction = 0;
    bool split = false;
    double split_time = 0.0;
    double phase_at_split = 0.0;
    double phase_after_split = 0.0;
    std::int8_t direction_before = 1;
    std::int8_t direction_after = 1;
    double following_start = 0.0;
    double following_end = 0.0;
    SyncPieces segments;
};

// The two-sample linear kernel keeps the previous sample's law and the parameters it was read with.
struct LinearSyncFilter {
    struct Previous {
        PhaseLaw law;
        double pulse_width = 0.5;
        double read_offset = 0.0;
        // This law's rising half for each shape byte whose bit is set in `rising_known`, worked
        // out beside its falling half; the next sample reads it instead of integrating again.
        std::array<double, 4> rising{};
        std::uint8_t rising_known = 0;
    };
    std::optional<Previous> previous;
    SineMomentsMemo sine_moments;
};

// The four-sample cubic B-spline keeps three carries per waveform (one waveform for a sync
// oscillator, all four for a multi-wave one).
struct CubicSyncFilter {
    std::array<std::array<double, 3>, 4> carries{};
    bool initialized = false;
};

using SyncFilterLaw = std::variant<LinearSyncFilter, CubicSyncFilter>;

struct SyncVoiceState {
    SyncPhaseState phase;
    SyncFilterLaw filter;
};

namespace sync_laws {

// Advances both phases over one sample and splits it at the sync event, if any. Non-finite
// parameters and frequencies are replaced; a negative or NaN rate stops the program.
PhaseLaw advance_phase(SyncPhaseState& state, const SyncLawParams& params, const SyncEvent& event) noexcept;

// The following phase right after a reset at fraction p, and the direction it runs in then.
// Free mode has no reset and stops the program.
double reset_phase(SyncMode mode, double p, double target, double pull, std::int8_t& direction) noexcept;

// Copies phases and filter law into a checkpoint twin; twins of different filter laws stop the program.
void copy_filter_state(SyncVoiceState& destination, const SyncVoiceState& source) noexcept;

// The uniform cubic B-spline as four polynomials of the time within the sample.
const KernelCubics& cubic_bspline() noexcept;

}  // namespace sync_laws

struct SyncRender {
    PhaseLaw law;
    double sample = 0.0;
    double plain = 0.0;
};

struct MultiWaveRender {
    PhaseLaw law;
    std::array<double, 4> samples{};  // Sine, Saw, Pulse, Triangle
    std::array<double, 4> plain{};
};

struct SyncAdapter {
    static SyncRender render_hard_sync(SyncVoiceState& state, Waveform shape, const SyncLawParams& params,
                                       const SyncEvent& event) noexcept;
};

struct MultiWaveAdapter {
    // `plain` false leaves the plain values at 0 for a caller that has no use for them.
    static MultiWaveRender render_hard_sync(SyncVoiceState& state, const SyncLawParams& params, const SyncEvent& event,
                                            bool plain = true) noexcept;
};

}  // namespace velmora::synth
