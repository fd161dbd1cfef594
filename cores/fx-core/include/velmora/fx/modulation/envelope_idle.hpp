#pragma once

#include <array>

#include "velmora/fx/filter/tone_filter.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {

// What the envelope filter's idle test looks at: its kept dry/wet and low-end protection, its
// swept and protection filters, its sidechain tone filter and its listen smoother.
struct EnvelopeIdleFields {
    double kept_dry_wet = 0.0;
    double kept_protection = 0.0;
    std::array<const TptSvf64*, 2> swept{};
    std::array<const TptSvf64*, 2> protection{};
    const ToneFilter* sidechain = nullptr;
    double listen_current = 0.0;
    double listen_target = 0.0;
};

// Whether the envelope filter's tail has ended, given the node's current dry/wet, listen and
// protection values. A filter that cannot reach the output does not keep the node awake:
// listening fully on leaves only the sidechain, and a dry/wet of 0 leaves the swept filters out.
bool envelope_filter_is_idle(const EnvelopeIdleFields& f, double dry_wet, double listen, double protection);

}  // namespace velmora::fx
