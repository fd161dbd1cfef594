#include <cstring>

#include <gtest/gtest.h>

#include "src/sdl_input.hpp"

namespace velmora::window {
namespace {

gui::RawInput translated(const SDL_Event& e) {
    gui::RawInput input;
    translate_event(e, 1.0f, input);
    return input;
}

TEST(SdlInput, KeysTextPreeditWheelAndDrops) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_z;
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
    EXPECT_EQ(key_of(SDLK_LSHIFT), gui::Key::None);

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "\xc3\xa9");
    EXPECT_EQ(std::get<gui::TextEvent>(translated(text).events.at(0)).text, "\xc3\xa9");

    SDL_Event edit{};
    edit.type = SDL_TEXTEDITING;
    std::strcpy(edit.edit.text, "\xe3\x81\x8b");
    const auto ime = std::get<gui::ImeEvent>(translated(edit).events.at(0));
    EXPECT_EQ(ime.kind, gui::ImeEvent::Kind::Preedit);
    EXPECT_EQ(ime.text, "\xe3\x81\x8b");

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 0.25f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    const auto w = std::get<gui::WheelEvent>(translated(wheel).events.at(0));
    EXPECT_EQ(w.delta.y, 0.25f);

    char uri[] = "file:///tmp/a%20b.wav";
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = uri;
    EXPECT_EQ(std::get<gui::DroppedFileEvent>(translated(drop).events.at(0)).path, "/tmp/a b.wav");
    char remote[] = "https://example.com/x.wav";
    drop.drop.file = remote;
    EXPECT_TRUE(translated(drop).events.empty());
}

TEST(SdlInput, CursorsFallBackToTheHand) {
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Grab), SDL_SYSTEM_CURSOR_HAND);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Grabbing), SDL_SYSTEM_CURSOR_HAND);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Crosshair), SDL_SYSTEM_CURSOR_CROSSHAIR);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::ResizeNorthEast), SDL_SYSTEM_CURSOR_SIZENESW);
    EXPECT_EQ(system_cursor_of(gui::CursorIcon::Help), SDL_SYSTEM_CURSOR_ARROW);
}

}  // namespace
}  // namespace velmora::window
