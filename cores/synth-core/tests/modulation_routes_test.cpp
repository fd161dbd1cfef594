#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forced_tier.hpp"
#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"
#include "velmora/synth/testing/program_resources.hpp"

namespace velmora::synth::modular {
namespace {

constexpr float rate = 48000.0f;
constexpr RoleId transpose = RoleId::Transpose;
constexpr RoleId cutoff = RoleId::Cutoff;
constexpr RoleId first_step_pitch = RoleId::Step1Pitch;

enum class Precision { Binary32, Binary64, Binary64Parameters };

const char* name(Precision p) {
    switch (p) {
        case Precision::Binary32: return "binary32";
        case Precision::Binary64: return "binary64";
        case Precision::Binary64Parameters: break;
    }
    return "binary64 parameters, binary32 signals";
}

ModularProgram in_precision(ModularProgram program, Precision p) {
    if (p == Precision::Binary64) return synth::testing::widened(std::move(program));
    if (p == Precision::Binary64Parameters) {
        program = synth::testing::widened(std::move(program));
        program.signal_precision = ValuePrecision::Binary32;
    }
    return program;
}

// One held note of `key` through the engine with a modular track of factory model 0: the left
// channel from the frame the note starts.
std::vector<float> engine_render(const ModularProgram& program, std::size_t frames, std::uint8_t key = 69) {
    auto engine = synth::testing::modular_engine(program, rate);
    if (!engine) {
        ADD_FAILURE() << "the engine refuses the program";
        return {};
    }
    engine->apply_command({EngineCommand::RoutedEvent{TrackEvent::note_on(key, 0.0f, 0.8f), 0}});
    std::vector<float> out;
    std::vector<float> left(256), right(256);
    while (out.size() < frames) {
        engine->render(left, right);
        out.insert(out.end(), left.begin(), left.end());
    }
    out.resize(frames);
    return out;
}

// The rising zero crossings (in frames, interpolated) from frame `from` on.
std::vector<double> rising_crossings(const std::vector<float>& x, std::size_t from) {
    std::vector<double> t;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) t.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    }
    return t;
}

double rms(const std::vector<float>& x, std::size_t centre, std::size_t half) {
    double sum = 0.0;
    for (std::size_t i = centre - half; i < centre + half; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(2 * half));
}

// An LFO (sine, restarted by the note) at `lfo_hz` and a sine oscillator restarted by the note
// on the voice's pitch.
struct Patch {
    synth::testing::ModularProgramBuilder b;
    std::uint64_t lfo, osc;
    explicit Patch(double lfo_hz) {
        lfo = b.node(NodeKind::lfo(LfoShape::Sine));
        osc = b.node(NodeKind::oscillator(Waveform::Sine));
        b.set(lfo, RoleId::Rate, lfo_hz).set(lfo, RoleId::RestartOnNote, 1.0);
        b.set(osc, RoleId::RestartOnNote, 1.0);
        b.keys(0, 127);
    }
};

// The LFO's sine frame by frame as its binary32 phase law gives it: the phase starts at 0 and
// steps by rate / sample rate (one binary32 division), wrapping at 1.
std::vector<double> lfo_law32(float hz, std::size_t frames) {
    std::vector<double> out(frames);
    const float increment = hz / rate;
    float phase = 0.0f;
    for (std::size_t n = 0; n < frames; ++n) {
        out[n] = std::sin(6.2831855f * phase);
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
    }
    return out;
}

// The same sine on the exact phase n × rate / sample rate, as the binary64 phase gives it.
std::vector<double> lfo_exact(double hz, std::size_t frames) {
    std::vector<double> out(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double phase = std::fmod(hz * static_cast<double>(n) / rate, 1.0);
        out[n] = static_cast<float>(std::sin(6.283185307179586 * phase));
    }
    return out;
}

// The pitch of the rendered tone at each period against 440 Hz × 2^(depth × lfo[n] / 12), the
// model frame by frame averaged over the period: the largest error in cents.
double largest_pitch_error(const std::vector<float>& x, const std::vector<double>& lfo, double depth) {
    const std::vector<double> t = rising_crossings(x, static_cast<std::size_t>(0.02 * rate));
    double worst = 0.0;
    for (std::size_t k = 0; k + 1 < t.size(); ++k) {
        double model = 0.0;
        for (double frame = t[k]; frame < t[k + 1];) {
            const double next = std::min(std::floor(frame) + 1.0, t[k + 1]);
            const double hz = 440.0 * std::exp2(depth * lfo.at(static_cast<std::size_t>(frame)) / 12.0);
            model += hz * (next - frame);
            frame = next;
        }
        model /= t[k + 1] - t[k];
        worst = std::max(worst, std::abs(1200.0 * std::log2(rate / (t[k + 1] - t[k]) / model)));
    }
    return worst;
}

// The extreme pitches of the rendered tone, in Hz, from the periods between rising crossings.
std::pair<double, double> pitch_extremes(const std::vector<float>& x) {
    const std::vector<double> t = rising_crossings(x, static_cast<std::size_t>(0.02 * rate));
    double low = 1e9, high = 0.0;
    for (std::size_t k = 0; k + 1 < t.size(); ++k) {
        const double f = rate / (t[k + 1] - t[k]);
        low = std::min(low, f);
        high = std::max(high, f);
    }
    return {low, high};
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    return true;
}

constexpr Precision precisions[] = {Precision::Binary32, Precision::Binary64, Precision::Binary64Parameters};

class ModulationRoutes : public synth::testing::ForcedTierTest {};

// An LFO routed onto an oscillator's Transpose: the tone's pitch follows 2 semitones × the LFO's
// sine at its 5 Hz, period by period.
TEST_P(ModulationRoutes, AnLfoOnTheTransposeWobblesThePitchAtItsRateAndDepth) {
    for (const Precision p : precisions) {
        SCOPED_TRACE(name(p));
        Patch patch(5.0);
        patch.b.modulate(patch.osc, transpose, patch.lfo, 2.0);
        patch.b.edge(patch.osc, patch.b.node(NodeKind::output()));
        const std::vector<float> x = engine_render(in_precision(patch.b.build().value(), p), 48000);
        ASSERT_EQ(x.size(), 48000u);
                // One frame early or late would be 0.13 cents off.
        EXPECT_LT(largest_pitch_error(x, lfo_law32(5.0f, 48000), 2.0), 0.02);
        const auto [low, high] = pitch_extremes(x);
        EXPECT_NEAR(1200.0 * std::log2(high / 440.0), 200.0, 1.0);
        EXPECT_NEAR(1200.0 * std::log2(low / 440.0), -200.0, 1.0);
    }
}

// The LFO's phase form reaches the voice: with the binary64 phase the pitch follows the exact
// phase, with the binary32 one it follows the binary32 steps, and each strays from the other law.
TEST_P(ModulationRoutes, TheLfoPhaseFormDecidesWhichPhaseThePitchFollows) {
    for (const Precision p : precisions) {
        for (const std::uint8_t variant : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(name(p)) + (variant != 0 ? ", binary64 phase" : ", binary32 phase"));
            Patch patch(5.0);
            patch.b.modulate(patch.osc, transpose, patch.lfo, 2.0);
            patch.b.edge(patch.osc, patch.b.node(NodeKind::output()));
            patch.b.raw().nodes[patch.lfo].lfo_variant = variant;
            const std::vector<float> x = engine_render(in_precision(patch.b.build().value(), p), 48000);
            ASSERT_EQ(x.size(), 48000u);
            const double exact = largest_pitch_error(x, lfo_exact(5.0, 48000), 2.0);
            const double stepped = largest_pitch_error(x, lfo_law32(5.0f, 48000), 2.0);
            EXPECT_LT(variant != 0 ? exact : stepped, 0.02);
            EXPECT_GT(variant != 0 ? stepped : exact, 0.1);
        }
    }
}

// One route over eight step pitch offsets of a standing step sequencer that feeds the
// oscillator's pitch input: the run takes the tier's dense kernel, the pitch wobbles as the
// single route makes it, and the tier gives the portable kernel's bits.
TEST_P(ModulationRoutes, ARouteOverEightStepsWobblesThePitchWithThePortableBits) {
    for (const Precision p : precisions) {
        SCOPED_TRACE(name(p));
        Patch patch(3.0);
        auto& b = patch.b;
        const auto sequencer = b.node(NodeKind::step_sequencer());
        const auto run = b.node(NodeKind::constant());
        b.set(run, RoleId::ConstantValue, 1.0).set(sequencer, RoleId::Rate, 0.0);
        b.modulate(sequencer, first_step_pitch, patch.lfo, 3.0, 0, 8);
        b.edge(run, sequencer, 1).edge(sequencer, patch.osc, 1).edge(patch.osc, b.node(NodeKind::output()));
        const ModularProgram program = in_precision(b.build().value(), p);
        const std::vector<float> x = engine_render(program, 48000);
        ASSERT_EQ(x.size(), 48000u);
        EXPECT_LT(largest_pitch_error(x, lfo_law32(3.0f, 48000), 3.0), 0.02);
        std::vector<float> portable;
        {
            const base::ForcedKernelTier forced(dsp::KernelTier::Portable);
            portable = engine_render(program, 48000);
        }
        ASSERT_TRUE(base::force_kernel_tier(GetParam()));
        EXPECT_TRUE(same_bits(x, portable));
    }
}

// An LFO routed onto a lowpass filter's cutoff (600 Hz ± 500 Hz at 1 Hz) over a 440 Hz tone:
// the level, over whole periods of the tone, follows the response of the filter held at the
// cutoff the LFO gives at that time.
TEST_P(ModulationRoutes, AnLfoOnTheCutoffMovesTheFilterResponse) {
    for (const Precision p : precisions) {
        SCOPED_TRACE(name(p));
        const auto program = [p](std::optional<double> held) {
            Patch patch(1.0);
            auto& b = patch.b;
            const auto filter = b.node(NodeKind::filter(FilterMode::Lowpass));
            b.set(filter, cutoff, held.value_or(600.0)).set(filter, RoleId::Resonance, 0.0);
            if (!held) b.modulate(filter, cutoff, patch.lfo, 500.0);
            b.edge(patch.osc, filter).edge(filter, b.node(NodeKind::output()));
            return in_precision(b.build().value(), p);
        };
        constexpr std::size_t frames = 66000;
        const std::vector<float> moving = engine_render(program(std::nullopt), frames);
        const std::vector<float> open = engine_render(program(1100.0), frames);
        const std::vector<float> middle = engine_render(program(600.0), frames);
        const std::vector<float> closed = engine_render(program(100.0), frames);
        ASSERT_EQ(moving.size(), frames);
        // 1200 frames hold 11 periods of the tone.
        constexpr std::size_t half = 600;
        struct Point {
            double seconds;
            const std::vector<float>* held;
        };
        for (const Point& at : {Point{0.25, &open}, Point{0.5, &middle}, Point{0.75, &closed}, Point{1.0, &middle},
                                Point{1.25, &open}}) {
            const auto centre = static_cast<std::size_t>(at.seconds * rate);
            const double expected = rms(*at.held, centre, half);
            EXPECT_NEAR(rms(moving, centre, half) / expected, 1.0, 0.02) << "at " << at.seconds << " s";
        }
        const auto at = [&](double seconds) { return rms(moving, static_cast<std::size_t>(seconds * rate), half); };
        EXPECT_GT(at(0.25), 2.0 * at(0.75));
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, ModulationRoutes, synth::testing::every_tier, synth::testing::tier_name);

}  // namespace
}  // namespace velmora::synth::modular
