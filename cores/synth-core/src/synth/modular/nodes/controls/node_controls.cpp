/*
 * Holds a node's effective parameter values and moves them toward their targets. Bits mark the
 * slots still to be stepped: the first 64 in one word, later ones in 64-bit groups with a summary
 * bit per group. Setting a parameter marks its slot, and a step works from those marks. When
 * double values are present they are the ones stepped, and the float values are a narrowed copy
 * refreshed after each change.
 */
#include "velmora/synth/modular/controls/node_controls.hpp"

#include <algorithm>

#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

std::uint64_t low_bits(std::size_t count) {
    // Shifting a 64-bit value by 64 is undefined, hence the separate full mask. A count of 3 gives
    // binary 111.
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

}  // namespace

NodeControls::NodeControls() = default;
NodeControls::NodeControls(NodeControls&&) noexcept = default;
NodeControls& NodeControls::operator=(NodeControls&&) noexcept = default;
NodeControls::~NodeControls() = default;

NodeControls NodeControls::build(NodeKind kind, SmootherStorage smoothers, bool wide_values) {
    const std::size_t n = smoothers.size();
    if (n > max_smoother_slots) fatal("smoother slots within the active set");
    NodeControls controls;
    controls.kind = kind;
    controls.smoothers = std::move(smoothers);
    controls.values32.assign(n, 0.0f);
    if (wide_values) controls.values64.emplace(n, 0.0);
    // Slots past the first 64, rounded up to whole words: 65 slots need one group, 129 need two.
    controls.groups.assign(n > 64 ? (n - 64 + 63) / 64 : 0, 0);
    controls.reset_for_note();
    return controls;
}

void NodeControls::mark_active(std::size_t slot) {
    if (slot < 64) {
        first |= std::uint64_t{1} << slot;
        return;
    }
    // Slot 130 is bit 2 of group 1. The summary bit must be set too, since stepping finds groups
    // through it.
    const std::size_t group = slot / 64 - 1;
    if (group >= groups.size()) fatal("smoother slot within the active set");
    groups[group] |= std::uint64_t{1} << (slot % 64);
    summary |= std::uint64_t{1} << group;
}

void NodeControls::mark_all_active() {
    const std::size_t n = smoothers.size();
    first = low_bits(n);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::size_t start = 64 + 64 * i;
        groups[i] = n > start ? low_bits(n - start) : 0;
    }
    summary = low_bits(groups.size());
}

void NodeControls::narrow_values() {
    if (!values64) return;
    const std::size_t n = std::min(values32.size(), values64->size());
    for (std::size_t i = 0; i < n; ++i) values32[i] = static_cast<float>((*values64)[i]);
}

void NodeControls::step_binary32() { smoothers.step_binary32(values32, active()); }

void NodeControls::step_binary64() {
    if (!values64) fatal("binary64 effective values");
    smoothers.step_binary64(*values64, active());
    narrow_values();
}

void NodeControls::reset_for_note() {
    if (overlay) overlay->bases_saved = false;
    if (values64) {
        smoothers.snap_binary64(*values64);
        narrow_values();
    } else {
        smoothers.snap_binary32(values32);
    }
    // Every slot is marked even though it was just snapped; the next step clears the bits of rows
    // that do not move.
    mark_all_active();
}

SmootherValues NodeControls::set_parameter(std::size_t slot, ParameterValue value) {
    const SmootherValues values = smoothers.set_target(slot, value);
    mark_active(slot);
    return values;
}

}  // namespace velmora::synth::modular
