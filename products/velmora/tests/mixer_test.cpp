/*
 * Tests the mixer panel from its size calculation up to the gains that reach the player. Geometry,
 * preset, meter and command functions are called directly; the rest draws the panel through
 * MixerRig. There a frame() only collects commands, apply() hands them to the transport, and the
 * next frame() shows the result, so tests about visible changes need that order. Drawn parts are
 * found by their size, corners and colour, which ties these tests to the panel's measurements.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "command_print.hpp"
#include "transport_fakes.hpp"
#include "velmora/app/state/theme_sync.hpp"
#include "velmora/app/views/workspace/file_dialogs.hpp"
#include "velmora/app/views/workspace/mixer.hpp"
#include "velmora/gui/accessibility.hpp"
#include "velmora/gui/fonts.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "workspace_fixture.hpp"
#include "velmora/pcm/audio_buffer.hpp"
#include "velmora/strip_fader/strip_fader.hpp"
#include "velmora/vantle/theme.hpp"

namespace velmora::app::mixer {
namespace {

using gui::Rect;
using gui::Vec2;
using kit::i18n::Language;
using strip_fader::StripFaderResult;
using test::TransportRig;

// A mono clip whose overview columns all read `peak`.
pcm::AudioClip clip(float peak, std::size_t frames = 4800) {
    // At 48000 Hz the default 4800 frames last 0.1 s. Playheads of 0.02 and 0.05 in the tests
    // below lie inside such a clip, and 5.0 lies far past its end.
    return pcm::WaveformOverview::from_audio(
        pcm::AudioBuffer{pcm::ChannelLayout::mono(), std::vector<float>(frames, peak), 48000, false});
}

// One note is enough to make the score available as a channel and as a preset; which note it is
// does not matter to the mixer.
project::Project with_notes(bool notes) {
    project::Project p = project::Project::create("Mix");
    if (notes) (void)p.add_note_at(0, 960, 60, project::Hand::Right, 80);
    return p;
}

// Says which recordings a test session has. Keyboard and backing together count as the stems, and
// they decide which strips and presets the mixer offers.
struct Recordings {
    bool original = false;
    bool keyboard = false;
    bool backing = false;
};

engine::Session session_of(Recordings r, bool notes, float peak = 0.5f) {
    // A recording that is not asked for stays unset, which is how the mixer tells a missing
    // channel from a silent one.
    pcm::RecordingSet set;
    if (r.original) set.original = clip(peak);
    if (r.keyboard) set.keyboard = clip(peak);
    if (r.backing) set.backing = clip(peak);
    return engine::Session(with_notes(notes), std::move(set));
}

// The mixer alone in a region of the given size, over a transport with fake players.
struct MixerRig {
    // The context keeps plain pointers to the session and the transport inside this object, so a
    // rig must stay where it was built. The fixed fonts and the reset come before the first frame,
    // so that it already has stable text sizes and a transport that knows the session.
    explicit MixerRig(engine::Session s, Vec2 region = {330.0f, 300.0f}) : session(std::move(s)), size(region) {
        workspace::test::install_fixed_fonts(h.ctx());
        rig.transport->reset(session, project::Patch::Acoustic);
        vc.session = &session;
        vc.transport = rig.transport.get();
    }
    const gui::FrameOutput& frame() {
        return h.frame([&](gui::Context& ctx) {
            theme::sync_frame(view.appearance, ctx);
            gui::Ui ui(ctx, gui::WidgetId::from_key("mixer-test"), Rect::from_min_size({}, size));
            // Cleared inside the callback, so if a frame takes several passes only the commands of
            // the last one remain. They also vanish with the next frame, so a test has to read or
            // apply them before that.
            commands.clear();
            mixer::frame(ui, vc, view, commands);
        });
    }
    // Applies the last frame's commands to the transport.
    void apply() {
        // The list is not emptied here; a second call without a new frame would send the toggles
        // again and undo them.
        for (const WorkspaceCommand& c : commands) rig.transport->apply_command(c, session);
    }
    // The toggle buttons below the faders (22 px high, corner 5), left to right.
    std::vector<gui::RectShape> toggles() {
        // The shapes are copied out, so a caller can keep them, and click on their positions,
        // after later frames were drawn.
        std::vector<gui::RectShape> out;
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            // The lower limit of 40 px for the top edge leaves out shapes of the same height and
            // corners in the upper part of the panel. After sorting by left edge, the buttons come
            // strip by strip with solo before mute.
            if (r.rect.height() == 22.0f && r.rect.min.y > 40.0f && r.corners.top_left == 5.0f && r.corners.bottom_right == 5.0f)
                out.push_back(r);
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rect.min.x < b.rect.min.x; });
        return out;
    }
    // Strip i's left edge: frame margin 7, then strips of w plus 4.
    float strip_left(std::size_t i) const {
        // The 14 px are the margins of both sides, and the height does not matter for the width.
        // In the default region of 330 px this gives 316 px and strips of 60 px, so strip 2 starts
        // at 7 + 2 * 64 = 135.
        const float w = strip_geometry(size.x - 14.0f, 0.0f).width;
        return 7.0f + static_cast<float>(i) * (w + kStripGap);
    }
    template <class C>
    std::vector<C> pushed() const {
        return workspace::test::commands_of<C>(commands);
    }

    TransportRig rig;
    engine::Session session;
    Vec2 size;
    gui::testing::Harness h;
    ViewState view = ViewState::create(Appearance::Dark, Language::English);
    ViewContext vc;
    Commands commands;
};

// Five strips and four gaps of 4 px share the width: 316 gives (316 - 16) / 5 = 60, and 364 gives
// 69.6, cut to 69. 200 would give 36.8 and is raised to the minimum of 56. The height follows the
// pane but does not go below 108. Zero and NaN both end at the two minimums.
TEST(MixerGeometry, StripSizes) {
    struct Case {
        float w, h;
        float strip_w, strip_h;
    };
    for (const Case c : {Case{316, 300, 60, 300}, Case{200, 300, 56, 300}, Case{316, 60, 60, 108},
                         Case{364, 180, 69, 180}, Case{0, 0, 56, 108}, Case{NAN, NAN, 56, 108}}) {
        const StripGeometry g = strip_geometry(c.w, c.h);
        EXPECT_EQ(g.width, c.strip_w) << c.w;
        EXPECT_EQ(g.height, c.strip_h) << c.h;
    }
    // Five 56 px strips and four gaps do not fit a 200 px pane: the master runs past it.
    EXPECT_GT(5 * 56 + 4 * kStripGap, 200.0f);
}

TEST(MixerGeometry, NarrowPaneOverflowsAndShortPaneClamps) {
    // A 200 px wide, 60 px high panel (plus its 7 px margins).
    MixerRig m(session_of({true, false, false}, true), {214.0f, 60.0f});
    m.frame();
    // The strip frames: 56 px wide and 108 high, running past the pane and clipped to it.
    std::vector<const gui::ClippedShape*> frames;
    // The strips are recognised by their width of exactly 56 px, the minimum that a content width
    // of 200 px leads to.
    for (const gui::ClippedShape* s : m.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect))
        if (std::get<gui::RectShape>(s->shape).rect.width() == 56.0f) frames.push_back(s);
    ASSERT_GE(frames.size(), 3u);
    float right = 0.0f;
    for (const gui::ClippedShape* s : frames) {
        const Rect r = std::get<gui::RectShape>(s->shape).rect;
        EXPECT_GE(r.height(), 108.0f);
        // The clip stops at the region's edge while the rectangle itself runs on. By the strip
        // formula the last strip ends at 7 + 5 * 56 + 4 * 4 = 303, well past 214.
        EXPECT_LE(s->clip.max.x, 214.0f);
        right = std::max(right, r.max.x);
    }
    EXPECT_GT(right, 214.0f);
}

// In these cases the original preset needs the original recording, the score preset needs notes,
// backing and piano need the stems, and backing with score needs both stems and notes. The flags
// are compared with the state of the drawn radio buttons.
TEST(MixerPresets, AvailabilityAndSelection) {
    struct Case {
        Recordings rec;
        bool notes;
        std::array<bool, 5> enabled;  // display order: original, backing, +score, piano, score
    };
    const Case cases[] = {
        {{true, true, true}, true, {true, true, true, true, true}},
        {{true, false, false}, true, {true, false, false, false, true}},
        {{true, false, false}, false, {true, false, false, false, false}},
        {{false, false, false}, true, {false, false, false, false, true}},
        {{true, true, true}, false, {true, true, false, true, false}},
    };
    for (const Case& c : cases) {
        MixerRig m(session_of(c.rec, c.notes));
        m.frame();
        for (std::size_t i = 0; i < kPresets.size(); ++i) {
            const gui::AccessNode* n =
                m.h.find(gui::AccessRole::RadioButton, product_text(Language::English, kPresets[i].label_key));
            ASSERT_NE(n, nullptr) << i;
            EXPECT_EQ((n->state & gui::access_state::kDisabled) == 0, c.enabled[i]) << "preset " << i;
        }
        // Each available preset, once applied, reads back as the selected one.
        const bool stems = c.rec.keyboard && c.rec.backing;
        // Goes through the presets one after another on the same transport, so each has to replace
        // the mutes of the one before it and still be recognised. Presets that are not available
        // are skipped.
        for (std::size_t i = 0; i < kPresets.size(); ++i) {
            if (!c.enabled[i]) continue;
            m.rig.transport->apply_mix_mode(kPresets[i].mode, stems);
            EXPECT_EQ(selected_preset(m.vc), std::optional<std::size_t>(i)) << "preset " << i;
        }
    }
}

// The selection follows the transport's state and not the last click, so one changed mute is
// enough for no preset to match. The drawn buttons have to agree: none of them may still be marked
// as selected.
TEST(MixerPresets, ManualChangesLeaveEveryPreset) {
    MixerRig m(session_of({true, true, true}, true));
    m.rig.transport->apply_mix_mode(MixMode::Backing, true);
    ASSERT_EQ(selected_preset(m.vc), std::optional<std::size_t>(1));
    m.rig.transport->apply_command(cmd::ToggleMute{channel::backing}, m.session);
    EXPECT_EQ(selected_preset(m.vc), std::nullopt);
    m.frame();
    for (const Preset& p : kPresets) {
        const gui::AccessNode* n = m.h.find(gui::AccessRole::RadioButton, product_text(Language::English, p.label_key));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->state & gui::access_state::kSelected, 0u);
    }
    // A solo leaves them too.
    m.rig.transport->apply_mix_mode(MixMode::Backing, true);
    // The preset was applied again just before, so it is the solo and not the earlier mute that
    // takes the mixer away from it.
    m.rig.transport->apply_command(cmd::ToggleSolo{channel::backing}, m.session);
    EXPECT_EQ(selected_preset(m.vc), std::nullopt);
}

// The first strip is the keyboard stem (1) when the session has stems and the original (0)
// otherwise; the other places stay the same, with 5, the master, at the end. The click is
// available even in a session with neither notes nor stems.
TEST(MixerStrips, OrderAndLabels) {
    const MixerRig stems(session_of({true, true, true}, true));
    EXPECT_EQ(strip_order(stems.vc), (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
    const MixerRig take(session_of({true, false, false}, false));
    EXPECT_EQ(strip_order(take.vc), (std::array<std::uint8_t, 5>{0, 2, 3, 4, 5}));
    EXPECT_FALSE(channel_available(take.vc, channel::score));
    EXPECT_FALSE(channel_available(take.vc, channel::backing));
    EXPECT_TRUE(channel_available(take.vc, channel::click));
    EXPECT_EQ(channel_label_key(channel::keyboard), "mixer.ch_stem");
}

// The order within a frame is fixed: gain first, then solo, then mute. On the click channel the
// mute button sends ToggleMetronome instead of ToggleMute. An unchanged strip sends nothing, and a
// gain that is NaN is dropped although the result reports a change.
TEST(MixerStrips, CommandOrderForOneFrame) {
    struct Case {
        std::uint8_t channel;
        StripFaderResult result;
        float gain;
        Commands expected;
    };
    // As the expected commands show, the first flag reports a changed gain, the fifth a click on
    // solo and the sixth a click on mute. The fourth, used for the master below, asks for a reset.
    const StripFaderResult all{true, false, false, false, true, true};
    const StripFaderResult nothing{};
    const StripFaderResult mute_only{false, false, false, false, false, true};
    const Case cases[] = {
        {channel::keyboard, all, 0.8f, {cmd::SetChannelGain{0.8f, 1}, cmd::ToggleSolo{1}, cmd::ToggleMute{1}}},
        {channel::click, mute_only, 0.7f, {cmd::ToggleMetronome{}}},
        {channel::click, all, 0.5f, {cmd::SetChannelGain{0.5f, 4}, cmd::ToggleSolo{4}, cmd::ToggleMetronome{}}},
        {channel::score, nothing, 1.0f, {}},
        // No NaN ever leaves the strip.
        {channel::score, {true, false, false, false, false, false}, NAN, {}},
    };
    for (const Case& c : cases) {
        Commands got;
        strip_commands(c.channel, c.result, c.gain, got);
        EXPECT_EQ(got, c.expected) << int(c.channel);
    }
    Commands master;
    master_commands({true, false, false, false, false, false}, 1.2f, master);
    // With the reset flag the gain passed in is ignored: 1.2 goes in and exactly 1.0 is sent. Both
    // calls add to the same list, so it holds the two commands in order.
    master_commands({false, false, false, true, false, false}, 1.2f, master);
    EXPECT_EQ(master, (Commands{cmd::SetMasterGain{1.2f}, cmd::SetMasterGain{1.0f}}));
}

// A meter shows the square root of overview level times channel gain, or 0 when the channel cannot
// be heard. The keyboard's 0.25 at gain 1 therefore reads 0.5, and the score's 0.16 reads 0.4.
TEST(MixerMeters, HandComputedLevels) {
    // Overview columns read 0.5, 0.25 and 0.09 on the three recordings and 0.16 on the rendered
    // score, which the transport's sound render prepares beside them.
    pcm::RecordingSet set;
    set.original = clip(0.5f);
    set.keyboard = clip(0.25f);
    set.backing = clip(0.09f);
    MixerRig m(engine::Session(with_notes(true), std::move(set)));
    auto& t = *m.rig.transport;
    m.rig.score_level = 0.16f;
    // The rig's constructor has already reset the transport; this is done again after the fake's
    // score level was set, so that the render uses the new level.
    t.reset(m.session, project::Patch::Acoustic);
    m.vc.playhead = 0.05;
    // Before the render only the recordings have overviews.
    t.apply_command(cmd::Play{}, m.session);
    // The recordings bring their overviews with the session, but the score gets one only from the
    // render, so until then its meter stays at 0 even while playing.
    EXPECT_EQ(meter_value(m.vc, channel::score), 0.0f);
    EXPECT_NEAR(meter_value(m.vc, channel::keyboard), 0.5f, 1e-6);
    t.apply_command(cmd::Pause{}, m.session);
    m.rig.settle();
    ASSERT_NE(t.sources(), nullptr);
    // The score's overview is reached through the context, so the rendered sources have to be
    // handed over once they exist.
    m.vc.sources = t.sources();
    // Stopped: every meter is 0.
    for (std::uint8_t ch = 0; ch < 5; ++ch) EXPECT_EQ(meter_value(m.vc, ch), 0.0f);

    t.apply_command(cmd::Play{}, m.session);
    ASSERT_TRUE(t.playing());
    t.apply_mix_mode(MixMode::Original, true);  // both stems audible, the original and the score muted
    // With this gain the backing should read the root of 0.09 * 0.5 = 0.045, about 0.212.
    t.apply_command(cmd::SetChannelGain{0.5f, channel::backing}, m.session);
    struct Case {
        std::uint8_t channel;
        float expected;
    };
    for (const Case c : {Case{channel::original, 0.0f}, Case{channel::keyboard, 0.5f},
                         Case{channel::backing, std::sqrt(0.09f * 0.5f)}, Case{channel::score, 0.0f}}) {
        EXPECT_NEAR(meter_value(m.vc, c.channel), c.expected, 1e-6) << int(c.channel);
    }
    // The score alone: its meter follows the rendered score's overview, the others are 0.
    t.apply_mix_mode(MixMode::Score, true);
    EXPECT_NEAR(meter_value(m.vc, channel::score), 0.4f, 1e-6);
    EXPECT_EQ(meter_value(m.vc, channel::keyboard), 0.0f);
    // The gain acts before the root is taken: 0.16 * 0.25 = 0.04, which reads 0.2 and not a
    // quarter of 0.4.
    t.apply_command(cmd::SetChannelGain{0.25f, channel::score}, m.session);
    EXPECT_NEAR(meter_value(m.vc, channel::score), std::sqrt(0.16f * 0.25f), 1e-6);
    t.apply_mix_mode(MixMode::Original, true);
    // Solo on the backing silences the keyboard meter; muting the soloed channel silences it.
    t.apply_command(cmd::ToggleSolo{channel::backing}, m.session);
    EXPECT_EQ(meter_value(m.vc, channel::keyboard), 0.0f);
    // Still the root of 0.045: the gain of 0.5 set earlier has survived the preset changes, which
    // touch mutes but not this gain.
    EXPECT_NEAR(meter_value(m.vc, channel::backing), std::sqrt(0.045f), 1e-6);
    t.apply_command(cmd::ToggleMute{channel::backing}, m.session);
    EXPECT_EQ(meter_value(m.vc, channel::backing), 0.0f);
    // Past the clips' ends the columns are empty.
    t.apply_command(cmd::ToggleSolo{channel::backing}, m.session);
    t.apply_mix_mode(MixMode::Score, true);
    m.vc.playhead = 5.0;
    EXPECT_EQ(meter_value(m.vc, channel::keyboard), 0.0f);
    EXPECT_EQ(meter_value(m.vc, channel::score), 0.0f);
}

// In the panel: while the score plays its strip lights the meter segments of the rendered
// score's level (the square root of 0.25: the six lowest of twelve); stopped, none.
TEST(MixerMeters, ScoreStripLightsWhilePlaying) {
    MixerRig m(session_of({}, true));
    // Set before the reset and the render, which need it for the score's overview; the playhead at
    // 0.02 then lies inside the sound.
    m.rig.score_level = 0.25f;
    m.rig.transport->reset(m.session, project::Patch::Acoustic);
    m.rig.settle();
    m.vc.sources = m.rig.transport->sources();
    m.vc.playhead = 0.02;
    const gui::Color32 score_colour = gui::Color32::from_rgb(0x70, 0xA8, 0xE2);
    // The score is strip 2 whether or not there are stems. At the default size it reaches from 135
    // to 195.
    const float left = m.strip_left(2);
    const float right = left + strip_geometry(m.size.x - 14.0f, 0.0f).width;
    const auto lit = [&] {
        int n = 0;
        for (const gui::ClippedShape* s : m.h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            // A lit segment is told by its width of 3.4 px and the score's colour, and it must lie
            // fully inside this strip, so equal shapes elsewhere in the panel are not counted.
            if (std::abs(r.rect.width() - 3.4f) < 0.01f && r.fill == score_colour && r.rect.min.x > left &&
                r.rect.max.x < right)
                ++n;
        }
        return n;
    };
    m.frame();
    EXPECT_EQ(lit(), 0);
    m.rig.transport->apply_command(cmd::Play{}, m.session);
    m.frame();
    EXPECT_EQ(lit(), 6);
}

// With stems in the session the first strip is the keyboard, channel 1. Moving down lowers the
// gain, so each 10 px step has to send exactly one command with a smaller value, rounded to
// hundredths.
TEST(MixerHarness, FaderDragSendsRoundedGainsOnChannelOne) {
    MixerRig m(session_of({true, true, true}, true));
    m.frame();
    const float x = m.strip_left(0) + 12.0f;
    // The pointer rests on the fader for one frame before the press, so that the press meets a
    // fader already under the pointer.
    m.h.move_to({x, 130.0f});
    m.frame();
    m.h.press();
    m.frame();
    std::vector<float> gains;
    for (int i = 1; i <= 4; ++i) {
        m.h.move_to({x, 130.0f + 10.0f * static_cast<float>(i)});
        m.frame();
        const auto sent = m.pushed<cmd::SetChannelGain>();
        ASSERT_EQ(sent.size(), 1u) << "frame " << i;
        EXPECT_EQ(sent[0].channel, channel::keyboard);
        EXPECT_NEAR(sent[0].gain * 100.0f, std::round(sent[0].gain * 100.0f), 1e-3);
        if (!gains.empty()) {
            EXPECT_LT(sent[0].gain, gains.back());
        }
        gains.push_back(sent[0].gain);
        // Without this the transport would keep its old gain, and the next frame would draw the
        // fader from that instead of the value just sent.
        m.apply();
    }
    m.h.release();
    m.frame();
    // Letting go sends nothing further; the last value of the drag is already the final one.
    EXPECT_TRUE(m.pushed<cmd::SetChannelGain>().empty());
    EXPECT_FLOAT_EQ(m.rig.transport->state().gains[1], gains.back());
}

TEST(MixerHarness, SoloAndMuteTogglesOfOneStrip) {
    MixerRig m(session_of({true, false, false}, true));
    m.frame();
    // There are no stems here, so the first strip is the original and both commands below name
    // channel 0. The positions are taken once and reused, as a toggle changes its colour and not
    // its place.
    const std::vector<gui::RectShape> t = m.toggles();
    ASSERT_GE(t.size(), 2u);
    // The pointer makes one click a frame: the first strip's S, then its M; each shows lit on
    // the next frame (muting the soloed channel ends its solo).
    const vantle::Theme theme = vantle::theme::current_for_ctx(m.h.ctx());
    m.h.click(t[0].rect.center());
    m.frame();
    EXPECT_EQ(m.commands, (Commands{cmd::ToggleSolo{0}}));
    m.apply();
    m.frame();
    EXPECT_EQ(m.toggles()[0].fill, theme.warning);
    m.h.click(t[1].rect.center());
    m.frame();
    EXPECT_EQ(m.commands, (Commands{cmd::ToggleMute{0}}));
    m.apply();
    m.frame();
    // Muting sent only ToggleMute, yet the solo light goes out as well: the transport ends the
    // solo itself, and the panel only shows its state.
    EXPECT_NE(m.toggles()[0].fill, theme.warning);
    EXPECT_EQ(m.toggles()[1].fill, theme.danger);
}

TEST(MixerHarness, ClickMuteTogglesTheMetronomeAndMasterResets) {
    MixerRig m(session_of({true, false, false}, true));
    m.frame();
    // Toggles: S M (original), S M (backing), S M (score), M (click), 0 dB (master).
    std::vector<gui::RectShape> t = m.toggles();
    // Three strips with two buttons each, one button on the click strip and one on the master make
    // eight. The backing keeps its buttons although this session has no such recording. Index 6 is
    // thus the click's mute.
    ASSERT_EQ(t.size(), 8u);
    m.h.click(t[6].rect.center());
    m.frame();
    EXPECT_EQ(m.commands, (Commands{cmd::ToggleMetronome{}}));

    // A master at 1.01 shows the unity caption lit; at 1.02 it does not.
    const vantle::Theme theme = vantle::theme::current_for_ctx(m.h.ctx());
    // The caption allows a small distance from 1, which ends between these two values.
    for (const auto& [gain, lit] : std::map<float, bool>{{1.01f, true}, {1.02f, false}}) {
        m.rig.transport->apply_command(cmd::SetMasterGain{gain}, m.session);
        m.frame();
        EXPECT_EQ(m.toggles().back().fill == theme.accent, lit) << gain;
    }
    // A double click on the master's fader gives exactly 1.
    const float x = m.strip_left(4) + 12.0f;
    m.h.step(1.0);  // well after the last click, so this one is single
    // A single click on the track moves the fader there, and this point lies below unity. The gain
    // is applied, so the double click that follows has something to reset.
    m.h.click({x, 200.0f});
    m.frame();
    ASSERT_EQ(m.pushed<cmd::SetMasterGain>().size(), 1u);
    EXPECT_LT(m.pushed<cmd::SetMasterGain>()[0].gain, 1.0f);
    m.apply();
    // No time was stepped since the last click, so this one completes a double click. The last
    // command of the frame counts, since the click itself may send a gain before the reset.
    m.h.click({x, 200.0f});
    m.frame();
    const auto master = m.pushed<cmd::SetMasterGain>();
    ASSERT_FALSE(master.empty());
    EXPECT_EQ(master.back().gain, 1.0f);
}

TEST(MixerHarness, PresetClickShowsNewMutesNextFrame) {
    MixerRig m(session_of({true, true, true}, true));
    m.rig.transport->apply_mix_mode(MixMode::Original, true);
    m.frame();
    const vantle::Theme theme = vantle::theme::current_for_ctx(m.h.ctx());
    const auto muted = [&] {
        // Mute buttons of keyboard, backing and score: toggles 1, 3 and 5.
        const std::vector<gui::RectShape> t = m.toggles();
        // Solo and mute alternate from the left, so the odd indices are the mutes.
        return std::array<bool, 3>{t[1].fill == theme.danger, t[3].fill == theme.danger, t[5].fill == theme.danger};
    };
    // The original preset plays both stems and mutes the score. The score preset turns all three
    // around, which makes the change visible on each button.
    EXPECT_EQ(muted(), (std::array<bool, 3>{false, false, true}));
    const gui::AccessNode* score = m.h.find(gui::AccessRole::RadioButton, product_text(Language::English, "mixer.score"));
    ASSERT_NE(score, nullptr);
    m.h.click(score->rect.center());
    m.frame();
    // The click only produces the command; the buttons change once it has been applied and another
    // frame is drawn.
    EXPECT_EQ(m.commands, (Commands{cmd::SetMixMode{MixMode::Score}}));
    m.apply();
    m.frame();
    EXPECT_EQ(muted(), (std::array<bool, 3>{true, true, false}));
    EXPECT_EQ(selected_preset(m.vc), std::optional<std::size_t>(4));
}

TEST(MixerTransport, GainChangesReachThePlayerOncePerFrameWithoutNaN) {
    MixerRig m(session_of({true, false, false}, true));
    m.rig.transport->apply_command(cmd::Play{}, m.session);
    m.rig.settle();
    m.rig.settle();
    ASSERT_TRUE(m.rig.transport->has_live_player());
    // The script records each state handed to the fake player. Its mutex has to be held for every
    // look at the list.
    const std::shared_ptr<test::PlayerScript> script = m.rig.last_script();
    m.frame();
    const float x = m.strip_left(0) + 12.0f;
    m.h.move_to({x, 120.0f});
    m.frame();
    m.h.press();
    m.frame();
    std::size_t gains_sent = 0;
    // The pointer goes from 120 to 197 in steps of 7 px. The first step does not move it and may
    // send nothing, so at least 10 gains are expected from the 12 frames.
    for (int i = 0; i < 12; ++i) {
        m.h.move_to({x, 120.0f + 7.0f * static_cast<float>(i)});
        m.frame();
        std::size_t before;
        {
            // The lock ends with this block, before apply(), which may itself reach the script and
            // would then wait on the mutex for ever.
            std::lock_guard lock(script->mutex);
            before = script->applied.size();
        }
        gains_sent += m.pushed<cmd::SetChannelGain>().size();
        m.apply();
        std::lock_guard lock(script->mutex);
        // However many commands a frame held, the player may be given at most one new state for
        // it.
        EXPECT_LE(script->applied.size() - before, 1u) << "frame " << i;
    }
    m.h.release();
    m.frame();
    EXPECT_GE(gains_sent, 10u);
    std::lock_guard lock(script->mutex);
    for (const device::TransportState& s : script->applied) {
        for (const float g : s.gains) EXPECT_TRUE(std::isfinite(g));
        EXPECT_TRUE(std::isfinite(s.master_gain));
    }
}

}  // namespace
}  // namespace velmora::app::mixer
