#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/gui/context.hpp"
#include "velmora/gui/painter.hpp"

namespace velmora::gui::testing {

// A clock the test moves by hand; thread-safe like the real one.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start_s = 1000.0) : now_s_(start_s) {}
    double now_seconds() const override { return now_s_.load(); }
    void advance(double seconds) { now_s_.store(now_s_.load() + seconds); }
    void set(double now_s) { now_s_.store(now_s); }

private:
    std::atomic<double> now_s_;
};

// Records what the context hands to the shell.
class RecordingSinks final : public PlatformSinks {
public:
    void set_clipboard_text(std::string_view text) override {
        clipboard_writes.emplace_back(text);
        clipboard = std::string(text);
    }
    std::optional<std::string> clipboard_text() override { return clipboard; }
    void open_url(std::string_view url) override { opened_urls.emplace_back(url); }
    void set_cursor_icon(CursorIcon icon) override { cursors.push_back(icon); }

    std::vector<std::string> clipboard_writes;
    std::optional<std::string> clipboard;
    std::vector<std::string> opened_urls;
    std::vector<CursorIcon> cursors;
};

class FakeStorage final : public Storage {
public:
    std::optional<std::string> get_string(std::string_view key) const override {
        const auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void set_string(std::string_view key, std::string_view value) override { values[std::string(key)] = value; }

    std::map<std::string, std::string> values;
};

// Scripted frames over a real context with a fake clock and recording sinks. Script calls
// queue input for the next frame; `frame` runs it. Between frames the clock moves by
// `frame_step_s` unless the script moved it itself.
class Harness {
public:
    explicit Harness(ContextOptions options = {});

    Context& ctx() { return ctx_; }
    FakeClock& clock() { return *clock_; }
    RecordingSinks& sinks() { return sinks_; }
    FakeStorage& storage() { return storage_; }
    double frame_step_s = 1.0 / 60.0;

    // Pointer.
    Harness& move_to(Vec2 position);
    Harness& press(PointerButton button = PointerButton::Primary);
    Harness& release(PointerButton button = PointerButton::Primary);
    // Move, press and release at one spot.
    Harness& click(Vec2 position, PointerButton button = PointerButton::Primary);
    Harness& pointer_gone();
    Harness& wheel(Vec2 delta, WheelUnit unit = WheelUnit::Line);
    Harness& zoom(float factor);
    // Keyboard; keys take the held modifiers unless given their own.
    Harness& hold(Modifiers modifiers);
    Harness& key_press(Key key, std::optional<Modifiers> modifiers = std::nullopt, bool repeat = false);
    Harness& key_release(Key key, std::optional<Modifiers> modifiers = std::nullopt);
    Harness& key(Key key, std::optional<Modifiers> modifiers = std::nullopt);
    Harness& type(std::string_view text);
    Harness& ime_preedit(std::string_view text);
    Harness& ime_commit(std::string_view text);
    Harness& paste(std::string_view text);
    // Files.
    Harness& hover_files(std::vector<std::string> paths);
    Harness& drop_file(std::string_view path);
    // Window.
    Harness& window_focus(bool focused);
    Harness& viewport(const ViewportInfo& info);
    Harness& pixels_per_point(float ppp);
    Harness& event(Event e);
    // Time.
    Harness& step(double seconds);

    const FrameOutput& frame(const Context::Ui& ui);
    // Runs `count` frames with no new input after the first.
    const FrameOutput& frames(std::size_t count, const Context::Ui& ui);

    // Queries on the presented pass.
    const AccessTree& tree() const { return ctx_.accessibility(); }
    const AccessNode* find(std::string_view label) const { return tree().find_label(label); }
    const AccessNode* find(AccessRole role, std::string_view label) const { return tree().find(role, label); }

    // Shapes the presented pass recorded on the layers of paint order `order`, in paint
    // order; only those of `kind` when given.
    std::vector<const ClippedShape*> shapes_on(std::uint32_t order, std::optional<ShapeKind> kind = std::nullopt);

    // Assertions.
    ::testing::AssertionResult has_shape_on(std::uint32_t order, ShapeKind kind);
    ::testing::AssertionResult no_shape_on(std::uint32_t order);
    ::testing::AssertionResult has_node(AccessRole role, std::string_view label) const;
    ::testing::AssertionResult discarded_with(std::string_view reason) const;
    ::testing::AssertionResult no_discard() const;
    template <class T>
    ::testing::AssertionResult memory_is(WidgetId id, const T& expected) const {
        const std::optional<T> got = ctx_.memory().get<T>(id);
        if (!got) return ::testing::AssertionFailure() << "no entry of that type under the id";
        if (!(*got == expected)) return ::testing::AssertionFailure() << "the entry differs from the expected value";
        return ::testing::AssertionSuccess();
    }
    template <class T>
    ::testing::AssertionResult memory_absent(WidgetId id) const {
        if (ctx_.memory().contains<T>(id)) return ::testing::AssertionFailure() << "an entry of that type is present";
        return ::testing::AssertionSuccess();
    }

private:
    std::shared_ptr<FakeClock> clock_;
    Context ctx_;
    RecordingSinks sinks_;
    FakeStorage storage_;
    RawInput pending_;
    Modifiers held_;
    Vec2 pointer_;
    bool time_moved_ = false;
    std::uint64_t frames_run_ = 0;

    static ContextOptions with_clock(ContextOptions options, std::shared_ptr<FakeClock> clock);
};

}  // namespace velmora::gui::testing
