/*
 * Checks what the status strip says and where it sits. Most tests build a session around a small
 * project, point a ViewContext at it, and compare the main and detail texts from status_bar::texts
 * with fixed strings. The last one draws a whole frame and measures the strip. The context holds
 * pointers to the session and status line, so both are kept as locals that outlive the call.
 */
#include "toolbar_fixture.hpp"

#include "velmora/app/views/workspace/file_dialogs.hpp"

namespace velmora::app {
namespace {

using namespace test;

// Passing nullopt gives a project with no key, which is how the rows get past the key text to
// "Ready" and "Audio ready".
project::Project keyed(std::optional<project::TonalKey> key) {
    project::Project p = project::Project::create("Keys");
    p.key = key;
    return p;
}

// One row of the table: the inputs first, then the expected text. The rows fill the fields by
// position, so a field added before main shifts the meaning of each row.
struct StatusCase {
    std::string name;
    Language language = Language::English;
    std::optional<JobView> job;
    std::optional<StatusLine> status;
    std::optional<project::TonalKey> key;
    bool recording = false;
    std::string main;
    // When set, only the end of the main text is checked (the stage word is translated).
    bool suffix_only = false;
};

// Together the rows fix an order: a job with a known stage, then the key, then "Audio ready", then
// "Ready"; a job also beats a status line. The percent is rounded, so 0.456 gives 46%. 5e8 times
// 100 is past the 32-bit limit and stops at 4294967295%. NaN shows 0%, while exactly 0 shows no
// percent at all.
TEST(StatusStrip, MainTextByWhatIsGoingOn) {
    const std::vector<StatusCase> cases = {
        {"stage with percent", Language::English, JobView{2, 0.456f, true}, {}, {}, false,
         "Recognizing keyboard notes \u00b7 46%"},
        {"stage with percent, German", Language::German, JobView{2, 0.456f, true}, {}, {}, false,
         " \u00b7 46\u00a0%", true},
        {"stage at exactly 0 has no percent", Language::English, JobView{1, 0.0f, true}, {}, {}, false,
         "Isolating piano"},
        {"full fraction", Language::English, JobView{5, 1.0f, false}, {}, {}, false, "Writing file \u00b7 100%"},
        {"fraction beyond range saturates", Language::English, JobView{0, 5e8f, false}, {}, {}, false,
         "Opening \u00b7 4294967295%"},
        {"NaN fraction reads 0", Language::English, JobView{0, std::nanf(""), false}, {}, {}, false,
         "Opening \u00b7 0%"},
        {"stage wins over a status line", Language::English, JobView{3, 0.5f, true},
         StatusLine::info("status.cancelled"), {}, false, "Analyzing chords \u00b7 50%"},
        {"unknown stage falls through to the key", Language::English, JobView{9, 0.5f, true}, {},
         project::TonalKey{0, false, 0}, false, "C major"},
        {"E flat major", Language::English, {}, {}, project::TonalKey{3, false, -3}, false, "E\u266d major"},
        {"F sharp minor", Language::English, {}, {}, project::TonalKey{6, true, 3}, false, "F\u266f minor"},
        {"B flat minor", Language::English, {}, {}, project::TonalKey{10, true, -5}, false, "B\u266d minor"},
        {"key wins over audio ready", Language::English, {}, {}, project::TonalKey{7, false, 1}, true, "G major"},
        {"idle without recording", Language::English, {}, {}, {}, false, "Ready"},
        {"idle with recording", Language::English, {}, {}, {}, true, "Audio ready"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each row keeps a key or recording from carrying over into the next
        // one.
        const engine::Session session(keyed(c.key), c.recording ? one_second_recording() : pcm::RecordingSet{});
        ViewContext vc;
        vc.session = &session;
        vc.job = c.job;
        // The pointer leads into the row itself, which lives as long as cases does. Null stands
        // for no status line.
        vc.status = c.status ? &*c.status : nullptr;
        ViewState view = ViewState::create(Appearance::Dark, c.language);
        const std::string main = status_bar::texts(vc, view).main;
        if (c.suffix_only) {
            // The German text has a no-break space before the sign, so finding "46%" anywhere
            // would mean the English number format was used.
            EXPECT_TRUE(main.ends_with(c.main)) << main;
            EXPECT_EQ(main.find("46%"), std::string::npos) << main;
        } else {
            EXPECT_EQ(main, c.main);
        }
    }
}

// The project has a key as well, so this also shows that a status line comes before the key. The
// word "chunk" occurs in the error's detail and must turn up in neither text of the strip.
TEST(StatusStrip, ErrorShowsItsKeyTextAndKeepsTheDetailForTheDialog) {
    const engine::Session session(keyed(project::TonalKey{0, false, 0}), {});
    const StatusLine error = StatusLine::error("error.open", "The file ended inside a chunk.");
    ViewContext vc;
    vc.session = &session;
    vc.status = &error;
    const ViewState view = ViewState::create(Appearance::Dark, Language::English);
    const status_bar::Texts t = status_bar::texts(vc, view);
    EXPECT_EQ(t.main, std::string(product_text(Language::English, "error.open")));
    EXPECT_EQ(t.main.find("chunk"), std::string::npos);
    EXPECT_EQ(t.detail.find("chunk"), std::string::npos);
}

// Zoom is stored in tenths of a percent and the last digit is dropped, not rounded: 555 shows 55%
// and 1999 shows 199%. German and Portuguese write the speed with a comma.
TEST(StatusStrip, DetailJoinsGridSpeedAndZoom) {
    struct Case {
        Language language;
        project::Grid grid;
        std::uint16_t zoom;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {Language::English, project::Grid::Sixteenth, 1000, "1/16 \u00b7 1.00\u00d7 \u00b7 100%"},
        {Language::English, project::Grid::Triplet, 555, "1/16T \u00b7 1.00\u00d7 \u00b7 55%"},
        {Language::German, project::Grid::Eighth, 2400, "1/8 \u00b7 1,00\u00d7 \u00b7 240\u00a0%"},
        {Language::Portuguese, project::Grid::ThirtySecond, 1999, "1/32 \u00b7 1,00\u00d7 \u00b7 199%"},
        // A stored zoom outside the steps shows the zoom the staff is drawn at.
        {Language::English, project::Grid::Sixteenth, 30000, "1/16 \u00b7 1.00\u00d7 \u00b7 240%"},
        {Language::English, project::Grid::Sixteenth, 100, "1/16 \u00b7 1.00\u00d7 \u00b7 55%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        project::Project p = project::Project::create("Grid");
        p.grid = c.grid;
        const engine::Session session(std::move(p), {});
        ViewContext vc;
        vc.session = &session;
        ViewState view = ViewState::create(Appearance::Dark, c.language);
        // The grid travels in the project but the zoom in the view state, so each row has to set
        // both places.
        view.score_zoom = c.zoom;
        EXPECT_EQ(status_bar::texts(vc, view).detail, c.detail);
    }
}

// The third value of the key picks the spelling. Pitch 1 with -5 (five flats) reads D flat, and
// the same pitch with 7 (seven sharps) reads C sharp.
TEST(StatusStrip, KeyTextNeedsItsPlaceholder) {
    // A template without {pitch} cannot name the key; the strip then says ready instead.
    EXPECT_EQ(status_bar::key_text(keyed(std::nullopt), Language::English), std::nullopt);
    EXPECT_EQ(status_bar::key_text(keyed(project::TonalKey{1, false, -5}), Language::English), "D\u266d major");
    EXPECT_EQ(status_bar::key_text(keyed(project::TonalKey{1, false, 7}), Language::English), "C\u266f major");
}

TEST(StatusStrip, LaidOutAlongTheWindowBottom) {
    Region r;
    const project::Project p = keyed(project::TonalKey{3, false, -3});
    const engine::Session session(p, {});
    r.vc.session = &session;
    r.h.frame([&](gui::Context& ctx) {
        theme::sync_frame(r.view.appearance, ctx);
        status_bar::show(ctx, r.vc, r.view);
    });
    const gui::AccessNode* strip = r.h.find("E\u266d major");
    // An ASSERT, because the lines below dereference the node.
    ASSERT_NE(strip, nullptr);
    EXPECT_NEAR(strip->rect.max.y, 600.0f, 0.5f);
    EXPECT_NEAR(strip->rect.min.x, 14.0f, 0.5f);
}

}  // namespace
}  // namespace velmora::app
