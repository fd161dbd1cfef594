/*
 * Checks the small lookups that turn an x, a measure number or a time into a place in the layout,
 * and then the rules by which layout_systems breaks, stretches and stacks lines. The lookups run
 * over tables that include the edges and values beyond them, because they answer out-of-range
 * input with an ordinary value instead of failing.
 */
#include <limits>

#include <gtest/gtest.h>

#include "staff_fixture.hpp"
#include "velmora/staff/staff_layout.hpp"

namespace velmora::staff {
namespace {

TEST(LayoutLookups, MeasureAtXWithItsTolerance) {
    const StaffSystem system = test::system_of({0, 1, 2}, 8.5f, 100.0f);  // rights 144, 244, 344
    struct Case {
        float x;
        std::size_t index;
    };
    // A measure gives way to the next 3 px before its right edge: with the edge at 144, 140.9 is
    // still measure 0 and 141 is measure 1. Past the last measure the answer is 3, the number of
    // measures, and NaN counts as the start.
    const Case cases[] = {{0.0f, 0},   {140.9f, 0}, {141.0f, 1}, {200.0f, 1}, {241.0f, 2},
                          {341.0f, 3}, {1e9f, 3},   {-1e9f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(StaffSystem::measure_at_x(system.measures, c.x), c.index) << c.x;
    // Zero is also the size of the empty list, so a caller must compare the index with the size
    // before using it.
    EXPECT_EQ(StaffSystem::measure_at_x({}, 50.0f), 0u);
}

TEST(LayoutLookups, SystemOfMeasure) {
    const StaffSystem systems[] = {test::system_of({0, 1, 2}), test::system_of({3, 4}, 8.5f, 150.0f, 3),
                                   test::system_of({5}, 8.5f, 150.0f, 5)};
    struct Case {
        std::uint64_t measure;
        std::size_t system;
    };
    // Measures 6 and 1000 lie in no system and give 3, the number of systems.
    const Case cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 3}, {1000, 3}};
    for (const auto& c : cases) EXPECT_EQ(StaffLayout::system_of_measure(systems, c.measure), c.system) << c.measure;
    EXPECT_EQ(StaffLayout::system_of_measure({}, 0), 0u);
}

TEST(LayoutLookups, SpacingMapInterpolates) {
    const MeasureSpacing map{{{0.0f, 100.0f}, {0.5f, 150.0f}, {0.5f, 170.0f}, {1.0f, 200.0f}}, 480.0f};
    struct Case {
        float t;
        float x;
    };
    // Times are divided by the length of 480. 120 is fraction 0.25, halfway from 100 to 150, so
    // 125; 360 is 0.75, halfway from 170 to 200, so 185. At 240 two points share fraction 0.5 and
    // the first, 150, wins. Times outside the measure stop at its ends, and NaN gives the start.
    const Case cases[] = {{-10.0f, 100.0f}, {0.0f, 100.0f}, {120.0f, 125.0f}, {240.0f, 150.0f},
                          {360.0f, 185.0f}, {480.0f, 200.0f}, {9999.0f, 200.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 100.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(map.x_at(c.t), c.x) << c.t;
    EXPECT_EQ(MeasureSpacing{}.x_at(3.0f), 0.0f);
}

TEST(LayoutLookups, StaffCountOfAPart) {
    EXPECT_EQ(staff_count(nullptr), 1);
    score::ScorePart empty;
    EXPECT_EQ(staff_count(&empty), 1);
    auto one = test::part_of(3, 1);
    EXPECT_EQ(staff_count(&one), 1);
    // Only the third measure changes, which shows that the count does not rest on the first
    // measure alone.
    one.measures[2].attributes.clefs.resize(5);
    EXPECT_EQ(staff_count(&one), 2) << "capped at two";
    one.measures[2].attributes.clefs.clear();
    EXPECT_EQ(staff_count(&one), 1);
}

TEST(LayoutSystems, BreaksAtMarksAndStretchesLines) {
    auto part = test::part_of(6);
    const auto measures = test::timeline_of(part);
    const auto input = test::input_of(measures);
    const float s = 8.5f;

    // Unmarked measures fill the line; a forced new system starts one.
    part.measures[2].new_system = true;
    auto systems = layout_systems(input, &part, 800.0f, s);
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0].measures.size(), 2u);
    EXPECT_EQ(systems[1].measures.size(), 4u);
    EXPECT_FLOAT_EQ(systems[0].measures.back().right_x, 800.0f - 1.0f) << "stretched to the available width";
    EXPECT_EQ(systems[1].top_y, systems[0].bottom_y);

    // "No new system" on every measure keeps one overfull line.
    for (auto& m : part.measures) m.new_system = false;
    systems = layout_systems(input, &part, 300.0f, s);
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_GT(systems[0].right_x, 300.0f);

    // A new page moves the system down by 26 f, but not at the very first measure.
    for (auto& m : part.measures) m.new_system.reset();
    // new_system is optional: reset leaves the break to the width, where false forbade it.
    part.measures[0].new_page = true;
    part.measures[3].new_system = true;
    // Laid out before measure 3 gets its page mark, so the two results differ by that mark alone.
    const auto plain = layout_systems(input, &part, 800.0f, s);
    part.measures[3].new_page = true;
    const auto paged = layout_systems(input, &part, 800.0f, s);
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(paged.size(), 2u);
    EXPECT_EQ(plain[0].top_y, 0.0f);
    EXPECT_FLOAT_EQ(paged[1].top_y - plain[1].top_y, 26.0f);

    // Without a part: one staff, measures sized by their duration alone.
    const auto bare = layout_systems(input, nullptr, 100.0f, s);
    ASSERT_FALSE(bare.empty());
    EXPECT_FLOAT_EQ(bare[0].measures[0].right_x - bare[0].measures[0].left_x, 122.0f);
    // With s at 8.5 the four spaces of the single staff take 34 px, which makes 74 px in all.
    EXPECT_FLOAT_EQ(bare[0].bottom_y - bare[0].top_y, 14.0f + 4 * s + 26.0f);
}

}  // namespace
}  // namespace velmora::staff
