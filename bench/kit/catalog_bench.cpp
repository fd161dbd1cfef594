// Kit catalog lookups (a hit in the active language, a fallback to English, a miss) over
// all 121 keys, beside std::unordered_map<std::string_view, std::string_view>::find doing
// the same steps (the active language's map, then the English map), and the heap
// allocations of our lookups. The linear scans without the key index are measured too.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace {

using namespace velmora::kit::i18n;
using Map = std::unordered_map<std::string_view, std::string_view>;

Map map_of(std::span<const CatalogEntry> entries) {
    Map map;
    for (const CatalogEntry& e : entries) map.emplace(e.key, e.translation);
    return map;
}

// The peer: one map per table, with the same fallback order.
struct MapCatalog {
    Map english = map_of(kit_english_entries());
    Map active;
    std::string_view lookup(std::string_view key) const {
        if (const auto it = active.find(key); it != active.end()) return it->second;
        if (const auto it = english.find(key); it != english.end()) return it->second;
        return key;
    }
};

const LanguageTable& german_table() { return kit_language_tables()[4]; }

// Keys as the caller holds them: views of its own text, not the table's.
struct Keys {
    std::vector<std::string> owned;
    std::vector<std::string_view> views;
    explicit Keys(std::vector<std::string> k) : owned(std::move(k)) {
        for (const std::string& s : owned) views.emplace_back(s);
    }
};

Keys kit_keys() {
    std::vector<std::string> keys;
    for (const CatalogEntry& e : kit_english_entries()) keys.emplace_back(e.key);
    return Keys(std::move(keys));
}

Keys missing_keys() {
    std::vector<std::string> keys;
    for (const CatalogEntry& e : kit_english_entries()) keys.push_back(std::string(e.key) + "_x");
    return Keys(std::move(keys));
}

// Hit: German holds every key. Fallback: a catalog without a German table, so every key
// comes from English. Miss: keys that no table holds.
enum Case { kHit, kFallback, kMiss };

void per_lookup(benchmark::State& state, std::size_t per_iteration) {
    state.counters["ns_per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

// Arguments: the case, and 1 with the key index (as the kit's catalog has it) or 0 for the
// plain scans.
void BM_CatalogLookup(benchmark::State& state) {
    const auto which = static_cast<Case>(state.range(0));
    const Keys keys = which == kMiss ? missing_keys() : kit_keys();
    Catalog catalog = Catalog::kit_for(Language::German);
    if (state.range(1) == 0) catalog.index = {};
    if (which == kFallback) catalog.languages = catalog.languages.first(4);
    velmora::testing::AllocationCounter counter;
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string_view key : keys.views) total += catalog.lookup(key).size();
        benchmark::DoNotOptimize(total);
    }
    state.counters["allocs"] = static_cast<double>(counter.allocations());
    per_lookup(state, keys.views.size());
}
BENCHMARK(BM_CatalogLookup)->ArgNames({"case", "indexed"})->ArgsProduct({{kHit, kFallback, kMiss}, {1, 0}});

void BM_UnorderedMapFind(benchmark::State& state) {
    const auto which = static_cast<Case>(state.range(0));
    const Keys keys = which == kMiss ? missing_keys() : kit_keys();
    MapCatalog peer;
    if (which != kFallback) peer.active = map_of(german_table().entries);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string_view key : keys.views) total += peer.lookup(key).size();
        benchmark::DoNotOptimize(total);
    }
    per_lookup(state, keys.views.size());
}
BENCHMARK(BM_UnorderedMapFind)->ArgName("case")->Arg(kHit)->Arg(kFallback)->Arg(kMiss);

}  // namespace
