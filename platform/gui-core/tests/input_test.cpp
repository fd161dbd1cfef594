/*
 * Checks how raw input events become shortcuts, pointer state, and wheel, zoom and time values.
 * Harness calls queue events and step() moves the clock; the next frame() delivers the queue, and
 * the closure reads the result through the context. Within a frame, widgets share one event list,
 * so what an earlier widget consumes is gone for later ones. Held keys and the pointer-motion
 * answer do not depend on consumption. Presses, drops and wheel movement belong to a single frame,
 * while button and window state carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"

namespace velmora::gui {
namespace {

using testing::Harness;

constexpr Modifiers kNone{};
constexpr Modifiers kCtrl{.ctrl = true};
constexpr Modifiers kCommand{.command = true};
constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kCtrlShift{.ctrl = true, .shift = true};
// Designated initialisers must follow the order in which the members are declared, so alt stands
// before ctrl here despite the constant's name.
constexpr Modifiers kCtrlAlt{.alt = true, .ctrl = true};
constexpr Modifiers kAltShift{.alt = true, .shift = true};

TEST(Shortcuts, LogicalRule) {
    struct Case {
        Modifiers held;
        Modifiers pattern;
        bool logical;
        bool exact;
    };
    // The logical rule treats the modifiers differently. Shift and Alt are needed when the pattern
    // lists them and ignored otherwise; Ctrl has to agree both ways. Ctrl+Alt held against a plain
    // Alt pattern therefore fails: Alt is satisfied, but the unlisted Ctrl rules it out. The exact
    // rule refuses any extra modifier, though the command key still stands for Ctrl.
    const Case cases[] = {
        {kNone, kNone, true, true},
        {kShift, kNone, true, false},       // Shift ignored when not listed
        {kAlt, kNone, true, false},         // Alt likewise
        {kCtrl, kNone, false, false},       // Ctrl is exact
        {kNone, kCtrl, false, false},
        {kCtrl, kCtrl, true, true},
        {kCommand, kCtrl, true, true},      // the command key stands for Ctrl
        {kCtrlShift, kCtrl, true, false},   // Ctrl+Z also fires for Ctrl+Shift+Z
        {kCtrl, kCtrlShift, false, false},  // Shift required when listed
        {kCtrlShift, kCtrlShift, true, true},
        {kCtrlAlt, kCtrlShift, false, false},
        {kShift, kAlt, false, false},       // Alt required when listed
        {kAltShift, kAlt, true, false},
        {kAltShift, kShift, true, false},
        {kCtrlAlt, kAlt, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches_logically(c.held, c.pattern), c.logical)
            << format_modifiers(c.held) << " against " << format_modifiers(c.pattern);
        EXPECT_EQ(matches_exactly(c.held, c.pattern), c.exact)
            << format_modifiers(c.held) << " against " << format_modifiers(c.pattern);
    }
}

TEST(Shortcuts, NamesAndFormatting) {
    struct Case {
        KeyboardShortcut shortcut;
        const char* text;
        const char* symbol_or_name;
    };
    // The text form puts modifiers in the fixed order Ctrl, Alt, Shift, prints the command key as
    // Ctrl and spells keys by name. The symbol is a separate lookup that falls back to the name,
    // as for Escape.
    const Case cases[] = {
        {{kCtrlShift, Key::Z}, "Ctrl+Shift+Z", "Z"},
        {{kCtrl, Key::ArrowUp}, "Ctrl+ArrowUp", "↑"},
        {{kNone, Key::Escape}, "Escape", "Escape"},
        {{Modifiers{.alt = true, .ctrl = true, .shift = true}, Key::F5}, "Ctrl+Alt+Shift+F5", "F5"},
        {{kCommand, Key::Num0}, "Ctrl+0", "0"},
        {{kAlt, Key::Minus}, "Alt+Minus", "-"},
        {{kNone, Key::Plus}, "Plus", "+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_shortcut(c.shortcut), c.text);
        EXPECT_EQ(key_symbol_or_name(c.shortcut.key), c.symbol_or_name);
        EXPECT_EQ(key_from_name(key_name(c.shortcut.key)), c.shortcut.key);
    }
    // Walks the enum by number up to Count, so a key added before Count is covered without
    // touching the test. If two keys shared a name, the lookup could give back just one of them
    // and the other would fail here.
    for (int k = 1; k < static_cast<int>(Key::Count); ++k)
        EXPECT_EQ(key_from_name(key_name(static_cast<Key>(k))), static_cast<Key>(k)) << "every name is unique";
    EXPECT_EQ(key_from_name(""), Key::None);
    EXPECT_EQ(key_from_name("Hyper"), Key::None);
    EXPECT_EQ(format_modifiers(kNone), "");
}

TEST(Input, ConsumedKeyIsInvisibleToLaterWidgets) {
    Harness h;
    std::vector<std::string> log;
    // key() queues a press and a release, key_press() a press alone. That makes six events: four
    // presses, and one release each for Enter and Escape.
    h.key(Key::Enter).key_press(Key::Enter, kShift).key_press(Key::Enter, kCtrl).key(Key::Escape);
    h.frame([&](Context& ctx) {
        // The plain consume takes two presses, Enter and Shift+Enter, and leaves Ctrl+Enter for
        // the later call. key_pressed() merely looks, so once the two releases are removed the
        // Escape press is the one event left.
        InputState& in = ctx.input();
        // First widget: a plain Enter; Shift does not matter, Ctrl does.
        log.push_back("first " + std::to_string(in.consume_key(kNone, Key::Enter)));
        // Second widget: sees only what is left.
        log.push_back("second " + std::to_string(in.count_presses(Key::Enter, kNone)));
        log.push_back("ctrl " + std::to_string(in.consume_key(kCtrl, Key::Enter)));
        log.push_back("again " + std::to_string(in.consume_key(kCtrl, Key::Enter)));
        log.push_back("escape " + std::to_string(in.key_pressed(Key::Escape)));
        const std::size_t releases = in.consume_if([](const Event& e) {
            const auto* k = std::get_if<KeyEvent>(&e);
            return k != nullptr && !k->pressed;
        });
        log.push_back("releases " + std::to_string(releases));
        log.push_back("left " + std::to_string(in.events().size()));
    });
    EXPECT_EQ(log, (std::vector<std::string>{"first 2", "second 0", "ctrl 1", "again 0", "escape 1", "releases 2",
                                             "left 1"}));
}

TEST(Input, ExactRuleAndRepeats) {
    Harness h;
    h.key_press(Key::Z, kCtrlShift).key_press(Key::Z, kCtrl, true);
    h.frame([](Context& ctx) {
        InputState& in = ctx.input();
        // By the logical rule Ctrl+Z also matches the Ctrl+Shift+Z press, which gives 2. A widget
        // that handles both therefore has to consume the Shift variant first, as done below, or
        // plain Ctrl+Z would swallow it.
        EXPECT_EQ(in.count_presses(Key::Z, kCtrl), 2u);
        EXPECT_EQ(in.count_presses(Key::Z, kCtrl, ModifierRule::Exact), 1u);
        EXPECT_TRUE(in.consume_shortcut({kCtrlShift, Key::Z}));
        EXPECT_EQ(in.consume_key(kCtrl, Key::Z, ModifierRule::Exact), 1u) << "the repeat counts as a press";
        // Consuming presses does not release the key: no release event arrived, so it still counts
        // as held.
        EXPECT_TRUE(in.key_down(Key::Z));
    });
}

TEST(Input, AllEventsPointerMotion) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> script;
        bool expected;
    };
    // A frame without events counts as pure motion, since nothing contradicts it. The pointer
    // leaving the window does not.
    const Case cases[] = {
        {"empty", [](Harness&) {}, true},
        {"move only", [](Harness& h) { h.move_to({1, 1}).move_to({2, 3}); }, true},
        {"move and click", [](Harness& h) { h.move_to({1, 1}).click({2, 2}); }, false},
        {"wheel", [](Harness& h) { h.wheel({0, 1}); }, false},
        {"pointer gone", [](Harness& h) { h.pointer_gone(); }, false},
    };
    for (const Case& c : cases) {
        Harness h;
        c.script(h);
        bool seen = false;
        h.frame([&](Context& ctx) {
            // Consumption does not change the answer.
            ctx.input().consume_if([](const Event&) { return true; });
            seen = ctx.input().all_events_pointer_motion();
        });
        EXPECT_EQ(seen, c.expected) << c.what;
    }
}

TEST(Input, PointerPressClickAndDoubleClick) {
    Harness h;
    PointerState p;
    // Copies the state out of the frame, so the checks can run after frame() has returned.
    const auto grab = [&](Context& ctx) { p = ctx.pointer(); };

    h.move_to({10, 10}).press().frame(grab);
    EXPECT_TRUE(p.primary_down());
    EXPECT_TRUE(p.was_pressed(PointerButton::Primary));
    EXPECT_EQ(p.press_origin, (Vec2{10, 10}));

    h.move_to({13, 12}).frame(grab);
    EXPECT_FALSE(p.was_pressed(PointerButton::Primary)) << "a press is seen in one frame";
    EXPECT_EQ(p.delta, (Vec2{3, 2}));
    EXPECT_EQ(p.press_origin, (Vec2{10, 10}));
    EXPECT_EQ(p.latest_position, (Vec2{13, 12}));

    h.release().frame(grab);
    EXPECT_TRUE(p.primary_clicked()) << "moved less than the click distance";
    EXPECT_EQ(p.press_origin, (Vec2{10, 10})) << "the origin stays for the releasing frame";
    // The press origin outlives the release by that one frame, so a widget can still see where the
    // click began; one more empty frame clears it.
    h.frame(grab);
    EXPECT_FALSE(p.press_origin.has_value());

    // A drag is no click.
    h.press().move_to({40, 12}).release().frame(grab);
    // The pointer went from x = 13 to x = 40 while pressed. The release is reported, but 27 points
    // is too far for a click.
    EXPECT_TRUE(p.was_released(PointerButton::Primary));
    EXPECT_FALSE(p.primary_clicked());

    // Two clicks close in time make a double click on the second press.
    h.step(1.0).click({5, 5}).frame(grab);
    EXPECT_FALSE(p.was_double_clicked(PointerButton::Primary));
    h.step(0.1).click({5, 5}).frame(grab);
    EXPECT_TRUE(p.was_double_clicked(PointerButton::Primary));
    h.step(1.0).click({5, 5}).frame(grab);
    EXPECT_FALSE(p.was_double_clicked(PointerButton::Primary));

    // The events carry their own time: a slow frame between two quick clicks does not split
    // them, and a press held long inside one slow frame is no click.
    const auto button = [&](bool pressed, double age_s) {
        // The last field says how many seconds before the frame's time the event happened, so one
        // slow frame can hold events from different moments.
        h.event(PointerButtonEvent{{5, 5}, PointerButton::Primary, pressed, {}, age_s});
    };
    h.step(1.0);
    button(true, 0.0);
    button(false, 0.0);
    h.frame(grab);
    // If the first click is at time T, this frame is at T + 0.6. A press aged 0.5 s happened at T
    // + 0.1 and its release, aged 0.45 s, at T + 0.15. Judged by frame times the clicks would be
    // 0.6 s apart; by event times it is 0.1 s.
    h.step(0.6);
    button(true, 0.5);
    button(false, 0.45);
    h.frame(grab);
    EXPECT_TRUE(p.was_double_clicked(PointerButton::Primary)) << "0.1 s apart, seen 0.6 s apart";
    EXPECT_TRUE(p.primary_clicked());
    h.step(1.0);
    button(true, 0.9);
    button(false, 0.0);
    h.frame(grab);
    EXPECT_FALSE(p.primary_clicked()) << "held 0.9 s within one frame";
    EXPECT_FALSE(p.was_double_clicked(PointerButton::Primary));

    // A long press is no click.
    h.press().frame(grab);
    h.step(2.0).release().frame(grab);
    EXPECT_FALSE(p.primary_clicked());

    // The move to (100, 100) follows the release within the same frame. A context menu placed by
    // latest_position would open there instead of at the click.
    h.click({1, 1}, PointerButton::Secondary).move_to({100, 100}).frame(grab);
    EXPECT_TRUE(p.secondary_clicked());
    EXPECT_EQ(p.interact_position, (Vec2{1, 1})) << "the interaction is where the button went up";
    h.pointer_gone().frame(grab);
    EXPECT_FALSE(p.latest_position.has_value());
}

TEST(Input, TextWheelZoomDropsAndWindow) {
    Harness h;
    h.type("é").ime_preedit("に").ime_commit("日本").paste("clip").wheel({0, 2}, WheelUnit::Line)
        .wheel({0, 5}, WheelUnit::Point).wheel({1, 0}, WheelUnit::Page).zoom(1.5f).zoom(2.0f)
        .drop_file("/tmp/a.mid").drop_file("/tmp/b.wav").pixels_per_point(2.0f)
        .viewport(ViewportInfo{.content_rect = Rect{{0, 0}, {800, 600}}, .maximized = true});
    h.frame([](Context& ctx) {
        const InputState& in = ctx.input();
        // Wheel units are converted to points and summed: two lines at 40 plus 5 points give 85
        // vertically, and one page gives 400 horizontally. Zoom steps multiply instead, 1.5 × 2 =
        // 3.
        EXPECT_EQ(in.wheel_delta(), (Vec2{400, 85}));
        EXPECT_FLOAT_EQ(in.zoom_delta(), 3.0f);
        EXPECT_EQ(in.dropped_files(), (std::vector<std::string>{"/tmp/a.mid", "/tmp/b.wav"}));
        EXPECT_FLOAT_EQ(in.pixels_per_point(), 2.0f);
        // One text, two IME, one paste, three wheel, two zoom and two drop events make 11. The
        // pixel scale and the viewport report are frame state and do not enter the list.
        ASSERT_EQ(in.events().size(), 11u);
        EXPECT_EQ(std::get<TextEvent>(in.events()[0]).text, "é");
        EXPECT_EQ(std::get<ImeEvent>(in.events()[1]).kind, ImeEvent::Kind::Preedit);
        EXPECT_EQ(std::get<ImeEvent>(in.events()[2]).text, "日本");
        EXPECT_EQ(ctx.viewport().content_rect, (Rect{{0, 0}, {800, 600}}));
        EXPECT_EQ(ctx.viewport().maximized, true);
        EXPECT_FALSE(ctx.viewport().fullscreen.has_value()) << "not reported yet";
    });
    h.hover_files({"/tmp/c.mid"}).window_focus(false).frame([](Context& ctx) {
        EXPECT_EQ(ctx.input().hovered_files(), (std::vector<std::string>{"/tmp/c.mid"}));
        EXPECT_FALSE(ctx.input().window_focused());
        EXPECT_TRUE(ctx.input().dropped_files().empty());
    });
}

TEST(Input, TimeFromTheClock) {
    Harness h;
    std::vector<std::pair<double, float>> times;
    std::vector<std::uint64_t> numbers;
    const auto ui = [&](Context& ctx) {
        times.emplace_back(ctx.time(), ctx.dt());
        numbers.push_back(ctx.frame_number());
    };
    h.frame(ui);
    h.step(0.25).frame(ui);
    h.step(1e9).frame(ui);
    ASSERT_EQ(times.size(), 3u);
    // The first frame has no predecessor to measure from, so its dt is 0.
    EXPECT_EQ(times[0].second, 0.0f);
    EXPECT_DOUBLE_EQ(times[1].first - times[0].first, 0.25);
    EXPECT_FLOAT_EQ(times[1].second, 0.25f);
    // Near 1e9 a 32-bit float can step only in units of 64 seconds, so the earlier 0.25 s would be
    // lost if time were kept in one.
    EXPECT_DOUBLE_EQ(times[2].first, times[1].first + 1e9) << "seconds are 64-bit";
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace velmora::gui
