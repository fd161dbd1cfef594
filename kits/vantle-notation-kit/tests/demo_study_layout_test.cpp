#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "layout_dump.hpp"
#include "demo_study_fixture.hpp"
#include "velmora/gui/testing/harness.hpp"
#include "velmora/staff/engrave_view.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::staff {
namespace {

// The demo study engraved in a 1000 × 600 area with the staff space fitted, against the
// reviewed dump. VELMORA_UPDATE_REFERENCE=1 writes the dump anew; say why in the commit.
TEST(DemoStudyLayout, MatchesTheReviewedDump) {
    const test::DemoStudy demo;
    const StaffInput input = demo.input();
    const auto& written = demo.written;
    ASSERT_FALSE(written.score.parts.empty());

    gui::testing::Harness h;
    EngravedView view;
    h.frame([&](gui::Context& ctx) {
        view = engrave_view(ctx, gui::WidgetId::from_key("staff-view"), input, &written.score.parts[0], 1000.0f,
                            600.0f, false, 1.0f);
    });
    const std::string dump = test::dump_layout(*view.layout);

    const auto path = velmora::testing::source_dir() / "kits/vantle-notation-kit/tests/data/demo_study_layout.txt";
    if (const char* update = std::getenv("VELMORA_UPDATE_REFERENCE"); update && std::string(update) == "1") {
        // The new reference is then compared with itself: the run checks that it reads back.
        std::ofstream(path) << dump;
        std::printf("reference written to %s\n", path.c_str());
    }
    std::ifstream file(path);
    ASSERT_TRUE(file) << path;
    std::stringstream reference;
    reference << file.rdbuf();

    const auto want = test::parse_dump(reference.str());
    const auto got = test::parse_dump(dump);
    for (const auto& [record, fields] : want) {
        const auto found = got.find(record);
        if (found == got.end()) {
            ADD_FAILURE() << record << " is missing";
            continue;
        }
        for (const auto& [field, value] : fields) {
            const auto f = found->second.find(field);
            EXPECT_TRUE(f != found->second.end() && f->second == value)
                << record << "." << field << ": want " << value << ", got "
                << (f == found->second.end() ? std::string("nothing") : f->second);
        }
        EXPECT_EQ(found->second.size(), fields.size()) << record << " has other fields";
    }
    for (const auto& [record, fields] : got) EXPECT_TRUE(want.contains(record)) << record << " is new";
}

}  // namespace
}  // namespace velmora::staff
