#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"

// Checked rendering of a modular instrument: one frame at a time against its checkpoint twin,
// in staged blocks of at most 256 frames, a failed frame rolled back.
namespace velmora::synth::modular {

class ModularInstrument;

// The report status of a call that rendered every frame.
inline constexpr std::uint32_t staged_complete = 2;
// Failure kinds beside the voice render's own (1, a node failure): the summed frame is not
// finite; the render counters saturated.
inline constexpr std::uint32_t staged_failure_not_finite = 16;
inline constexpr std::uint32_t staged_failure_saturated = 17;

struct StagedReport {
    std::uint32_t status = staged_complete;  // else the failure kind
    NodeFailure failure;                     // when failed; `voice` names the failing voice when one is known
    RenderStatistics statistics;
    std::uint64_t frames = 0;  // frames rendered into the caller's buffers
};

struct StagedRender {
    // Renders min(len(left), len(right)) frames, adding into both. Without a staging store the
    // voices render in blocks and the report is complete with zero statistics. A failed frame
    // ends the call: it is rolled back, the earlier frames stay in the buffers, the transport
    // has moved by the committed frames only, and the voice that failed is reset so that the
    // next call renders on without it. The report is also kept in the store. Never allocates.
    static StagedReport render(ModularInstrument& instrument, std::span<float> left, std::span<float> right) noexcept;
    // The last call's report, or none without a store.
    static const StagedReport* last_report(const ModularInstrument& instrument) noexcept;
};

}  // namespace velmora::synth::modular
