/*
 * Checks what the workspace's top row, clock readout, score header and staff zoom show, and what a
 * click or gesture on them does. Pure helpers such as the readout texts, the speed index and the
 * zoom arithmetic are called directly. The drawn parts go through Region: one frame draws the
 * controls, the harness queues a click or gesture, and the next frame handles it. Results are then
 * read from the view state or from the command list, which holds only what the last completed pass
 * issued. The view context refers to its session, transport and separation model by pointer, so
 * tests that supply their own declare them before the Region that uses them.
 */
#include <cstdio>
#include <fstream>

#include "app_fixture.hpp"
#include "toolbar_fixture.hpp"
#include "velmora/app/views/score/score_panel.hpp"
#include "velmora/engine/job_bodies.hpp"
#include "velmora/project/project_document.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::app {
namespace {

using namespace test;

// 4/4 at 90 BPM for four bars, then 3/4; 960 ticks per quarter.
project::Project meter_change_project() {
    project::Project p = project::Project::create("Meters");
    // 666,667 microseconds per quarter is 89.99996 BPM, so readouts print 90 while the stored
    // tempo stays slightly below it.
    const std::vector<project::Tempo> tempos{{0, 666'667}};
    // A 4/4 bar is 4 * 960 = 3,840 ticks, which puts the change after four bars at 15,360.
    const std::vector<project::Meter> meters{{0, 4, 4}, {15'360, 3, 4}};
    p.clock = *project::ClockData::create(960, tempos, meters);
    // Four bars of 3/4 follow at 3 * 960 = 2,880 ticks each, so the project ends at tick 26,880,
    // or 28 quarters and about 18.7 s.
    p.end_tick = 15'360 + 4 * 2'880;
    return p;
}

TEST(ClockReadout, BarTempoAndMeterAtThePlayhead) {
    const engine::Session session(meter_change_project(), {});
    const project::ClockData& clock = session.project().clock;
    struct Case {
        std::string name;
        double playhead;
        std::uint64_t bar;
        std::uint8_t beats;
        std::string full;
    };
    // A tick lasts about 0.69 ms here. Half a millisecond before tick 15,359 is therefore still in
    // bar 4, and one millisecond after a bar line is past it whatever the rounding of the seconds.
    // Beyond the end the bar number falls back to 1, but the meter stays the last one in force,
    // 3/4.
    const std::vector<Case> cases = {
        {"first tick", 0.0, 1, 4, "90 BPM \u00b7 4/4"},
        {"last tick of bar 4", clock.seconds_at_tick(15'359) - 0.0005, 4, 4, "90 BPM \u00b7 4/4"},
        {"meter change", clock.seconds_at_tick(15'360) + 0.001, 5, 3, "90 BPM \u00b7 3/4"},
        {"a bar later", clock.seconds_at_tick(15'360 + 2'880) + 0.001, 6, 3, "90 BPM \u00b7 3/4"},
        {"beyond the end", 1000.0, 1, 3, "90 BPM \u00b7 3/4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const clock_readout::Values v = clock_readout::values(session, c.playhead);
        EXPECT_EQ(v.bar, c.bar);
        EXPECT_EQ(v.beats, c.beats);
        EXPECT_EQ(v.unit, 4);
        EXPECT_EQ(clock_readout::tempo_text(v, false), c.full);
        // The short form drops the meter; the compact row uses it.
        EXPECT_EQ(clock_readout::tempo_text(v, true), "90 BPM");
    }
    // Bar numbers are padded to two digits and grow beyond that without being cut.
    EXPECT_EQ(clock_readout::bar_text(Language::English, 3), "Bar 03");
    EXPECT_EQ(clock_readout::bar_text(Language::English, 112), "Bar 112");
}

TEST(ClockReadout, TimeTexts) {
    struct Case {
        double playhead;
        std::string shown;
    };
    // Tenths are cut, not rounded: 59.95 reads 00:59.9, where rounding would give a full minute.
    // Minutes run on past 59 with no hours field, and a playhead beyond the 195 s length is shown
    // as it is. NaN and negative positions read as zero.
    const std::vector<Case> cases = {
        {0.0, "00:00.0"},        {59.95, "00:59.9"}, {3600.0, "60:00.0"},
        {std::nan(""), "00:00.0"}, {-4.0, "00:00.0"}, {67.4, "01:07.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(clock_readout::time_text(c.playhead, 195.0, true), c.shown);
        EXPECT_EQ(clock_readout::time_text(c.playhead, 195.0, false), c.shown + " / 03:15.0");
    }
}

// The readout takes the meter in force from tick 0 on; every way a clock comes in gives it one.
TEST(ClockReadout, LoadedClocksOpenWithAMeter) {
    velmora::testing::TempDir dir;
    // One note, and a 3/4 time signature only at tick 480 (480 ticks per quarter).
    const std::vector<std::uint8_t> smf{
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
        'M', 'T', 'r', 'k', 0, 0, 0, 21,
        0x00, 0x90, 0x3C, 0x64,
        0x83, 0x60, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,
        0x00, 0x80, 0x3C, 0x00,
        0x00, 0xFF, 0x2F, 0x00,
    };
    const std::filesystem::path path = dir.file("late-meter.mid");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()),
                                                static_cast<std::streamsize>(smf.size()));
    const auto imported = engine::default_job_services().import_midi(path);
    ASSERT_TRUE(imported.has_value()) << imported.error().detail;
    ASSERT_FALSE(imported->clock.meter_entries().empty());
    EXPECT_EQ(imported->clock.meter_entries().front().tick, 0u);
    const engine::Session from_midi(*imported, {});
    // The late 3/4 must not reach back to the start: until tick 480 the readout counts four beats,
    // from an entry the import puts at tick 0.
    EXPECT_EQ(clock_readout::values(from_midi, 0.0).beats, 4);

    // A stored project whose meters are missing or begin late.
    const std::string stored = project::Document{.project = project::Project::create("Stored")}.serialize();
    // The stored text is edited directly, so that loading meets meters a valid project would not
    // write. The cut runs from the key to the first closing bracket after it, which is the end of
    // the array only while its entries hold no arrays of their own.
    const std::size_t at = stored.find("\"meters\"");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = stored.find(']', at);
    for (const std::string meters : {"\"meters\": []", "\"meters\": [{\"tick\": 1920, \"beats\": 3, \"unit\": 4}]"}) {
        SCOPED_TRACE(meters);
        const std::string text = stored.substr(0, at) + meters + stored.substr(end + 1);
        const auto document = project::Document::from_json(text);
        // Loading may refuse such a project, but if it accepts one, the clock must open with a
        // meter at tick 0.
        if (!document) {
            std::printf("stored meters %s: rejected (%s)\n", meters.c_str(), document.error().c_str());
            continue;  // rejected is as good as normalised
        }
        ASSERT_FALSE(document->project.clock.meter_entries().empty());
        EXPECT_EQ(document->project.clock.meter_entries().front().tick, 0u);
    }
}

TEST(TopRow, CompactBelow1160) {
    project::Project p = project::Project::create("Row");
    p.add_note_at(0, 960, 60, project::Hand::Right, 90);
    const engine::Session session(std::move(p), one_second_recording());
    struct Case {
        float width;
        bool compact;
    };
    // 1159.99 catches a width that is rounded to whole units before it is compared with the limit.
    for (const Case c : {Case{1159.0f, true}, Case{1160.0f, false}, Case{1159.99f, true}}) {
        SCOPED_TRACE(c.width);
        Region r;
        r.vc.session = &session;
        r.frame(c.width, [&](gui::Ui& row, ViewState& view, CommandList& commands) {
            transport_bar::row(row, r.vc, view, commands);
        });
        // Labels are matched whole: "120 BPM" is not found while the row shows the longer text
        // with the meter, so each pair of checks tells the two forms apart. The total of 16 s is
        // the project's length, not that of the one-second recording.
        EXPECT_EQ(r.shows("Bar 01"), !c.compact);
        EXPECT_EQ(r.shows("120 BPM \u00b7 4/4"), !c.compact);
        EXPECT_EQ(r.shows("120 BPM"), c.compact);
        EXPECT_EQ(r.shows("00:00.0 / 00:16.0"), !c.compact);
        EXPECT_EQ(r.shows("00:00.0"), c.compact);
        EXPECT_EQ(r.shows("Transcribe again"), !c.compact);
        EXPECT_EQ(r.shows("Transcribe"), c.compact);
        EXPECT_EQ(r.shows("Separate"), !c.compact);
    }
}

// The choice of stems decides which kind of file the dialog asks for: a song when they are to be
// separated, a keyboard recording otherwise.
TEST(TopRow, TranscribeWithoutRecordingOpensTheFileDialog) {
    for (const bool separate : {true, false}) {
        SCOPED_TRACE(separate);
        Region r;
        r.view.analysis.separate_stems = separate;
        ASSERT_TRUE(r.click_in_row("Transcribe"));
        EXPECT_EQ(r.commands, CommandList{cmd::OpenFileDialog{separate ? OpenKind::Song : OpenKind::Keyboard}});
    }
}

// Without the separation model the "Separate" switch and its compact icon are shown off and
// cannot be turned on; the hint names the missing model and its folder, and Transcribe asks
// for a keyboard recording.
TEST(TopRow, WithoutTheSeparationModelSeparateIsOffAndSaysWhy) {
    const SeparationModel missing{false, "htdemucs_6s_fp16weights.onnx", "/opt/velmora/resources/models/htdemucs-6s"};
    const std::string hint = missing.missing_hint(Language::English);
    EXPECT_EQ(hint, "Separating a song needs the six-stem model htdemucs_6s_fp16weights.onnx. Put it in "
                    "/opt/velmora/resources/models/htdemucs-6s.");
    // The two widths lie on either side of the 1160 limit, so both the labelled switch and the
    // compact icon are covered.
    for (const float width : {1400.0f, 1100.0f}) {
        SCOPED_TRACE(width);
        Region r;
        r.vc.separation = &missing;
        // Separation is on in a new view, and drawing the row alone must turn it off, before any
        // click.
        ASSERT_TRUE(r.view.analysis.separate_stems);
        const auto draw = [&](gui::Ui& row, ViewState& v, CommandList& c) { transport_bar::row(row, r.vc, v, c); };
        r.frame(width, draw);
        EXPECT_FALSE(r.view.analysis.separate_stems);
        const gui::AccessNode* why = r.h.find(gui::AccessRole::Label, hint);
        ASSERT_NE(why, nullptr);
        EXPECT_TRUE(why->has(gui::access_state::kDisabled));
        // A click on the control changes nothing; a hover shows the hint.
        r.h.click(why->rect.center());
        // The click takes effect only in this frame; the setting must still be off after it.
        r.frame(width, draw);
        EXPECT_FALSE(r.view.analysis.separate_stems);
        // The pointer still rests where the click left it, and the repeated frames give the
        // tooltip time to appear.
        for (int i = 0; i < 40; ++i) r.frame(width, draw);
        EXPECT_NE(r.h.find(gui::AccessRole::Tooltip, hint), nullptr);
        // With separation forced off, Transcribe takes the keyboard path although the view began
        // with it on.
        ASSERT_TRUE(r.click_in_row("Transcribe", width));
        EXPECT_EQ(r.commands, CommandList{cmd::OpenFileDialog{OpenKind::Keyboard}});
    }
    // A build that cannot separate says so instead of asking for the file.
    const SeparationModel not_in_build{false, "htdemucs_6s_fp16weights.onnx", "/opt/velmora/resources/models/htdemucs-6s",
                                       false};
    EXPECT_EQ(not_in_build.missing_hint(Language::English), "Separating a song is not available in this build.");
    // With the model the switch works as before.
    const SeparationModel found{true, "htdemucs_6s_fp16weights.onnx", "/opt/velmora/resources/models/htdemucs-6s"};
    Region r;
    r.vc.separation = &found;
    // The switch starts on, so one click turns it off; this time the click, not the missing model,
    // is the cause.
    ASSERT_TRUE(r.click_in_row("Separate"));
    EXPECT_FALSE(r.view.analysis.separate_stems);
    EXPECT_EQ(r.h.find(gui::AccessRole::Label, hint), nullptr);
}

// The button must still be found for the click to count, so this separates a disabled Play from a
// hidden one. Region's own session has neither notes nor a recording.
TEST(TopRow, PlayIsDisabledWithoutContent) {
    Region r;
    ASSERT_TRUE(r.click_in_row("Play"));
    EXPECT_TRUE(r.commands.empty());
}

TEST(TopRow, SettingsButtonOpensTheDialog) {
    Region r;
    ASSERT_TRUE(r.click_in_row(kit::i18n::kit_lookup(Language::English, "settings.title")));
    EXPECT_TRUE(r.view.settings_open);
}

// The row and the strip read the transport: loop start for "Go to start", Pause while playing,
// the speed select at 1.0 for a rate that is none of the eight speeds.
TEST(TopRow, FollowsTheTransport) {
    project::Project p = project::Project::create("Loop");
    p.add_note_at(0, 960, 60, project::Hand::Right, 90);
    // At the default 120 BPM and 960 ticks per quarter a second is 1,920 ticks, which makes the
    // project 30 s long and leaves room for the loop from 12.5 to 20 s.
    p.end_tick = 30 * 1920;
    const engine::Session session(std::move(p), {});
    TransportServices services;
    // Job bodies are parked instead of started, so no render runs here; the transport reports
    // playing from the command alone.
    services.start_thread = &test::park_body;
    Transport transport(std::move(services), {});
    transport.reset(session, project::Patch::Acoustic);
    transport.apply_command(cmd::SetLoopRange{12.5, 20.0}, session);
    transport.apply_command(cmd::SetRate{1.1}, session);
    transport.apply_command(cmd::Play{}, session);
    ASSERT_TRUE(transport.playing());

    Region r;
    r.vc.session = &session;
    r.vc.transport = &transport;
    r.frame(1400.0f, [&](gui::Ui& row, ViewState& view, CommandList& commands) {
        transport_bar::row(row, r.vc, view, commands);
    });
    EXPECT_TRUE(r.shows("1.00\u00d7"));
    // The status bar gives the true rate of 1.10 even though the speed select falls back to 1.00.
    EXPECT_EQ(status_bar::texts(r.vc, r.view).detail, "1/16 \u00b7 1.10\u00d7 \u00b7 100%");
    // Clicks only fill the command list and nothing applies it to the transport, so each label is
    // tried against the same playing, looped state.
    for (const auto& [label, command] : std::vector<std::pair<std::string, WorkspaceCommand>>{
             {"Go to start", cmd::Seek{12.5}}, {"Pause", cmd::Pause{}}, {"Loop A\u2013B", cmd::ToggleLoop{}}}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(r.click_in_row(label));
        EXPECT_EQ(r.commands, CommandList{command});
    }
    // Without a loop, "Go to start" means the start of the project.
    transport.apply_command(cmd::ClearLoop{}, session);
    ASSERT_TRUE(r.click_in_row("Go to start"));
    EXPECT_EQ(r.commands, CommandList{cmd::Seek{0.0}});
    // The parked list is shared with other tests, so the bodies left by this one are dropped here.
    test::parked_bodies().clear();
}

TEST(TopRow, TempoButtonOpensTheClockDialogWithTheUnroundedTempo) {
    const engine::Session session(meter_change_project(), {});
    Region r;
    r.vc.session = &session;
    ASSERT_TRUE(r.click_in_row("90 BPM \u00b7 4/4"));
    EXPECT_TRUE(r.view.clock_dialog.open);
    // The dialog must receive 89.999955, not the 90 on the button. The two are about six float
    // steps apart and this comparison allows four, so a rounded value would fail.
    EXPECT_FLOAT_EQ(r.view.clock_dialog.bpm, 60'000'000.0f / 666'667.0f);
    EXPECT_EQ(r.view.clock_dialog.beats, 4);
    EXPECT_EQ(r.view.clock_dialog.unit, 4);
}

TEST(TopRow, SpeedsAndTheirIndex) {
    EXPECT_EQ(transport_bar::speed_label(0.65), "0.65\u00d7");
    EXPECT_EQ(transport_bar::speed_label(1.0), "1.00\u00d7");
    EXPECT_EQ(transport_bar::speed_index(1.25), 6u);
    // Index 4 is speed 1.0, the fallback for a rate outside the list. NaN equals no speed and ends
    // there too.
    EXPECT_EQ(transport_bar::speed_index(1.1), 4u);
    EXPECT_EQ(transport_bar::speed_index(std::nan("")), 4u);
}

// The score panel with this header in its header part.
void draw_score_panel(Region& r, float width) {
    // Giving a height makes Region lay the area out top-down, as a panel needs, instead of as a
    // 28-high row.
    r.frame(
        width,
        [&](gui::Ui& area, ViewState& view, CommandList& commands) {
            workspace::score_panel(area, r.vc, view, commands, {score_panel::header, {}});
        },
        400.0f);
}

TEST(ScoreHeader, SplitBadgeFrom1040) {
    for (const float width : {1039.0f, 1040.0f}) {
        SCOPED_TRACE(width);
        Region r;
        draw_score_panel(r, width);
        const gui::AccessNode* badge = r.h.find("Split C4");
        EXPECT_EQ(badge != nullptr, width >= 1040.0f);
        // Below the limit there is no badge to click, so the rest applies to 1040 only.
        if (badge == nullptr) continue;
        r.h.click(badge->rect.center());
        draw_score_panel(r, width);
        EXPECT_TRUE(r.view.settings_open);
    }
}

TEST(ScoreHeader, ChordButtonStoresTheEditRequest) {
    struct Case {
        std::string name;
        double playhead;
        std::uint64_t end_tick;
        bool chord;
        bool busy;
        std::optional<ChordEditRequest> request;
    };
    // At 1,920 ticks per second, 0.2 s is tick 384, inside the chord that starts at 0, so its
    // label is carried into the request. A playhead past the end is held to the last tick, 959 of
    // 960. With an end of 0 there is no last tick, and the request must give 0 rather than wrap
    // below it.
    const std::vector<Case> cases = {
        {"past the end of 960 ticks", 10.0, 960, false, false, ChordEditRequest{959, ""}},
        {"inside a chord", 0.2, 3840, true, false, ChordEditRequest{384, "Am"}},
        {"empty project", 3.0, 0, false, false, ChordEditRequest{0, ""}},
        {"while a job runs", 0.2, 3840, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project::Project p = project::Project::create("Chords");
        p.end_tick = c.end_tick;
        if (c.chord) p.chords.push_back({0, 960, "Am", 0.9f});
        const engine::Session session(std::move(p), {});
        Region r;
        r.vc.session = &session;
        r.vc.playhead = c.playhead;
        if (c.busy) r.vc.job = JobView{2, 0.3f, true};
        draw_score_panel(r, 1200.0f);
        // The button shows the chord under the playhead, or the offer to add one. It is found
        // during a job as well, but a click then stores no request.
        const gui::AccessNode* button = r.h.find(gui::AccessRole::Button, c.chord ? "Am" : "Add chord\u2026");
        ASSERT_NE(button, nullptr);
        r.h.click(button->rect.center());
        draw_score_panel(r, 1200.0f);
        EXPECT_EQ(r.view.chord_edit.has_value(), c.request.has_value());
        // The check above does not stop the test, so both optionals are tested before they are
        // read.
        if (c.request && r.view.chord_edit) {
            EXPECT_EQ(r.view.chord_edit->tick, c.request->tick);
            EXPECT_EQ(r.view.chord_edit->label, c.request->label);
        }
    }
}

TEST(ScoreHeader, KeyAndViewStripFollowTheBadge) {
    project::Project p = project::Project::create("Header");
    p.key = project::TonalKey{3, false, -3};
    p.split = 55;
    Region r;
    const vantle::Theme theme = vantle::Theme::dark_palette();
    Rect strip = Rect::nothing();
    // The header is called directly so that its last callback can capture the rectangle left for
    // the view strip.
    r.frame(1200.0f, [&](gui::Ui& row, ViewState& view, CommandList&) {
        const score_panel::HeaderInput input{p, 0, {}, view, r.vc, theme, false, true,
                                             [&](gui::Ui& rest) { strip = rest.max_rect(); }};
        score_panel::header(row, input);
    });
    const gui::AccessNode* key = r.h.find("E\u266d major");
    const gui::AccessNode* badge = r.h.find("Split G3");
    ASSERT_NE(key, nullptr);
    ASSERT_NE(badge, nullptr);
    // From left to right come the key, the split badge and the strip, which takes the rest up to
    // the region's right edge at 1200.
    EXPECT_LT(key->rect.max.x, badge->rect.min.x);
    EXPECT_GE(strip.min.x, badge->rect.max.x);
    EXPECT_FLOAT_EQ(strip.max.x, 1200.0f);
}

TEST(StaffArea, ZoomGesture) {
    struct Case {
        std::uint16_t zoom;
        float factor;
        std::uint16_t after;
    };
    // The old zoom is brought into 550 to 2400 before it is multiplied, and the result is held to
    // the same range. So 100 becomes 550 and doubles to 1100, and 9000 becomes 2400 and halves to
    // 1200. An infinite factor ends at the upper limit.
    const std::vector<Case> cases = {
        {1000, 1.1f, 1100}, {2400, 1.5f, 2400}, {1000, 0.1f, 550},
        {100, 2.0f, 1100},  {9000, 0.5f, 1200}, {1000, std::numeric_limits<float>::infinity(), 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(score_panel::zoom_after(c.zoom, c.factor), c.after);
    }

    Region r;
    // The pane covers y from 100 to 400, so a pointer at y 200 is inside it and one at y 50 is
    // above it, where the gesture must be ignored.
    const Rect pane = Rect::from_min_size({0.0f, 100.0f}, {400.0f, 300.0f});
    bool changed = false;
    const auto staff = [&](gui::Ui& row, ViewState& view, CommandList&) {
        changed = score_panel::take_staff_zoom(row, pane, view);
    };
    r.h.move_to({200.0f, 200.0f}).zoom(1.1f);
    r.frame(400.0f, staff);
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.view.score_zoom, 1100);
    r.h.move_to({200.0f, 50.0f}).zoom(1.1f);
    r.frame(400.0f, staff);
    EXPECT_FALSE(changed);
    EXPECT_EQ(r.view.score_zoom, 1100);
    // 1100 * 1.00005 is 1100.055, which leaves the whole-number zoom at 1100 and must not be
    // reported as a change.
    r.h.move_to({200.0f, 200.0f}).zoom(1.00005f);
    r.frame(400.0f, staff);
    EXPECT_FALSE(changed);
}

// The first argument alone is enough, even with the third set. Without it the second makes the
// staff follow, unless the third holds it back.
TEST(StaffArea, FollowInput) {
    EXPECT_TRUE(score_panel::staff_follows(true, false, true));
    EXPECT_TRUE(score_panel::staff_follows(false, true, false));
    EXPECT_FALSE(score_panel::staff_follows(false, true, true));
    EXPECT_FALSE(score_panel::staff_follows(false, false, false));
}

}  // namespace
}  // namespace velmora::app
