#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "velmora/dsp/memory.hpp"

// The lists a modular instrument's build makes with their final lengths, and the reservation
// that pays for the build. Cold.
namespace velmora::synth {
struct Grain;
struct GrainWindow;
}  // namespace velmora::synth

namespace velmora::synth::modular {

struct StorageRecipe;

// A grain window over a table of `table_length` entries: entry 0 and every entry from the
// window's length − 1 on are 0, the others the window's shape at i / (length − 1).
std::vector<double> grain_window_table(std::size_t table_length, const GrainWindow& window);

// `count` grain records with no grain: window peak 0.5, width 0.5 with its Gaussian edge value
// e^−2, unit gains.
std::vector<Grain> idle_grains(std::size_t count);

// The instrument's share of a build: the recipe's full storage, or base plus staging when
// staging is asked for but the program does not need it.
dsp::StorageSize instrument_part(const StorageRecipe& recipe, bool staging_asked) noexcept;

// A build's reservation: the instrument's part, split off first and held by the instrument, and
// the rest, which the node resources consume in their plan's order.
struct BuildReservation {
    dsp::SynthesisReservation instrument;
    dsp::SynthesisReservation resources;
};

// One request for the instrument part plus the resource part; a refusal comes back as the
// budget's error and reserves nothing. A sum that is not addressable is a Layout error.
std::expected<BuildReservation, dsp::SynthesisMemoryError> reserve_build(const dsp::SynthesisMemoryBudget& budget,
                                                                         dsp::StorageSize instrument,
                                                                         dsp::StorageSize resources);

}  // namespace velmora::synth::modular
