/*
 * Feeds hand-built SDL events to the input translation and compares the GUI events that come out,
 * then checks the clock that dates X server events. Single events go through a helper with a new
 * composition state, while input-method sequences share one state, since the meaning of an event
 * there depends on those before it. The clock cases are also sequences, because each reading can
 * change the offset used by the next.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/sdl_input.hpp"

namespace velmora::window {
namespace {

// Starts from an empty ImeComposition on each call, so nothing carries over from one event to the
// next. Sequences that depend on earlier events need ime_run instead.
gui::RawInput translated(const SDL_Event& e) {
    gui::RawInput input;
    ImeComposition ime;
    translate_event(e, 1.0f, ime, input);
    return input;
}

TEST(SdlInput, KeysTextWheelAndDrops) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_z;
    // Left Ctrl alone must set both ctrl and command in the translated modifiers.
    key.key.keysym.mod = KMOD_LCTRL | KMOD_LSHIFT;
    key.key.repeat = 1;
    auto in = translated(key);
    ASSERT_EQ(in.events.size(), 1u);
    const auto& k = std::get<gui::KeyEvent>(in.events[0]);
    EXPECT_EQ(k.key, gui::Key::Z);
    EXPECT_TRUE(k.pressed && k.repeat && k.modifiers.ctrl && k.modifiers.command && k.modifiers.shift);

    EXPECT_EQ(key_of(SDLK_KP_ENTER), gui::Key::Enter);
    EXPECT_EQ(key_of(SDLK_F24), gui::Key::F24);
    EXPECT_EQ(key_of(SDLK_7), gui::Key::Num7);
    // A modifier key pressed by itself has no key of its own; it shows up only in the modifiers of
    // other keys.
    EXPECT_EQ(key_of(SDLK_LSHIFT), gui::Key::None);

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "\xc3\xa9");
    EXPECT_EQ(std::get<gui::TextEvent>(translated(text).events.at(0)).text, "\xc3\xa9");

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 0.25f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    const auto w = std::get<gui::WheelEvent>(translated(wheel).events.at(0));
    EXPECT_EQ(w.delta.y, 0.25f);

    // SDL's drop.file is a plain char*, so the URI sits in a writable local array. SDL did not
    // allocate it, so the translation must not free it.
    char uri[] = "file:///tmp/a%20b.wav";
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = uri;
    EXPECT_EQ(std::get<gui::DroppedFileEvent>(translated(drop).events.at(0)).path, "/tmp/a b.wav");
    char remote[] = "https://example.com/x.wav";
    drop.drop.file = remote;
    // A drop that is not a local file produces no event at all, rather than one with an empty
    // path.
    EXPECT_TRUE(translated(drop).events.empty());
}

SDL_Event editing(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    // The event is zeroed and the copy stops one byte short of the buffer, so the text stays
    // terminated; longer text would be cut.
    std::strncpy(e.edit.text, text, sizeof e.edit.text - 1);
    return e;
}
SDL_Event typed(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}
SDL_Event focus_lost() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    return e;
}

// The events of a run of SDL events as short texts: "enabled", "preedit:x", "commit:x",
// "disabled", "text:x", "focus".
std::vector<std::string> ime_run(const std::vector<SDL_Event>& events) {
    // One composition state and one input serve the whole run, so a commit or a lost focus is
    // judged by the edits before it.
    gui::RawInput input;
    ImeComposition ime;
    for (const SDL_Event& e : events) translate_event(e, 1.0f, ime, input);
    std::vector<std::string> out;
    for (const gui::Event& e : input.events) {
        if (const auto* i = std::get_if<gui::ImeEvent>(&e)) {
            // Indexed by the numeric value of the event's kind, so the order must match the
            // enumerators of ImeEvent. The text is appended for each kind, which means "enabled"
            // and "disabled" match only if theirs is empty.
            static const char* const kNames[] = {"enabled", "preedit:", "commit:", "disabled"};
            out.push_back(kNames[static_cast<int>(i->kind)] + i->text);
        } else if (const auto* t = std::get_if<gui::TextEvent>(&e)) {
            out.push_back("text:" + t->text);
        } else {
            // Catches whatever is neither IME nor text, so an unexpected event of another type
            // would also read as "focus".
            out.emplace_back("focus");
        }
    }
    return out;
}

TEST(SdlInput, PreeditCommitAndTypedText) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<SDL_Event> events;
        V expected;
    };
    // A commit ends the composition without "disabled", and the empty edit that follows it adds
    // nothing. Cancelling instead gives an empty pre-edit and then "disabled". Losing focus closes
    // the composition before the focus event is reported, so the "b" typed afterwards is plain
    // text and not a commit.
    const Case cases[] = {
        {"typed text", {typed("\xc3\xa9")}, V{"text:\xc3\xa9"}},
        {"composed and committed, then typed",
         {editing("\xe3\x81\x8b"), editing("\xe3\x81\x8b\xe3\x81\xaa"), typed("\xe4\xbb\xae\xe5\x90\x8d"),
          editing(""), typed("a")},
         V{"enabled", "preedit:\xe3\x81\x8b", "preedit:\xe3\x81\x8b\xe3\x81\xaa", "commit:\xe4\xbb\xae\xe5\x90\x8d",
           "text:a"}},
        {"composition cancelled", {editing("x"), editing("")}, V{"enabled", "preedit:x", "preedit:", "disabled"}},
        {"an empty pre-edit outside a composition", {editing("")}, V{}},
        {"focus lost while composing", {editing("x"), focus_lost(), typed("b")},
         V{"enabled", "preedit:x", "disabled", "focus", "text:b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ime_run(c.events), c.expected) << c.what;

    // Pre-edits longer than SDL's short event arrive whole.
    std::string long_text;
    // Twenty characters of three bytes make 60 bytes, more than the 32-byte text array of SDL's
    // ordinary editing event.
    for (int i = 0; i < 20; ++i) long_text += "\xe3\x81\x82";
    SDL_Event ext{};
    ext.type = SDL_TEXTEDITING_EXT;
    // The event only points into long_text, and copying the event copies just the pointer, so the
    // string must outlive the run.
    ext.editExt.text = long_text.data();
    EXPECT_EQ(ime_run({ext}), (V{"enabled", "preedit:" + long_text}));
}

TEST(SdlInput, CursorsFallBackToTheHand) {
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Grab), SDL_SYSTEM_CURSOR_HAND);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Grabbing), SDL_SYSTEM_CURSOR_HAND);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Crosshair), SDL_SYSTEM_CURSOR_CROSSHAIR);
    // SDL has one cursor per diagonal, so the north-east corner uses the one shared with
    // south-west.
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::ResizeNorthEast), SDL_SYSTEM_CURSOR_SIZENESW);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Help), SDL_SYSTEM_CURSOR_ARROW);
}

// A press and its release read a slow frame apart keep the server's 100 ms between them;
// the clocks' offset is the smallest gap seen, across both counters' wrap.
TEST(ServerEventClock, EventTimesFollowTheServerAcrossSlowReadsAndWraps) {
    // A server stamp, the SDL tick count when the event was read and the tick count when its age
    // is asked for; age_s is the expected age in seconds.
    struct Step {
        std::uint32_t server_ms;
        std::uint32_t read_ticks;
        std::uint32_t now_ticks;
        double age_s;
    };
    // The offset is read ticks minus server time. In the third case it falls from 230 - 5000 =
    // -4770 to 1210 - 6000 = -4790, so server time 6100 is tick 1310 and its age at 2500 is 1190
    // ms. In the server wrap, 0xFFFFFFF0 to 0x50 is 96 ms, which puts the event at tick 196 and
    // gives 1400 - 196 = 1204 ms.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a first event: its read stamp",
         {{5000, 200, 250, 0.05}}},
        {"a release read 1.5 s after the press, 100 ms after it on the server",
         {{5000, 200, 200, 0.0}, {5100, 1700, 1700, 1.4}}},
        {"a faster read lowers the offset",
         {{5000, 230, 230, 0.0}, {6000, 1210, 1210, 0.0}, {6100, 2500, 2500, 1.19}}},
        {"the server's counter wraps",
         {{0xFFFFFFF0u, 100, 100, 0.0}, {0x00000050u, 1400, 1400, 1.204}}},
        {"SDL's ticks wrap",
         {{9000, 0xFFFFFF00u, 0xFFFFFF00u, 0.0}, {9100, 0x00000400u, 0x00000400u, 1.18}}},
        {"a server clock restarted far back becomes the new offset",
         {{900000, 500, 500, 0.0}, {40, 20000, 20100, 0.1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock for each case, as the offset learned in one would distort the next.
        ServerEventClock clock;
        for (const Step& s : c.steps) EXPECT_NEAR(clock.age_s(s.server_ms, s.read_ticks, s.now_ticks), s.age_s, 1e-9);
    }
}

}  // namespace
}  // namespace velmora::window
