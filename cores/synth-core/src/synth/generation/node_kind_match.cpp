#include "velmora/synth/generation/node_kind_match.hpp"

namespace velmora::synth::modular {

bool NodeKindSpec::same_kind(const NodeKindSpec& a, const NodeKindSpec& b) noexcept {
    if (a.kind != b.kind) return false;
    const bool count = a.count_or_mode == b.count_or_mode;
    const bool variant = a.variant == b.variant;
    const bool option = a.option_word == b.option_word;
    switch (a.kind) {
    case 1: case 2: case 8: case 10: case 12: case 14: case 18:
    case 20: case 21: case 23: case 24: case 25: case 28: case 29:
        return count;
    case 5:
        return count && variant && a.further == b.further;
    case 6: case 34:
        return count && variant;
    case 35:
        return count && option && variant;
    case 37:
        return count && option;
    case 9: case 36:
        return option;
    default:
        return true;
    }
}

}  // namespace velmora::synth::modular
