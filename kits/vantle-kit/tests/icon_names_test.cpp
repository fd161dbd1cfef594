/*
 * Compares the generated icon constants with ids typed in by hand, so that a renumbering which
 * moves a listed name to another id fails here.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "velmora/vantle/icons.hpp"

namespace {

using namespace velmora;
namespace icons = vantle::icons;

// A sample of the generated names against the ids written out here, one or two per family.
TEST(IconNames, NameTheFiguresTheirIds) {
    struct Case {
        std::string_view name;
        vantle::Icon named, id;
    };
    // The rows hold the ids on both sides of each step from one family to the next, such as 29 and
    // 30, so an icon inserted within a family also moves that family's last row.
    const Case cases[] = {
        {"house", icons::kHouse, 0},
        {"magnifier", icons::kMagnifier, 1},
        {"chevron down", icons::kChevronDown, 5},
        {"compass", icons::kCompass, 29},
        {"grid", icons::kGrid, 30},
        {"browser window", icons::kBrowserWindow, 49},
        {"folder", icons::kFolder, 50},
        {"bookmark", icons::kBookmark, 73},
        {"plus", icons::kPlus, 74},
        {"drop", icons::kDrop, 99},
        {"mixer faders", icons::kMixerFaders, 100},
        {"play", icons::kPlay, 104},
        {"beamed notes", icons::kBeamedNotes, 115},
        {"camera", icons::kCamera, 130},
        {"check", icons::kCheck, 131},
        {"hourglass", icons::kHourglass, 152},
        {"command key", icons::kCommandKey, 153},
        {"webhook", icons::kWebhook, 176},
        {"pulse", icons::kPulse, 177},
        {"shopping bag", icons::kShoppingBag, 194},
        {"gear", icons::kGear, 195},
        {"battery", icons::kBattery, 212},
        {"bell", icons::kBell, 213},
        {"light bulb", icons::kLightBulb, 229},
    };
    for (const Case& c : cases) EXPECT_EQ(c.named, c.id) << c.name;
    EXPECT_EQ(icons::kCount, 230);
    // Ids run from 0 to 229, so the count is also the first value past the last icon, and kNone
    // shares it.
    EXPECT_EQ(icons::kNone, 230);
}

}  // namespace
