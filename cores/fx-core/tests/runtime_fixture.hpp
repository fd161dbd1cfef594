#pragma once

// Runtimes compiled in the test from a document, through the graph's own build and compile.

#include <gtest/gtest.h>

#include <utility>

#include "velmora/fx/graph/effect_graph_plan.hpp"

namespace velmora::fx::test {

// The runtime of a valid document at `rate`; a document that does not build fails the test and
// gives an empty runtime.
inline EffectGraphRuntime runtime_of(const EffectGraphDocument& d, float rate = 48000.0f) {
    auto plan = EffectGraph::build(d, rate);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : message(plan.error()));
    if (!plan) return {};
    return EffectGraph::compile(std::move(*plan));
}

}  // namespace velmora::fx::test
