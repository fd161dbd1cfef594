#include <algorithm>
#include <optional>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "demo_study_fixture.hpp"
#include "staff_fixture.hpp"
#include "staff_view_frame.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

// Two voices on a staff in the staff view: the voice standing highest has its stems up, and
// no rest sits on another voice's note head or stem (the painted shapes' boxes read back).
// The demo study, the demo after a MIDI round trip (where a chord note of the melody's pitch
// is cut short and its voices change), and a two-voice piece with rests in both voices.
namespace velmora::staff {
namespace {


// 4/4 on the treble staff: bar 1 an upper voice E5, rest, E5 half over lower-voice A4
// quarters (the rest falls on the second A4); bar 2 an upper-voice C5 whole over a lower voice
// that rests for a half before its G4 (the rest falls under the whole note); bar 3 voice 1 low
// (G4 quarters, then a half rest) and voice 2 high after it (a half rest, then D5 quarters):
// the voices never sound together, so voice 1, the lower number, has its stems up although
// voice 2 stands higher.
score::WrittenScore two_voice_score() {
    using L = score::StaffLetter;
    auto part = test::part_of(3, 2);
    auto& a = part.measures[0];
    test::add_note(a, 0, 480, L::E, 0, 5, 1);
    test::add_rest(a, 480, 480).voice = 1;
    test::add_note(a, 960, 960, L::E, 0, 5, 1);
    for (std::uint32_t k = 0; k < 4; ++k) test::add_note(a, 480 * k, 480, L::A, 0, 4, 2);
    auto& b = part.measures[1];
    test::add_note(b, 0, 1920, L::C, 0, 5, 1);
    test::add_rest(b, 0, 960).voice = 2;
    test::add_note(b, 960, 960, L::G, 0, 4, 2);
    auto& c = part.measures[2];
    for (std::uint32_t k = 0; k < 2; ++k) test::add_note(c, 480 * k, 480, L::G, 0, 4, 1);
    test::add_rest(c, 960, 960).voice = 1;
    test::add_rest(c, 0, 960).voice = 2;
    for (std::uint32_t k = 2; k < 4; ++k) test::add_note(c, 480 * k, 480, L::D, 0, 5, 2);
    for (auto& m : part.measures) test::add_rest(m, 0, 1920, 2).voice = 3;
    score::WrittenScore w;
    w.score.parts.push_back(std::move(part));
    return w;
}

gui::Rect inset(gui::Rect r, float by) { return {r.min + gui::Vec2{by, by}, r.max - gui::Vec2{by, by}}; }

// The painted text shape centred on x whose ink reaches y, the one centred nearest to y where
// several do (a flag or an accidental of another note may stand on the same x).
const gui::ClippedShape* glyph_at(const std::vector<const gui::ClippedShape*>& texts, float x, float y) {
    const gui::ClippedShape* best = nullptr;
    for (const gui::ClippedShape* c : texts) {
        if (!(std::abs(c->bounds.center().x - x) < 1.0f && c->bounds.min.y - 1.0f <= y && y <= c->bounds.max.y + 1.0f)) continue;
        if (!best || std::abs(c->bounds.center().y - y) < std::abs(best->bounds.center().y - y)) best = c;
    }
    return best;
}

// The ink of a painted glyph: its quads, not the text's line box (a note head's is three
// spaces tall).
gui::Rect ink_of(const gui::ClippedShape* c) {
    const auto& text = std::get<gui::TextShape>(c->shape);
    gui::Rect r = c->bounds;
    if (!text.glyphs || text.glyphs->quads.empty()) return r;
    r = text.glyphs->quads.front().rect;
    for (const auto& q : text.glyphs->quads) r = r.union_with(q.rect);
    return {r.min + text.origin, r.max + text.origin};
}

struct Shown {
    std::size_t rests = 0;
    std::size_t two_voice_notes = 0;
};

// Checks every measure in view, or only view measure `only` when given.
Shown expect_voices_clear(const StaffInput& input, std::optional<std::uint64_t> only = std::nullopt) {
    test::StaffViewFrame view(input);
    view.rect = {{0, 0}, {1000, 2400}};
    view.frame();
    view.frame();
    const auto layout = view.layout();
    const float s = layout->staff_space;
    const gui::Vec2 o = view.origin();
    const auto texts = view.shapes(gui::ShapeKind::text);
    const auto lines = view.shapes(gui::ShapeKind::line);
    const auto& part = input.score->score.parts.at(0);
    Shown shown;
    const auto bar_of = [&](const PlacedRest& r) { return part.measures[input.measures[r.view_measure].measure_index].number; };

    // The rests' voices and staves, in the order the layout lists them.
    std::vector<const score::ScoreRest*> rests;
    for (const auto& tm : input.measures) {
        for (const auto& item : part.measures[tm.measure_index].items) {
            if (const auto* r = std::get_if<score::ScoreRest>(&item)) rests.push_back(r);
        }
    }
    const auto& placed_rests = layout->placements.rests;
    EXPECT_EQ(placed_rests.size(), rests.size());
    for (std::size_t i = 0; i < std::min(rests.size(), placed_rests.size()); ++i) {
        const PlacedRest& r = placed_rests[i];
        if (only && r.view_measure != *only) continue;
        const gui::ClippedShape* rest_shape = glyph_at(texts, o.x + r.x, o.y + (r.value == 0 ? r.y - 0.75f * s : r.y));
        if (!rest_shape) {
            ADD_FAILURE() << "no glyph for rest " << i << " at " << r.x << "," << r.y;
            continue;
        }
        ++shown.rests;
        const gui::Rect box = inset(ink_of(rest_shape), 0.5f);
        for (const PlacedNote& n : layout->placements.notes) {
            if (n.view_measure != r.view_measure || n.voice == rests[i]->voice || n.staff != std::max<std::uint8_t>(rests[i]->staff, 1)) continue;
            // A head's ink: its glyph's painted width, one space tall about its line or space.
            if (const gui::ClippedShape* head = glyph_at(texts, o.x + n.head_x, o.y + n.head_y)) {
                const gui::Rect painted = ink_of(head);
                const gui::Rect ink{{painted.min.x, o.y + n.head_y - 0.5f * s}, {painted.max.x, o.y + n.head_y + 0.5f * s}};
                EXPECT_FALSE(box.intersects(inset(ink, 0.5f)))
                    << "bar " << bar_of(r) << ": rest " << i << " (voice " << rests[i]->voice << ") on the head of note "
                    << n.note_id << " (voice " << n.voice << ")";
            } else {
                ADD_FAILURE() << "no head glyph for note " << n.note_id;
            }
            if (!n.head_style.stem) continue;
            for (const gui::ClippedShape* c : lines) {
                const auto& l = std::get<gui::LineShape>(c->shape);
                if (std::abs(l.from.x - (o.x + n.stem_x)) > 0.01f || std::abs(l.to.y - (o.y + n.stem_end_y)) > 0.01f) continue;
                EXPECT_FALSE(box.intersects(inset(c->bounds, 0.1f)))
                    << "bar " << bar_of(r) << ": rest " << i << " (voice " << rests[i]->voice << ") on the stem of note "
                    << n.note_id << " (voice " << n.voice << ")";
            }
        }
    }

    // Stems: in a measure where a staff holds two voices, the one `score::stem_up_voice` names
    // points up.
    for (std::uint64_t v = 0; v < input.measures.size(); ++v) {
        if (only && v != *only) continue;
        const score::ScoreMeasure& m = part.measures[input.measures[v].measure_index];
        for (const std::uint8_t staff : {std::uint8_t{1}, std::uint8_t{2}}) {
            const auto upper = score::stem_up_voice(m, staff);
            std::set<std::uint16_t> voices;
            for (const PlacedNote& n : layout->placements.notes)
                if (n.view_measure == v && n.staff == staff) voices.insert(n.voice);
            if (voices.size() < 2) continue;
            EXPECT_TRUE(upper.has_value());
            for (const PlacedNote& n : layout->placements.notes) {
                if (n.view_measure != v || n.staff != staff) continue;
                ++shown.two_voice_notes;
                EXPECT_EQ(n.stem_up, n.voice == *upper ? 1 : 0) << "note " << n.note_id << " voice " << n.voice;
                if (n.head_style.stem && n.voice == *upper) {
                    EXPECT_LT(n.stem_end_y, n.head_y);
                }
            }
        }
    }
    return shown;
}

TEST(TwoVoiceView, DemoStudyMelodyStemsUpOverItsChords) {
    const test::DemoStudy demo;
    const Shown shown = expect_voices_clear(demo.input());
    EXPECT_GT(shown.two_voice_notes, 40u) << "every bar holds a chord under the melody";
}

TEST(TwoVoiceView, DemoAfterAMidiRoundTripKeepsItsRestsOffTheNotes) {
    const test::WrittenPiece piece(test::demo_after_midi_round_trip());
    const Shown shown = expect_voices_clear(piece.input());
    EXPECT_GE(shown.rests, 1u) << "the round trip gives a voice a rest beside a note of the chord's pitch";
}

TEST(TwoVoiceView, RestsOfBothVoicesClearTheOtherVoice) {
    const score::WrittenScore written = two_voice_score();
    const auto measures = test::timeline_of(written.score.parts[0]);
    StaffInput input = test::input_of(measures);
    input.score = &written;
    const Shown shown = expect_voices_clear(input);
    EXPECT_EQ(shown.rests, 7u);
    EXPECT_EQ(shown.two_voice_notes, 12u);
    // Bar 3: by voice number, not by height.
    test::StaffViewFrame view(input);
    view.rect = {{0, 0}, {1000, 900}};
    view.frame();
    const auto layout = view.layout();
    ASSERT_TRUE(layout);
    std::size_t in_bar_3 = 0;
    for (const PlacedNote& n : layout->placements.notes) {
        if (n.view_measure != 2) continue;
        ++in_bar_3;
        EXPECT_EQ(n.stem_up, n.voice == 1 ? 1 : 0) << "bar 3, note " << n.note_id << " of voice " << n.voice;
    }
    EXPECT_EQ(in_bar_3, 4u);
}


// Pieces written as MIDI by mido and opened through the program's MIDI import: a waltz in 3/4,
// Frere Jacques played legato (each note held into the next, so the written score gives the
// overlaps a second voice that then rests), and a sixteenth on beat 2 between two octaves of
// another voice, with the half rest after it.
constexpr const char* midi_pieces = R"PY(
import sys, mido
kind, out = sys.argv[1], sys.argv[2]
tpq, bpm, meter = 480, 120, 4
events = []  # beat, length in beats, pitch, velocity
if kind == 'waltz':
    # 132 BPM in 3/4, A minor: a waltz bass (root, then the chord twice), a melody in quarters.
    bpm, meter, measures = 132, 3, 22
    chords = [(45, (57, 60, 64)), (50, (57, 62, 65)), (40, (56, 59, 64)), (45, (57, 60, 64)),
              (41, (57, 60, 65)), (50, (57, 62, 65)), (40, (56, 59, 62)), (45, (57, 60, 64))]
    melody = [76, 72, 69, 77, 74, 69, 71, 68, 64, 72, 76, 81, 77, 72, 69, 74, 77, 81, 71, 74, 76, 69, 72, 76]
    for m in range(measures):
        root, triad = chords[m % len(chords)]
        t = m * 3
        events.append((t, 0.9, root, 72))
        for k in (1, 2):
            for p in triad:
                events.append((t + k, 0.8, p, 62))
        for k in range(3):
            events.append((t + k, 0.85, melody[(3 * m + k) % len(melody)], 92))
elif kind == 'frere':
    # Frere Jacques in quarters, played legato: every note held into the next one.
    tune = [(60, 1), (62, 1), (64, 1), (60, 1)] * 2 + [(64, 1), (65, 1), (67, 2)] * 2 + \
           [(67, .5), (69, .5), (67, .5), (65, .5), (64, 1), (60, 1)] * 2 + [(60, 1), (55, 1), (60, 2)] * 2
    t = 0
    for p, d in tune:
        events.append((t, d + 0.3, p, 84))
        t += d
elif kind == 'sixteenth':
    # Octaves C6 and C8 in halves; a sixteenth D7 on beat 2 between them, then silence.
    for m in range(4):
        t = 4 * m
        for b in (0, 2):
            for p in (84, 108):
                events.append((t + b, 2, p, 70))
        events.append((t + 1, 0.25, 98, 84))
mid = mido.MidiFile(ticks_per_beat=tpq)
track = mido.MidiTrack()
mid.tracks.append(track)
track.append(mido.MetaMessage('set_tempo', tempo=round(60_000_000 / bpm)))
track.append(mido.MetaMessage('time_signature', numerator=meter, denominator=4))
msgs = []
for t, d, p, v in events:
    msgs.append((round(t * tpq), 1, p, v))
    msgs.append((round((t + d) * tpq), 0, p, 0))
msgs.sort(key=lambda m: (m[0], m[1]))
last = 0
for tick, on, p, v in msgs:
    track.append(mido.Message('note_on' if on else 'note_off', note=p, velocity=v if on else 0, time=tick - last))
    last = tick
mid.save(out)
)PY";

project::Project imported(const std::string& kind) {
    velmora::testing::TempDir dir;
    const auto path = dir.file(kind + ".mid");
    const auto written = velmora::testing::run_python(midi_pieces, {kind, path.string()});
    EXPECT_EQ(written.exit_code, 0) << written.output;
    auto opened = engine::default_job_services().import_midi(path);
    EXPECT_TRUE(opened.has_value()) << (opened ? std::string() : opened.error().detail);
    return opened ? std::move(*opened) : project::Project::create("none");
}

// The bars as the window lays them out, the whole piece in view.
TEST(TwoVoiceView, ImportedBarsKeepTheirRestsOffTheOtherVoice) {
    if (velmora::testing::run_python("import mido").exit_code != 0) VELMORA_SKIP_UNLESS_CI("python3 with mido");
    struct Case {
        const char* kind;
        std::uint64_t bar;
        std::size_t rests;  // at least
    };
    for (const Case c : {Case{"waltz", 4, 2}, Case{"frere", 1, 2}, Case{"sixteenth", 2, 4}}) {
        SCOPED_TRACE(std::string(c.kind) + " bar " + std::to_string(c.bar));
        const test::WrittenPiece piece(imported(c.kind));
        ASSERT_GE(piece.measures.size(), c.bar);
        const Shown shown = expect_voices_clear(piece.input(), c.bar - 1);
        EXPECT_GE(shown.rests, c.rests);
    }
}

}  // namespace
}  // namespace velmora::staff
