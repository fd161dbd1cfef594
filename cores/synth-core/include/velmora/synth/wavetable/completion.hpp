#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "velmora/dsp/cell_taylor.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"
#include "velmora/synth/wavetable/amplitude_solve.hpp"
#include "velmora/synth/wavetable/derivative_anchors.hpp"

// The general method of the moment integrator: every panel is split adaptively into pieces,
// each completed by Taylor expansion of its frames with every neglected term bounded, admitted
// as a crude hull read against a separate allowance, or halved; budgets, the allowance and a
// maximum depth end the call with a named failure.
namespace velmora::synth::phase_reconstruction {


// The controls as the completion reads them.
struct CompletionContext {
    const IntegrationSettings* settings = nullptr;
    ChannelSource* source = nullptr;
    const WavetableMixturePlan* plan = nullptr;
    const PhaseWindow* window = nullptr;
    PhaseMixtureWork* work = nullptr;
};

// Shared by the 32 panels of one call.
struct CompletionScratch {
    bool seed_present = false;
    Enclosure seed{};  // the phase at the centre of the sample interval
    PowerWorkspace workspace{};
    DerivativeAnchorTable anchors{};
    dsp::TailPowerCache tail_cache{};
};

struct PieceEntry {
    double begin = 0.0;
    double end = 1.0;
    std::uint8_t depth = 0;
};

// Depth first, left to right: a split replaces the top by its right half and pushes the left.
struct PieceStack {
    static constexpr std::size_t capacity = 53;
    std::array<PieceEntry, capacity> entries{};
    std::size_t count = 0;

    // Pushing past the capacity stops the program.
    void push(PieceEntry entry) noexcept;
};

// The deepest split the piece stack can hold.
inline constexpr std::uint8_t deepest_split = PieceStack::capacity - 1;

using PieceResult = std::expected<std::optional<Moments8>, PhaseMixtureIntegrationError>;

namespace completion {

// Accepted moments, declined (no value), or a failure of the call.
PieceResult stable_piece(const CompletionContext& context, std::uint64_t panel, double begin, double end,
                         const Moments8& weights, const std::array<double, 8>& shares, bool frequency_extent_ok,
                         CompletionScratch& scratch) noexcept;

std::expected<PanelReading, PhaseMixtureIntegrationError> complete_panel(const CompletionContext& context,
                                                                         std::uint64_t panel,
                                                                         CompletionScratch& scratch) noexcept;

IntegrationResult complete(const CompletionContext& context) noexcept;

}  // namespace completion

// The integrator's completion entry: the channels over the validated tables, then `complete`.
IntegrationResult mixture_completion_entry(const IntegratorContext& context, const ControlChannels& controls,
                                           ValidatedControls& tables, const FrameMagnitudes& first_frame, bool packed);

}  // namespace velmora::synth::phase_reconstruction
