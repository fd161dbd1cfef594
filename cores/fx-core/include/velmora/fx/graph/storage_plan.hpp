#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/fx/filter/fir_design.hpp"

namespace velmora::fx {

namespace latency {

// The delay in frames that lines up each input with the node's arrival latency (the largest
// latency among its inputs). `inputs` index into `latencies`.
std::vector<std::uint64_t> input_padding(std::span<const std::size_t> inputs, std::uint64_t arrival,
                                         std::span<const std::uint64_t> latencies);

}  // namespace latency

// The storage a prepared FFT of size n takes in a graph's plan.
struct FftStorage {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
    // The part of it that fft::PreparedFft itself allocates: its cosine and sine tables and its
    // bit-reversal swap table (absent at n = 2). The rest is the transform's work storage.
    std::uint64_t table_bytes = 0;
    std::uint64_t table_allocations = 0;

    friend bool operator==(const FftStorage&, const FftStorage&) = default;
};

// Sizes that are not a power of two >= 2, or whose log2 exceeds 32, stop the program (the
// caller's broken invariant); an overflow gives nullopt.
std::optional<FftStorage> prepared_fft_storage(std::uint64_t n);

namespace history {

struct StorageList {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // (length, bytes)
    bool overflow = false;  // a length above 2^60 - 1 ended the list
};

StorageList storage_list(std::span<const std::uint64_t> lengths);

}  // namespace history

// Bytes and histories of a processor's memory, summed with every addition checked.
struct StorageTotals {
    std::uint64_t bytes = 0;
    std::uint64_t histories = 0;

    // The sums of four (bytes, histories) pairs, or nullopt when any addition overflows.
    static std::optional<StorageTotals> sum(const std::array<StorageTotals, 4>& parts);

    friend bool operator==(const StorageTotals&, const StorageTotals&) = default;
};

}  // namespace velmora::fx
