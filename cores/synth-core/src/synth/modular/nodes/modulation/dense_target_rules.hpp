#pragma once

#include <cstring>
#include <span>

#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular::detail {

// Checks one run of the binary32 kernels against the overlay and saves its values as a block;
// `target` is the run's first target index among the bases.
inline void save_run(EffectiveOverlay& overlay, std::span<float> values, const TargetRun& run, std::size_t target) {
    if (run.first_slot > values.size() || run.length > values.size() - run.first_slot) {
        fatal("modulation run within the effective values");
    }
    if (target + run.length > overlay.bases32.size()) fatal("modulation bases for every run");
    if (target + run.length > overlay.domains.size()) fatal("modulation target domain");
    if (run.length > run.expressions.size()) fatal("modulation run expressions");
    if (run.length != 0) std::memcpy(overlay.bases32.data() + target, values.data() + run.first_slot, run.length * sizeof(float));
}

inline void require_scratch(const EffectiveOverlay& overlay) {
    if (!overlay.scratch) fatal("dense targets need an expression scratch");
}

}  // namespace velmora::synth::modular::detail
