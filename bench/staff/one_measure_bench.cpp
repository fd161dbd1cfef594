// The staff view's layout of one measure holding n notes at once, n from 1,024 to 65,536: one
// C4 on each of n tracks of a MIDI file, which the written score gives n voices, each resting
// for the rest of the measure. The rest placement on its own (`staff::place_rests`, given the
// placed notes) and the whole walk of the systems (`staff::layout_view`). Each should grow as
// n log n: the time ratio per doubling of n stays at or below 2.3 (Google Benchmark's fitted
// complexity is printed beside the runs).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "velmora/staff/placement.hpp"
#include "velmora/staff/spacing.hpp"
#include "velmora/staff/staff_layout.hpp"
#include "velmora/staff/systems.hpp"
#include "velmora/written/build_score.hpp"

namespace {

using namespace velmora;

struct OneChord {
    score::WrittenScore written;
    std::vector<score::TimelineMeasure> measures;
    std::uint32_t ticks_per_quarter = 0;

    explicit OneChord(std::size_t notes) {
        project::Project p = project::Project::create("One chord");
        for (std::size_t i = 0; i < notes; ++i) p.add_note_at(0, 960, 60, project::Hand::Right, 80);
        p.end_tick = 4 * 960;
        p.normalize_notes();
        ticks_per_quarter = p.clock.ppq();
        written = written::build_score(p);
        written.score.parts.at(0).measures.resize(1);
        measures = score::timeline_measures(written, ticks_per_quarter);
        measures.resize(1);
    }
    staff::StaffInput input() const {
        staff::StaffInput in;
        in.score = &written;
        in.measures = measures;
        in.ticks_per_quarter = ticks_per_quarter;
        return in;
    }
    const score::ScorePart* part() const { return &written.score.parts.at(0); }
};

constexpr float staff_space = 8.5f;

void BM_PlaceRestsOfOneChord(benchmark::State& state) {
    const OneChord chord(static_cast<std::size_t>(state.range(0)));
    const auto input = chord.input();
    const auto systems = staff::layout_systems(input, chord.part(), 1200.0f, staff_space);
    const staff::StaffSystem& system = systems.at(0);
    const staff::PlacedMeasure& placed = system.measures.at(0);
    const score::ScoreMeasure& measure = chord.part()->measures.at(0);
    const auto staves = staff::staff_positions(system, 2, staff_space);
    const auto accidentals = staff::measure_accidentals(measure);
    const auto spacing = staff::MeasureSpacing::fit(staff::measure_onsets(measure, accidentals, staff_space),
                                                    placed.left_x, placed.right_x, 60.0f, 3840.0f);
    const auto notes = staff::place_notes(measure, placed, system, 0, staves, spacing, accidentals);
    std::size_t rests = 0;
    for (auto _ : state) {
        const auto placed_rests = staff::place_rests(measure, placed, staves, spacing, notes);
        rests = placed_rests.size();
        benchmark::DoNotOptimize(placed_rests.data());
    }
    state.counters["rests"] = static_cast<double>(rests);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlaceRestsOfOneChord)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_LayoutViewOfOneChord(benchmark::State& state) {
    const OneChord chord(static_cast<std::size_t>(state.range(0)));
    const auto input = chord.input();
    const auto systems = staff::layout_systems(input, chord.part(), 1200.0f, staff_space);
    std::size_t notes = 0;
    for (auto _ : state) {
        const auto placements = staff::layout_view(input, chord.part(), systems, staff_space, 2);
        notes = placements.notes.size();
        benchmark::DoNotOptimize(placements.notes.data());
    }
    state.counters["notes"] = static_cast<double>(notes);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutViewOfOneChord)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
