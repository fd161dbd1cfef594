// Parameter slot lookup by closed formula beside the linear scan on the largest table (a
// SpectralMorph with 64 partials, 907 rows), and the exact macro control law per route beside
// the plain law and beside its floor, one multiply-add per route.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "velmora/synth/modular/control_law.hpp"
#include "velmora/synth/modular/node_kind.hpp"

namespace {

using namespace velmora::synth::modular;

struct Query {
    std::uint8_t role;
    std::uint8_t index;
};

const NodeType largest = NodeType::of(NodeDiscriminant::SpectralMorph, 64);

// Every role of the table at every index, found or not, in a shuffled order.
const std::vector<Query>& queries() {
    static const std::vector<Query> all = [] {
        std::vector<Query> q;
        for (unsigned role = 0; role <= last_role; ++role) {
            for (unsigned index = 0; index < 64; index += is_indexed_role(static_cast<std::uint8_t>(role)) ? 1 : 16) {
                q.push_back({static_cast<std::uint8_t>(role), static_cast<std::uint8_t>(index)});
            }
        }
        std::uint64_t seed = 67;
        for (std::size_t i = q.size(); i > 1; --i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            std::swap(q[i - 1], q[(seed >> 33) % i]);
        }
        return q;
    }();
    return all;
}

template <std::optional<std::size_t> (*Lookup)(NodeType, std::uint8_t, std::uint8_t)>
void lookup(benchmark::State& state) {
    const std::vector<Query>& q = queries();
    for (auto _ : state) {
        for (const Query& query : q) benchmark::DoNotOptimize(Lookup(largest, query.role, query.index));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
}

void BM_ParameterSlotFormula(benchmark::State& state) { lookup<&NodeKind::parameter_slot>(state); }
void BM_ParameterSlotScan(benchmark::State& state) { lookup<&NodeKind::parameter_slot_by_scan>(state); }
BENCHMARK(BM_ParameterSlotFormula);
BENCHMARK(BM_ParameterSlotScan);

constexpr std::size_t routes = 256;

// One mapping per macro slot, all routes on one parameter, with amounts of both signs.
struct Program {
    std::vector<MacroMapping> mappings;
    MacroValues macros{ValuePrecision::Binary64, {0.1, 0.7, 0.33, 0.9, 0.5, 0.25, 0.61, 0.05}};
};

const Program& program() {
    static const Program p = [] {
        Program out;
        out.mappings.resize(macro_count);
        for (std::size_t i = 0; i < routes; ++i) {
            MacroMapping& mapping = out.mappings[i % macro_count];
            mapping.slot = i % macro_count;
            const double amount = (static_cast<double>(i % 17) - 8.0) * 0.123456789;
            mapping.routes.push_back({ParameterValue::binary64(amount), 3, 5});
        }
        return out;
    }();
    return p;
}

template <ParameterValue (*Law)(std::span<const MacroMapping>, ParameterValue, const MacroValues&, std::uint64_t,
                                std::uint64_t)>
void law(benchmark::State& state) {
    const Program& p = program();
    for (auto _ : state) benchmark::DoNotOptimize(Law(p.mappings, ParameterValue::binary64(0.5), p.macros, 3, 5));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * routes));
}

void BM_ExactLawPerRoute(benchmark::State& state) { law<&control_law::exact_value>(state); }
void BM_PlainLawPerRoute(benchmark::State& state) { law<&control_law::plain_value>(state); }

// The floor: the routes' amounts and macros already in flat arrays, one multiply and one add each.
void BM_MultiplyAddPerRoute(benchmark::State& state) {
    const Program& p = program();
    std::vector<double> amounts;
    std::vector<double> macros;
    for (const MacroMapping& mapping : p.mappings) {
        for (const MacroRoute& route : mapping.routes) {
            amounts.push_back(route.amount.as_f64());
            macros.push_back(p.macros.values[mapping.slot]);
        }
    }
    for (auto _ : state) {
        double sum = 0.5;
        for (std::size_t i = 0; i < amounts.size(); ++i) sum += amounts[i] * macros[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * routes));
}

BENCHMARK(BM_ExactLawPerRoute);
BENCHMARK(BM_PlainLawPerRoute);
BENCHMARK(BM_MultiplyAddPerRoute);

}  // namespace
