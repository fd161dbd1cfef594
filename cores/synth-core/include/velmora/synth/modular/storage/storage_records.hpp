#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <type_traits>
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

// The one allocation `std::make_shared<T>` makes: the record together with its reference counts.
template <class T>
constexpr dsp::StorageSize shared_record_size() noexcept {
    return {sizeof(std::_Sp_counted_ptr_inplace<T, std::allocator<T>, __gnu_cxx::__default_lock_policy>), 1};
}

// The one allocation `std::make_unique<T[]>(count)` makes: a record that is destroyed element by
// element carries its count in front of the elements.
template <class T>
constexpr dsp::StorageSize array_record_size(std::uint64_t count) noexcept {
    const std::uint64_t cookie = std::is_trivially_destructible_v<T> ? 0 : std::max(sizeof(std::size_t), alignof(T));
    return {count * sizeof(T) + cookie, 1};
}

constexpr dsp::StorageSize operator+(dsp::StorageSize a, dsp::StorageSize b) noexcept {
    return {a.bytes + b.bytes, a.allocations + b.allocations};
}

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
