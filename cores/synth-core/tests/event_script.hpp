#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_contract.hpp"

namespace velmora::synth::modular::testing {

// One row of a node script: from `frame` on the inputs are `inputs` (an empty list keeps the
// previous row's), and at `frame` each listed output must read its value.
struct Expect {
    std::size_t output;
    double value;
};
struct ScriptRow {
    std::size_t frame;
    std::vector<double> inputs;
    std::vector<Expect> expect;
};

// Renders the script under the node contract up to its last row's frame and checks every row.
inline void run_script(const std::string& name, RenderForm form, std::size_t outputs, const std::vector<ScriptRow>& rows,
                       const Render32& render32, const Render64& render64 = {}) {
    ASSERT_FALSE(rows.empty());
    std::vector<std::vector<double>> held(rows.back().frame + 1);
    std::vector<double> current;
    std::size_t next = 0;
    for (std::size_t f = 0; f < held.size(); ++f) {
        while (next < rows.size() && rows[next].frame <= f) {
            if (!rows[next].inputs.empty()) current = rows[next].inputs;
            ++next;
        }
        held[f] = current;
    }
    const auto frames = render_node(
        form, held.size(), outputs, [&](std::size_t f) { return held[f]; }, render32, render64);
    for (const ScriptRow& row : rows) {
        for (const Expect& e : row.expect) {
            ASSERT_LT(e.output, outputs) << name;
            EXPECT_EQ(frames[row.frame][e.output], e.value) << name << ": frame " << row.frame << ", output " << e.output;
        }
    }
}

}  // namespace velmora::synth::modular::testing
