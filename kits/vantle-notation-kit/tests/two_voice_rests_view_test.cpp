#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "demo_study_fixture.hpp"
#include "staff_fixture.hpp"
#include "staff_view_frame.hpp"

// Two voices on a staff in the staff view: the voice standing highest has its stems up, and
// no rest sits on another voice's note head or stem (the painted shapes' boxes read back).
// The demo study, the demo after a MIDI round trip (where a chord note of the melody's pitch
// is cut short and its voices change), and a two-voice piece with rests in both voices.
namespace velmora::staff {
namespace {


// 4/4 on the treble staff: bar 1 an upper voice E5, rest, E5 half over lower-voice A4
// quarters (the rest falls on the second A4); bar 2 an upper-voice C5 whole over a lower voice
// that rests for a half before its G4 (the rest falls under the whole note).
score::WrittenScore two_voice_score() {
    using L = score::StaffLetter;
    auto part = test::part_of(2, 2);
    auto& a = part.measures[0];
    test::add_note(a, 0, 480, L::E, 0, 5, 1);
    test::add_rest(a, 480, 480).voice = 1;
    test::add_note(a, 960, 960, L::E, 0, 5, 1);
    for (std::uint32_t k = 0; k < 4; ++k) test::add_note(a, 480 * k, 480, L::A, 0, 4, 2);
    auto& b = part.measures[1];
    test::add_note(b, 0, 1920, L::C, 0, 5, 1);
    test::add_rest(b, 0, 960).voice = 2;
    test::add_note(b, 960, 960, L::G, 0, 4, 2);
    for (auto& m : part.measures) test::add_rest(m, 0, 1920, 2).voice = 3;
    score::WrittenScore w;
    w.score.parts.push_back(std::move(part));
    return w;
}

gui::Rect inset(gui::Rect r, float by) { return {r.min + gui::Vec2{by, by}, r.max - gui::Vec2{by, by}}; }

// The painted text shape centred on x whose ink reaches y.
const gui::ClippedShape* glyph_at(const std::vector<const gui::ClippedShape*>& texts, float x, float y) {
    for (const gui::ClippedShape* c : texts) {
        if (std::abs(c->bounds.center().x - x) < 1.0f && c->bounds.min.y - 1.0f <= y && y <= c->bounds.max.y + 1.0f) return c;
    }
    return nullptr;
}

struct Shown {
    std::size_t rests = 0;
    std::size_t two_voice_notes = 0;
};

Shown expect_voices_clear(const StaffInput& input) {
    test::StaffViewFrame view(input);
    view.rect = {{0, 0}, {1000, 900}};
    view.frame();
    view.frame();
    const auto layout = view.layout();
    const float s = layout->staff_space;
    const gui::Vec2 o = view.origin();
    const auto texts = view.shapes(gui::ShapeKind::text);
    const auto lines = view.shapes(gui::ShapeKind::line);
    const auto& part = input.score->score.parts.at(0);
    Shown shown;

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
        const gui::ClippedShape* rest_shape = glyph_at(texts, o.x + r.x, o.y + (r.value == 0 ? r.y - 0.75f * s : r.y));
        if (!rest_shape) {
            ADD_FAILURE() << "no glyph for rest " << i << " at " << r.x << "," << r.y;
            continue;
        }
        ++shown.rests;
        const gui::Rect box = inset(rest_shape->bounds, 0.5f);
        for (const PlacedNote& n : layout->placements.notes) {
            if (n.view_measure != r.view_measure || n.voice == rests[i]->voice || n.staff != std::max<std::uint8_t>(rests[i]->staff, 1)) continue;
            if (const gui::ClippedShape* head = glyph_at(texts, o.x + n.head_x, o.y + n.head_y)) {
                EXPECT_FALSE(box.intersects(inset(head->bounds, 0.5f)))
                    << "rest " << i << " (voice " << rests[i]->voice << ") on the head of note " << n.note_id;
            } else {
                ADD_FAILURE() << "no head glyph for note " << n.note_id;
            }
            if (!n.head_style.stem) continue;
            for (const gui::ClippedShape* c : lines) {
                const auto& l = std::get<gui::LineShape>(c->shape);
                if (std::abs(l.from.x - (o.x + n.stem_x)) > 0.01f || std::abs(l.to.y - (o.y + n.stem_end_y)) > 0.01f) continue;
                EXPECT_FALSE(box.intersects(inset(c->bounds, 0.1f))) << "rest " << i << " on the stem of note " << n.note_id;
            }
        }
    }

    // Stems: in a measure where a staff holds two voices, the one standing highest points up.
    for (const auto& tm : input.measures) {
        const score::ScoreMeasure& m = part.measures[tm.measure_index];
        for (const std::uint8_t staff : {std::uint8_t{1}, std::uint8_t{2}}) {
            const auto upper = score::upper_voice(m, staff);
            std::set<std::uint16_t> voices;
            for (const PlacedNote& n : layout->placements.notes)
                if (n.view_measure == tm.position && n.staff == staff) voices.insert(n.voice);
            if (voices.size() < 2) continue;
            for (const PlacedNote& n : layout->placements.notes) {
                if (n.view_measure != tm.position || n.staff != staff) continue;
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
    EXPECT_EQ(shown.rests, 4u);
    EXPECT_EQ(shown.two_voice_notes, 8u);
}

}  // namespace
}  // namespace velmora::staff
