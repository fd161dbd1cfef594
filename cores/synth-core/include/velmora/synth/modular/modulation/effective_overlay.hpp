#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmora/dsp/double_double.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/records.hpp"

namespace velmora::synth::modular {

// A single product term or a sum of terms (possibly empty) over the voice's signal lanes.
class OffsetExpression {
public:
    OffsetExpression() = default;
    static OffsetExpression single(OffsetTerm term) { return OffsetExpression(false, {term}); }
    static OffsetExpression sum(std::vector<OffsetTerm> terms) { return OffsetExpression(true, std::move(terms)); }

    bool is_sum() const { return sum_; }
    const std::vector<OffsetTerm>& terms() const { return terms_; }

private:
    OffsetExpression(bool sum, std::vector<OffsetTerm> terms) : sum_(sum), terms_(std::move(terms)) {}

    bool sum_ = true;
    std::vector<OffsetTerm> terms_;
};

struct ScatteredTarget {
    std::uint64_t slot = 0;
    std::uint64_t expression = 0;
};

// Slots first .. first + length - 1 with expressions[0 .. length - 1].
struct TargetRun {
    std::vector<std::uint64_t> expressions;
    std::uint64_t length = 0;
    std::uint64_t first_slot = 0;
};

// A node's compiled modulation routing. Targets are numbered scattered first, then the runs'
// targets in run order; bases, domains and kernels share that order.
struct ModulationPlan {
    std::vector<ScatteredTarget> scattered;
    std::vector<TargetRun> runs;
    std::vector<OffsetExpression> expressions;
    std::uint8_t exact_law = 0;  // non-zero: the binary64 path uses the exact offset law

    std::size_t target_count() const;
};

struct TargetDomain {
    float minimum = 0.0f;
    float maximum = 0.0f;
};

enum class OffsetLawKind : std::uint32_t { Plain = 0, Exact = 1 };

// The modulation bases and domains of one node: modulation is applied on top of the smoothed
// values once per frame and taken back at the start of the next, so it never accumulates.
// Built cold; restore and apply never allocate.
class EffectiveOverlay {
public:
    OffsetLawKind law = OffsetLawKind::Plain;
    std::optional<std::vector<double>> scratch;                   // plain law, shared expressions
    std::optional<std::vector<dsp::DoubleDouble>> exact_scratch;  // exact law, shared expressions
    std::vector<float> bases32;
    std::vector<TargetDomain> domains;
    std::optional<std::vector<double>> bases64;
    bool bases_saved = false;
    std::uint8_t kernel_tier = 0;  // 0 scalar, 1 four-wide, 2 eight-wide

    // Checks the plan against the storage row and sizes everything; no overlay for a plan
    // without targets. A plan that mixes scattered targets and runs, or a domain whose minimum
    // is above its maximum (or NaN), is refused by stopping the program.
    static std::unique_ptr<EffectiveOverlay> build(const ModulationPlan& plan, std::span<const ParameterSpec> specs,
                                                   float sample_rate, const ModulationStorage& storage);

    void restore_binary32_bases(std::span<float> values, const ModulationPlan& plan);
    void restore_binary64_bases(std::span<double> values, const ModulationPlan& plan);

    static void copy_checkpoint(EffectiveOverlay& twin, const EffectiveOverlay& live);
};

namespace OffsetLaw {
double evaluate(const OffsetExpression& expression, std::span<const float> lanes);
double evaluate(const OffsetExpression& expression, std::span<const double> lanes);
double evaluate_compensated(const OffsetExpression& expression, std::span<const double> lanes);
dsp::DoubleDouble evaluate_exact(const OffsetExpression& expression, std::span<const double> lanes);
}  // namespace OffsetLaw

namespace DenseTargets {
// The tier for the plan's longest run on this processor (as `dsp::active_kernel_tier` allows).
std::uint8_t select_kernel(const ModulationPlan& plan);

void apply_binary32(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan,
                    std::span<const float> lanes);
void apply_binary32_from_binary64(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan,
                                  std::span<const double> lanes);

// The run kernels read the expression values from the overlay's scratch. All three give the same
// bits; the AVX2 and AVX-512 ones need the processor to offer them.
void apply_runs_scalar(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan);
void apply_runs_avx2(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan);
void apply_runs_avx512(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan);
void apply_general(EffectiveOverlay& overlay, std::span<float> values, const ModulationPlan& plan);

// One target's binary32 rule: value kept for an expression of ±0, else the sum clamped to the
// domain and rounded once; a NaN sum gives the default quiet NaN on every tier.
float apply_one(float value, double expression, TargetDomain domain);
}  // namespace DenseTargets

namespace OffsetStorage {
void apply_binary64(EffectiveOverlay& overlay, std::span<double> values, const ModulationPlan& plan,
                    std::span<const double> lanes);
}  // namespace OffsetStorage

namespace ControlRecurrence {
bool prepare_moving_frame(NodeControls& controls, const ModulationPlan* plan, std::span<const double> lanes);

// Restore bases, step active smoothers, apply modulation, narrow; true when the effective
// values may have changed this frame. Render thread; never allocates. A settled node without
// modulation costs the two word tests, inline.
inline bool prepare_frame(NodeControls& controls, const ModulationPlan* plan, std::span<const double> lanes) {
    if (!controls.overlay && !controls.any_active()) return false;
    return prepare_moving_frame(controls, plan, lanes);
}
}  // namespace ControlRecurrence

}  // namespace velmora::synth::modular
