// hit_at and the window walk over random indexes against a scan of every note.

#include "roll_fixture.hpp"
#include "velmora/piano_roll/hit_test.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace roll_test;

// Reference answer for hit_at: every note goes through note_hit_candidate, and hit_test_note folds
// the candidates into best. No window narrows the notes first, so a difference from hit_at shows
// that the indexed path left out or reordered a note that matters.
std::optional<NoteHit> brute_hit(const std::vector<RollNoteView>& notes, const RollSelection& selection,
                                 const RollGeometry& g, const std::optional<PixelSnap>& snap, float x, float y,
                                 HitTool tool) {
    // The property test samples x up to 5 px outside the content. Without this guard a note near
    // the border could still catch such a point through its slack, while hit_at reports nothing
    // there.
    if (!g.content.contains({x, y})) {
        return std::nullopt;
    }
    const HitProbe probe{&g, &selection, snap, x, y, tool, g.time_at(x)};
    std::optional<NoteCandidate> best;
    // The fold must see notes in slot order, because a later note wins over an equal earlier one.
    for (const RollNoteView& n : notes) {
        if (const auto c = note_hit_candidate(probe, n)) {
            hit_test_note(best, *c);
        }
    }
    return best ? std::optional<NoteHit>(best->hit) : std::nullopt;
}

TEST(HitAtProperty, IndexMatchesFullScan) {
    // The fixed seed repeats the same sequence on each run, so the round number in a failure
    // message identifies a case that can be run again.
    std::mt19937_64 rng(20261216);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 150; ++round) {
        const std::size_t count = 1 + rng() % 400;
        const double length = 5.0 + unit(rng) * 60.0;
        std::vector<TestNote> notes;
        RollSelection::IdSet selected;
        for (std::size_t i = 0; i < count; ++i) {
            const double start = unit(rng) * length;
            // Mostly ordinary notes, some very short ones, a few of zero length.
            const double len = rng() % 8 == 0 ? 0.0 : (rng() % 4 == 0 ? unit(rng) * 0.01 : unit(rng) * 2.0);
            const auto pitch = static_cast<std::uint8_t>(40 + rng() % 12);
            const NoteId id = rng() % (count + 5);  // repeats happen
            notes.push_back({id, start, start + len, pitch, static_cast<std::uint8_t>(rng() % 128)});
            if (rng() % 5 == 0) {
                // Selection goes by id, so picking a repeated id selects every note that carries
                // it, including ones added earlier.
                selected.insert(id);
            }
        }
        const RollNoteIndex index = index_of(notes);
        const std::vector<RollNoteView> views = views_of(notes);
        const RollSelection selection = RollSelection::set(selected);
        const RollGeometry g = geometry(unit(rng) * length * 0.5, 0.5 + unit(rng) * length, 800.0f,
                                        10.0f + static_cast<float>(rng() % 20));
        // Half of the rounds use pixel snapping at 1.5 physical px per logical px. The rate has to
        // agree with the geometry: a span of 8 s over 800 px is 100 logical and 150 physical px
        // per second.
        const std::optional<PixelSnap> snap =
            rng() % 2 == 0 ? std::optional<PixelSnap>(PixelSnap{g.view_start, 800.0 / g.span * 1.5, 1.5f})
                           : std::nullopt;
        for (int probe = 0; probe < 400; ++probe) {
            const float x = g.content.min.x - 5.0f + static_cast<float>(unit(rng)) * (g.content.width() + 10.0f);
            // Rows run from pitch 38 to 53 while notes use only 40 to 51, so some probes land on
            // rows that hold no note.
            const float y = y_of(g, static_cast<std::uint8_t>(38 + rng() % 16)) +
                            (static_cast<float>(unit(rng)) - 0.5f) * g.row_height;
            const auto tool = static_cast<HitTool>(rng() % 3);
            const auto a = hit_at(RollNotes::indexed(index), selection, g, snap, x, y, tool);
            const auto b = brute_hit(views, selection, g, snap, x, y, tool);
            ASSERT_EQ(a.has_value(), b.has_value()) << "round " << round << " x " << x << " y " << y;
            if (a) {
                // Same slot: start, pitch and id together tell repeated ids apart.
                EXPECT_EQ(a->note.id, b->note.id);
                EXPECT_EQ(a->note.start, b->note.start);
                EXPECT_EQ(a->zone, b->zone);
            }
        }
        for (int w = 0; w < 50; ++w) {
            const double t0 = unit(rng) * length * 1.1 - 0.05 * length;
            // The lowest pitch can be as high as 47 and the highest as low as 44. Such an inverted
            // range must give an empty walk, as it does in the scan below.
            const RollWindow window{t0, t0 + unit(rng) * length * 0.3, static_cast<std::uint8_t>(38 + rng() % 10),
                                    static_cast<std::uint8_t>(44 + rng() % 10)};
            std::vector<std::size_t> expected;
            for (std::size_t i = 0; i < views.size(); ++i) {
                const RollNoteView& n = views[i];
                // Both ends are inclusive: a note that ends exactly at the window start counts,
                // and so does a zero-length note on a border.
                if (n.end >= window.start && window.end >= n.start && window.lowest <= n.pitch &&
                    n.pitch <= window.highest) {
                    expected.push_back(i);
                }
            }
            std::vector<std::size_t> from_index;
            WindowWalk walk = RollNotes::indexed(index).in_window(window);
            while (const auto n = walk.next()) {
                // Slot number from the id map is ambiguous for repeated ids; match by content.
                for (std::size_t i = from_index.empty() ? 0 : from_index.back() + 1; i < views.size(); ++i) {
                    // The search resumes after the last matched slot, so a note that the walk
                    // returns out of order finds no match and the lists differ.
                    if (views[i].id == n->id && views[i].start == n->start && views[i].pitch == n->pitch) {
                        from_index.push_back(i);
                        break;
                    }
                }
            }
            EXPECT_EQ(from_index, expected) << "round " << round;
            std::size_t listed = 0;
            WindowWalk list_walk = RollNotes::list(views).in_window(window);
            while (list_walk.next()) {
                ++listed;
            }
            EXPECT_EQ(listed, expected.size());
        }
    }
}

}  // namespace
