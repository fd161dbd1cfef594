// The waveform preview's ruler steps and labels, and its keyboard seeking.

#include "velmora/gui/context.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/gui/ui.hpp"
#include "velmora/waveform_preview/preview.hpp"
#include "velmora/waveform_preview/ruler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace gui = velmora::gui;
namespace wp = velmora::waveform_preview;
using velmora::waveform_preview::WaveformPreview;
using velmora::kit::i18n::Language;

// Checks the ruler's step and label functions with tables of inputs and expected values, then
// keyboard seeking through frames of a test harness. The seeking test keeps one callable across
// frames: a case sets its playhead and queues a key, and the next frame allocates the area again
// and stores what the seek function returned. The focus gained from a click has to last through
// the table, since a key pressed without it gives no result.
constexpr std::uint64_t kHour = 3'600'000;

TEST(WaveformRuler, StepByZoomAndLabels) {
    struct StepCase {
        std::uint64_t span_ms;
        float width;
        std::uint64_t step;
    };
    // The noted targets are the time that 75 px cover, at most the whole span: 10,000 * 75 / 600 =
    // 1250 ms, which goes up to the 2 s step. For 6 h over 50 px that would be 9 h, so the span
    // itself is the step.
    const StepCase steps[] = {
        {10'000, 600, 2'000},     // target 1250 ms
        {1'500, 600, 200},        // target 187.5 ms
        {100, 750, 50},           // below the table's first entry
        {6 * kHour, 100, 5 * kHour},  // target 4.5 h
        {6 * kHour, 50, 6 * kHour},   // target 6 h, beyond the table
        {20 * kHour, 10, 20 * kHour},
    };
    for (const StepCase& c : steps) {
        EXPECT_EQ(wp::ruler_step_ms(1'000, 1'000 + c.span_ms, 0.0f, c.width), c.step) << c.span_ms << " " << c.width;
    }

    struct LabelCase {
        std::uint64_t ms;
        std::uint64_t step;
        Language language;
        const char* text;
    };
    // A step below one second adds hundredths, after a comma in German and Russian; the hours
    // appear once the time reaches one. 754,050 ms is 12 min, 34 s and 50 ms, hence "12:34,05".
    const LabelCase labels[] = {
        {0, 2'000, Language::English, "0:00"},
        {2'000, 2'000, Language::English, "0:02"},
        {200, 200, Language::English, "0:00.20"},
        {200, 200, Language::German, "0:00,20"},
        {200, 200, Language::Japanese, "0:00.20"},
        {754'050, 50, Language::Russian, "12:34,05"},
        {kHour + 123'000, 1'000, Language::English, "1:02:03"},
        {6 * kHour, 6 * kHour, Language::English, "6:00:00"},
    };
    for (const LabelCase& c : labels) {
        EXPECT_EQ(wp::ruler_label(c.ms, c.step, c.language), c.text) << c.ms;
    }
}

// A focusable preview area; each frame's keyboard result is kept.
struct Preview {
    std::uint64_t playhead = 59'500;
    std::uint64_t duration = 60'000;
    bool interactive = true;
    std::optional<std::uint64_t> result;

    void operator()(gui::Context& ctx) {
        gui::Ui ui(ctx, gui::WidgetId::from_key("page"), gui::Rect{{0, 0}, {400, 200}});
        const gui::Sense sense = interactive ? gui::Sense::click_and_drag() | gui::Sense::focusable()
                                             : gui::Sense::hover();
        const gui::Response r = ui.allocate_rect(gui::Rect{{10, 10}, {310, 70}}, sense, ui.make_id("velm-waveform"));
        result = WaveformPreview::keyboard_seek(r, ctx, playhead, duration);
    }
};

TEST(WaveformKeyboardSeek, StepsModifiersAndEnds) {
    gui::testing::Harness h;
    Preview preview;
    h.frame(std::ref(preview));
    h.key(gui::Key::ArrowRight);
    h.frame(std::ref(preview));
    EXPECT_EQ(preview.result, std::nullopt);  // not focused yet
    // The point lies inside the area, from (10, 10) to (310, 70), so the click gives it the focus
    // that the cases below rely on.
    h.click({50, 40});
    h.frame(std::ref(preview));
    h.frame(std::ref(preview));

    struct Case {
        std::uint64_t playhead;
        gui::Key key;
        gui::Modifiers modifiers;
        std::optional<std::uint64_t> result;
    };
    const gui::Modifiers none = gui::Modifiers::none();
    const gui::Modifiers shift = gui::Modifiers::with_shift();
    const gui::Modifiers alt = gui::Modifiers::with_alt();
    const gui::Modifiers ctrl = gui::Modifiers::with_ctrl();
    // The arrows move 10 ms, or 1 ms with Alt and 1 s with Shift, and stop at 0 and at the
    // duration. Going left from 5 ms must give 0 and not wrap round the unsigned value.
    const Case cases[] = {
        {59'500, gui::Key::ArrowRight, shift, 60'000},  // not 60.5 s
        {59'500, gui::Key::ArrowRight, none, 59'510},
        {59'500, gui::Key::ArrowLeft, alt, 59'499},
        {500, gui::Key::ArrowLeft, shift, 0},
        {5, gui::Key::ArrowLeft, none, 0},
        {59'500, gui::Key::Home, none, 0},
        {59'500, gui::Key::Home, shift, std::nullopt},
        {100, gui::Key::End, none, 60'000},
        {100, gui::Key::ArrowRight, ctrl, std::nullopt},
        {90'000, gui::Key::ArrowLeft, none, 59'990},  // starts from the duration
        {100, gui::Key::ArrowUp, none, std::nullopt},
    };
    for (const Case& c : cases) {
        preview.playhead = c.playhead;
        h.key(c.key, c.modifiers);
        h.frame(std::ref(preview));
        EXPECT_EQ(preview.result, c.result) << static_cast<int>(c.key) << " at " << c.playhead;
    }

    // Repeated presses in one frame chain.
    preview.playhead = 1'000;
    // 1000 + 10 + 10 - 1 = 1019: each press starts from the result of the one before, though the
    // playhead field stays at 1000.
    h.key(gui::Key::ArrowRight).key(gui::Key::ArrowRight).key(gui::Key::ArrowLeft, alt);
    h.frame(std::ref(preview));
    EXPECT_EQ(preview.result, std::optional<std::uint64_t>(1'019));

    // A preview that only senses hover never seeks.
    preview.interactive = false;
    // This frame comes before the key, so that End meets an area already declared hover-only.
    h.frame(std::ref(preview));
    h.key(gui::Key::End);
    h.frame(std::ref(preview));
    EXPECT_EQ(preview.result, std::nullopt);
}

}  // namespace
