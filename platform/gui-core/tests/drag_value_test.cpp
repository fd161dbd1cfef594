/*
 * Drives one drag field through the test harness and checks the number it stores and the text it
 * shows. DragFixture owns the number and rebuilds the UI from it on each run(), which also
 * delivers the input queued since the last one. Typing replaces the field with an editor under
 * another id, so the accessibility tree tells which of the two is present.
 */
#include <gtest/gtest.h>

#include "velmora/gui/drag_value.hpp"
#include "widget_fixture.hpp"

namespace velmora::gui {
namespace {

using test_widgets::screen;
using test_widgets::use_exact_text;
using testing::Harness;

const WidgetId kGain = WidgetId::from_key("gain");

struct DragFixture {
    Harness h;
    double value = 2.5;
    DragValueOptions options{0.0, 100.0, 0.5, 2, "Gain ", " dB"};
    Response r;
    int changes = 0;

    // Exact text is switched on before the first frame, and frames run here so that r.rect is
    // filled in before a test aims the pointer at it.
    DragFixture() {
        use_exact_text(h.ctx());
        run(2);
    }
    void run(std::size_t n = 1) {
        h.frames(n, [&](Context& ctx) {
            Ui root(ctx, WidgetId::from_key("root"), screen());
            r = drag_value(root, value, options, kGain);
            if (r.changed) ++changes;
        });
    }
    std::string shown() const {
        const AccessNode* n = h.tree().find(kGain);
        return n == nullptr ? std::string("<none>") : n->value;
    }
    // Starts typing with Enter and types `text` over the selected number, then Enter.
    void type_in(std::string_view text) {
        interaction(h.ctx()).request_focus(kGain);
        // Focus has to be in place before Enter arrives, and the editor has to exist before the
        // text does, hence the frames between the steps.
        run();
        h.key(Key::Enter);
        run(2);
        h.type(text);
        run();
        h.key(Key::Enter);
        run(2);
    }
};

TEST(DragValue, ShowsDecimalsPrefixAndSuffix) {
    DragFixture f;
    EXPECT_EQ(f.shown(), "Gain 2.50 dB");
    f.value = -0.001;
    f.run();
    EXPECT_EQ(f.value, 0.0);
    EXPECT_EQ(f.shown(), "Gain 0.00 dB");
}

TEST(DragValue, TypedTextTable) {
    struct Case {
        const char* typed;
        double expected;
    };
    const Case cases[] = {
        {"1,5", 1.5}, {"1.25", 1.25}, {"abc", 2.5}, {"", 2.5}, {"250", 100.0}, {"-3", 0.0}, {"1e400", 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        DragFixture f;
        f.type_in(c.typed);
        EXPECT_EQ(f.value, c.expected);
        // Rejected text leaves 2.5 and reports no change; "250" is clamped to 100 and still counts
        // as one change.
        EXPECT_EQ(f.changes, c.expected != 2.5 ? 1 : 0);
        // Back to the dragged field, showing the value.
        EXPECT_NE(f.h.tree().find(kGain), nullptr);
    }
}

TEST(DragValue, EscapeWhileTypingKeepsTheValue) {
    DragFixture f;
    interaction(f.h.ctx()).request_focus(kGain);
    f.run();
    f.h.key(Key::Enter);
    f.run(2);
    f.h.type("7");
    f.run();
    f.h.key(Key::Escape);
    f.run(2);
    EXPECT_EQ(f.value, 2.5);
    EXPECT_EQ(f.shown(), "Gain 2.50 dB");
}

TEST(DragValue, DoubleClickStartsTyping) {
    DragFixture f;
    const Vec2 at = f.r.rect.center();
    f.h.click(at);
    f.run();
    f.h.click(at);
    f.run(2);
    EXPECT_EQ(f.h.tree().find(kGain), nullptr);  // the editor shows instead
    EXPECT_NE(f.h.tree().find(kGain.with("edit")), nullptr);
    // The editor holds the bare number, without the prefix and suffix.
    EXPECT_EQ(f.h.tree().find(kGain.with("edit"))->value, "2.50");
}

TEST(DragValue, HorizontalDragChangesAndClamps) {
    DragFixture f;
    const Vec2 at = f.r.rect.center();
    f.h.move_to(at).press();
    f.run();
    f.h.move_to(at + Vec2{20.0f, 0.0f});
    f.run();
    // 20 points at 0.5 per point add 10 to 2.5. The later 1000 points would give 502.5, which the
    // range cuts to 100.
    EXPECT_EQ(f.value, 12.5);
    EXPECT_TRUE(f.r.changed);
    f.h.move_to(at + Vec2{1000.0f, 3.0f});
    f.run();
    EXPECT_EQ(f.value, 100.0);
    f.h.release();
    f.run();
    EXPECT_EQ(f.shown(), "Gain 100.00 dB");
}

}  // namespace
}  // namespace velmora::gui
