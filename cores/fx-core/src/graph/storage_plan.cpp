/*
 * Works out buffer sizes as plain numbers, allocating none of the buffers it measures. It covers
 * the padding that lines up a node's inputs, the tables and work space of an FFT, the sum of four
 * storage totals and the byte sizes of delay histories. Arithmetic that would leave 64 bits is
 * reported to the caller, while an unusable FFT size ends the program.
 */
#include "velmora/fx/graph/storage_plan.hpp"

#include <bit>

#include "velmora/base/fatal.hpp"

#include "velmora/dsp/memory.hpp"

namespace velmora::fx {

namespace latency {

// Each input is delayed by what it lacks to the arrival time: with arrival 100, latencies of 100
// and 60 give paddings of 0 and 40. The inputs must be valid indices into latencies.
std::vector<std::uint64_t> input_padding(std::span<const std::size_t> inputs, std::uint64_t arrival,
                                         std::span<const std::uint64_t> latencies) {
    std::vector<std::uint64_t> padding;
    padding.reserve(inputs.size());
    for (const std::size_t i : inputs) {
        const std::uint64_t own = latencies[i];
        padding.push_back(arrival > own ? arrival - own : 0);
    }
    return padding;
}

}  // namespace latency

namespace {

bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

std::optional<FftStorage> prepared_fft_storage(std::uint64_t n) {
    if (n < 2 || !std::has_single_bit(n)) base::fatal("FFT size must be a power of two >= 2");
    const auto b = static_cast<std::uint64_t>(std::countr_zero(n));
    if (b > 32) base::fatal("FFT size must fit the bit-reversal table");
    // f counts the indices that bit reversal moves. For n = 8, b is 3 and f is 8 - 4 = 4, which
    // makes two swap pairs; the tables then take (7 + 2) * 8 = 72 bytes and the whole 384. For n =
    // 2 nothing moves, so the swap table's allocation is left out below.
    const std::uint64_t f = n - (std::uint64_t{1} << ((b + 1) / 2));
    FftStorage s;
    // Tables: n - 1 cosines and sines (4 bytes each) and f/2 swap pairs (8 bytes each).
    std::uint64_t table_entries = 0, table_bytes = 0, work = 0, bytes = 0;
    if (!add(n - 1, f / 2, table_entries) || !mul(table_entries, 8, table_bytes)) return std::nullopt;
    if (!mul(n, 36, work) || !add(work, 24, work) || !add(work, table_bytes, bytes)) return std::nullopt;
    s.bytes = bytes;
    s.allocations = 8 + (f > 1 ? 1 : 0);
    s.table_bytes = table_bytes;
    s.table_allocations = 2 + (f > 1 ? 1 : 0);
    return s;
}

// The histories count in the place of the allocations of the synthesis storage sum.
std::optional<StorageTotals> StorageTotals::sum(const std::array<StorageTotals, 4>& parts) {
    std::array<dsp::StorageSize, 4> sizes;
    for (std::size_t k = 0; k < parts.size(); ++k) sizes[k] = {parts[k].bytes, parts[k].histories};
    const auto total = dsp::StorageSize::sum4(sizes);
    if (!total) return std::nullopt;
    return StorageTotals{total->bytes, total->allocations};
}

namespace history {

StorageList storage_list(std::span<const std::uint64_t> lengths) {
    StorageList list;
    list.entries.reserve(lengths.size());
    for (const std::uint64_t d : lengths) {
        // Up to this limit 8 * d fits in 64 bits. The list stops at the first longer entry, so
        // callers must check overflow before using it.
        if (d > (std::uint64_t{1} << 60) - 1) {
            list.overflow = true;
            break;
        }
        // Zero lengths keep their entry, so positions match the input.
        list.entries.emplace_back(d, 8 * d);
    }
    return list;
}

}  // namespace history

}  // namespace velmora::fx
