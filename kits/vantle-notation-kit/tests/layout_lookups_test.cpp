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
    const Case cases[] = {{0.0f, 0},   {140.9f, 0}, {141.0f, 1}, {200.0f, 1}, {241.0f, 2},
                          {341.0f, 3}, {1e9f, 3},   {-1e9f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(StaffSystem::measure_at_x(system.measures, c.x), c.index) << c.x;
    EXPECT_EQ(StaffSystem::measure_at_x({}, 50.0f), 0u);
}

TEST(LayoutLookups, SystemOfMeasure) {
    const StaffSystem systems[] = {test::system_of({0, 1, 2}), test::system_of({3, 4}, 8.5f, 150.0f, 3),
                                   test::system_of({5}, 8.5f, 150.0f, 5)};
    struct Case {
        std::uint64_t measure;
        std::size_t system;
    };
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
    const Case cases[] = {{-10.0f, 100.0f}, {0.0f, 100.0f}, {120.0f, 125.0f}, {240.0f, 170.0f},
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
    one.measures[2].attributes.clefs.resize(5);
    EXPECT_EQ(staff_count(&one), 2) << "capped at two";
    one.measures[2].attributes.clefs.clear();
    EXPECT_EQ(staff_count(&one), 1);
}

}  // namespace
}  // namespace velmora::staff
