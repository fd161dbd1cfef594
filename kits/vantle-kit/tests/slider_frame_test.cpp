// The slider's range operations, change test and value text as tables, then keyboard and
// pointer input and the thumb's place on scripted frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kit_fixture.hpp"
#include "velmora/gui/interaction.hpp"
#include "velmora/kit/components/slider.hpp"

namespace {

using namespace velmora;
using gui::testing::Harness;
using kit::Slider;
using kit::SliderRange;
using kit_test::CompactScene;
using kit_test::use_exact_text;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Dereferences the optional without a check, which holds because 0 to 1 is a valid range.
SliderRange unit() { return *SliderRange::create({0.0f, 1.0f}); }

TEST(SliderRange, CreateAndClamp) {
    struct Case {
        float lo, hi;
        bool valid;
    };
    // Equal bounds are valid; reversed, NaN and infinite ones are not. The widest case has finite
    // bounds, but its span of 6.8e38 would overflow a float.
    const Case cases[] = {{0, 1, true},     {1, 0, false},         {NAN, 1, false},         {-kInf, 1, false},
                          {2, 2, true},     {-3.4e38f, 3.4e38f, true}, {0, NAN, false}};
    for (const Case& c : cases) EXPECT_EQ(SliderRange::create({c.lo, c.hi}).has_value(), c.valid) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(unit().span, 1.0);

    const SliderRange two_five = *SliderRange::create({2.0f, 5.0f});
    EXPECT_EQ(unit().clamp(kInf), 1.0);
    EXPECT_EQ(unit().clamp(-kInf), 0.0);
    // NaN has no nearest edge, so it goes to the low end: 0 here and 2 for the range from 2 to 5.
    EXPECT_EQ(unit().clamp(NAN), 0.0);
    EXPECT_EQ(two_five.clamp(NAN), 2.0);
    EXPECT_EQ(two_five.clamp(9.0f), 5.0);
    EXPECT_FLOAT_EQ(two_five.fraction(3.5f), 0.5f);
    // A range without width gives 0, where a plain division would be 0 / 0.
    EXPECT_EQ(SliderRange::create({2.0f, 2.0f})->fraction(2.0f), 0.0f);

    // The origin is where zero falls: for −1 to 3 that is 1 / 4. When zero is not strictly inside,
    // as in the two ranges below, the answer is the middle.
    EXPECT_FLOAT_EQ(SliderRange::create({-1.0f, 3.0f})->origin_fraction(), 0.25f);
    EXPECT_FLOAT_EQ(unit().origin_fraction(), 0.5f);
    EXPECT_FLOAT_EQ(SliderRange::create({-2.0f, 0.0f})->origin_fraction(), 0.5f);

    EXPECT_EQ(unit().value_or_edge(-1.0f), 0.0f);
    EXPECT_EQ(unit().value_or_edge(1.5f), 1.0f);
    EXPECT_EQ(unit().value_or_edge(0.3f), 0.3f);
    EXPECT_FALSE(unit().value_or_edge(NAN));
}

TEST(SliderRange, KeyboardStepsAndPointerFractions) {
    struct Step {
        float from;
        double step;
        std::optional<float> expected;
    };
    // The sum is clamped, so 0.995 + 0.01 gives 1 and not 1.005. A start of NaN counts as the low
    // end, hence 0 + 0.25. A step of zero or NaN gives no value at all.
    const Step steps[] = {{0.995f, 0.01, 1.0f}, {0.5f, 0.0, std::nullopt}, {0.5f, NAN, std::nullopt},
                          {0.005f, -0.01, 0.0f}, {0.5f, 0.05, 0.55f},      {NAN, 0.25, 0.25f}};
    for (const Step& s : steps) EXPECT_EQ(unit().step_by_keyboard(s.from, s.step), s.expected) << s.from << " " << s.step;
    EXPECT_FALSE(SliderRange::create({3.0f, 3.0f})->step_by_keyboard(3.0f, 0.1));

    const SliderRange r = *SliderRange::create({-2.0f, 2.0f});
    struct At {
        double t;
        std::optional<float> expected;
    };
    // The fraction is limited to 0..1 and then scaled over the span of 4: 0.25 gives −2 + 1 = −1,
    // and 7 gives the top. A fraction that is not finite gives no value.
    const At ats[] = {{NAN, std::nullopt}, {kInf, std::nullopt}, {-0.5, -2.0f}, {0.0, -2.0f},
                      {0.25, -1.0f},       {1.0, 2.0f},         {7.0, 2.0f}};
    for (const At& a : ats) EXPECT_EQ(r.value_at(a.t), a.expected) << a.t;
}

TEST(Slider, SetValueComparesSigns) {
    struct Case {
        float slot;
        bool accepted;
        float candidate;
        bool changed;
        float after;
    };
    // A candidate is written only if it is accepted, finite and different from the slot. Going
    // from 0 to −0 counts as different although the two compare equal.
    const Case cases[] = {{0.0f, true, -0.0f, true, -0.0f}, {0.5f, true, 0.5f, false, 0.5f},
                          {0.5f, true, NAN, false, 0.5f},    {0.5f, false, 0.7f, false, 0.5f},
                          {0.5f, true, kInf, false, 0.5f},   {0.5f, true, 0.7f, true, 0.7f}};
    for (const Case& c : cases) {
        float slot = c.slot;
        EXPECT_EQ(Slider::set_value(slot, c.accepted, c.candidate), c.changed) << c.slot << " → " << c.candidate;
        EXPECT_EQ(slot, c.after);
        // EXPECT_EQ holds for 0 and −0 alike, so the sign bit is compared separately.
        EXPECT_EQ(std::signbit(slot), std::signbit(c.after));
    }
}

TEST(Slider, ValueText) {
    struct Case {
        double value;
        std::size_t precision;
        const char* suffix;
        bool is_signed;
        const char* text;
    };
    // With signs on, 0.0004 shows as 0.00 and takes no plus, while 0.0006 at three digits shows as
    // 0.001 and does. A suffix follows after a space, and an empty one adds nothing.
    const Case cases[] = {{0.0004, 2, "", true, "0.00"},  {0.25, 2, "", true, "+0.25"},   {0.0006, 3, "", true, "+0.001"},
                          {0.25, 2, "", false, "0.25"},  {-0.5, 1, "dB", true, "-0.5 dB"}, {3.0, 0, "%", false, "3 %"},
                          {0.125, 4, "s", false, "0.1250 s"}};
    for (const Case& c : cases)
        EXPECT_EQ(kit::format_slider_value(c.value, c.precision, c.suffix, c.is_signed), c.text) << c.text;
    // A custom formatter makes the whole text: 0.5 × 10 is 5 and the suffix is joined directly,
    // without the usual space.
    EXPECT_EQ(kit::format_slider_value(0.5, 2, "x", false, [](double v, std::string_view s) {
                  return std::to_string(static_cast<int>(v * 10)) + std::string(s);
              }),
              "5x");
    // One digit, the point and 65535 decimals make 65537 characters, so long text must not be cut
    // by a fixed buffer.
    EXPECT_EQ(kit::format_slider_value(1.0, 65535, "", false).size(), 65537u);
}

// A 200-wide slider at the top left: rail from 6 to 194.
struct SliderRig {
    Harness h;
    CompactScene scene;
    float value = 0.5f;
    Slider slider;
    gui::Response last;

    SliderRig() {
        use_exact_text(h.ctx());
        slider.id = gui::WidgetId::from_key("sensitivity");
        // The slider points at this rig's own value and the scene's body captures this, so a
        // copied or moved rig would still refer to the old one.
        slider.value = &value;
        slider.label = "Sensitivity";
        slider.default_value = 0.5f;
        slider.fixed_width = 200.0f;
        scene.body = [this](gui::Ui& ui) { last = slider.show(ui); };
        run();
    }
    void run() { h.frame(std::ref(scene)); }
    // The 12 × 17 thumb rectangle's centre x.
    float thumb_x() {
        // The thumb is known only by its size and a fill that is not transparent. If none is
        // painted the result is NaN, which fails a comparison with EXPECT_FLOAT_EQ.
        for (const gui::ClippedShape* s : h.shapes_on(gui::layer_order::kMiddle, gui::ShapeKind::rect)) {
            const auto& r = std::get<gui::RectShape>(s->shape);
            if (std::fabs(r.rect.width() - 12.0f) < 1e-3f && std::fabs(r.rect.height() - 17.0f) < 1e-3f && r.fill.a != 0)
                return r.rect.center().x;
        }
        return NAN;
    }
};

TEST(Slider, KeyboardSteps) {
    struct Case {
        const char* name;
        gui::Key key;
        gui::Modifiers modifiers;
        float expected;
    };
    const gui::Modifiers shift = gui::Modifiers::with_shift();
    // From 0.5 an arrow moves by 0.01, with Shift by 0.002, and a page key by 0.05. With Ctrl or
    // Alt held the arrow leaves the value alone.
    const Case cases[] = {
        {"right", gui::Key::ArrowRight, {}, 0.51f},       {"up", gui::Key::ArrowUp, {}, 0.51f},
        {"left", gui::Key::ArrowLeft, {}, 0.49f},         {"down", gui::Key::ArrowDown, {}, 0.49f},
        {"shift right", gui::Key::ArrowRight, shift, 0.502f}, {"shift left", gui::Key::ArrowLeft, shift, 0.498f},
        {"page up", gui::Key::PageUp, {}, 0.55f},         {"page down", gui::Key::PageDown, {}, 0.45f},
        {"home", gui::Key::Home, {}, 0.0f},               {"end", gui::Key::End, {}, 1.0f},
        {"ctrl right", gui::Key::ArrowRight, gui::Modifiers::with_ctrl(), 0.5f},
        {"alt right", gui::Key::ArrowRight, gui::Modifiers::with_alt(), 0.5f},
    };
    for (const Case& c : cases) {
        SliderRig rig;
        // Focus is requested and one frame is run before the key is sent, so the slider already
        // has focus when the key arrives.
        gui::interaction(rig.h.ctx()).request_focus(rig.slider.id);
        rig.run();
        rig.h.key(c.key, c.modifiers);
        rig.run();
        EXPECT_FLOAT_EQ(rig.value, c.expected) << c.name;
        EXPECT_EQ(rig.last.changed, c.expected != 0.5f) << c.name;
    }
    // Without focus keys do nothing.
    SliderRig rig;
    rig.h.key(gui::Key::End);
    rig.run();
    EXPECT_FLOAT_EQ(rig.value, 0.5f);
}

TEST(Slider, PointerAndThumbPlace) {
    SliderRig rig;
    EXPECT_FLOAT_EQ(rig.last.rect.width(), 200.0f);
    EXPECT_FLOAT_EQ(rig.last.rect.height(), 38.0f);
    EXPECT_FLOAT_EQ(rig.thumb_x(), 6.0f + 0.5f * 188.0f);
    // A click a quarter along the rail.
    rig.h.click({6.0f + 0.25f * 188.0f, 28.0f});
    rig.run();
    EXPECT_FLOAT_EQ(rig.value, 0.25f);
    EXPECT_TRUE(rig.last.changed);
    EXPECT_TRUE(rig.last.has_focus);
    // One more frame paints the thumb from the new value: 6 + 0.25 × 188 = 53.
    rig.run();
    EXPECT_FLOAT_EQ(rig.thumb_x(), 53.0f);
    const gui::AccessNode* node = rig.h.find(gui::AccessRole::Slider, "Sensitivity");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->value, "0.25");
    // A double click goes back to the default.
    rig.h.step(1.0).click({150.0f, 28.0f});
    rig.run();
    // Only 0.1 s after the click before it, so the two pair up. A single click at 150 would mean
    // (150 − 6) / 188, about 0.77, so 0.5 can only come from the reset.
    rig.h.step(0.1).click({150.0f, 28.0f});
    rig.run();
    EXPECT_FLOAT_EQ(rig.value, 0.5f);

    // A slot that is not finite shows its clamp and places the thumb there.
    rig.value = -kInf;
    rig.run();
    EXPECT_FLOAT_EQ(rig.thumb_x(), 6.0f);
    EXPECT_EQ(rig.h.find(gui::AccessRole::Slider, "Sensitivity")->value, "0.00");
}

TEST(Slider, WithoutARangeTheThumbSitsMidway) {
    SliderRig rig;
    // Reversed bounds give no valid range, so a click neither changes the value nor takes focus,
    // and the thumb stays at 100, the middle of the rail, whatever the value is.
    rig.slider.bounds = {1.0f, 0.0f};
    rig.value = 0.9f;
    rig.run();
    rig.h.click({20.0f, 28.0f});
    rig.run();
    EXPECT_FLOAT_EQ(rig.value, 0.9f);
    EXPECT_FALSE(rig.last.has_focus);
    EXPECT_FLOAT_EQ(rig.thumb_x(), 100.0f);
}

}  // namespace
