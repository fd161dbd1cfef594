// The shared dialog object: its registry slot, the state order and posting an outcome.
#include "update_fixture.hpp"
#include "velmora/gui/context.hpp"

namespace velmora::update {
namespace {

// Pins the number of states and the index of three of them, so that inserting or reordering
// alternatives stops the build instead of silently shifting what an index means.
static_assert(std::variant_size_v<UpdateState> == 10);
static_assert(std::is_same_v<std::variant_alternative_t<3, UpdateState>, update_state::Available>);
static_assert(std::is_same_v<std::variant_alternative_t<5, UpdateState>, update_state::Downloaded>);
static_assert(std::is_same_v<std::variant_alternative_t<9, UpdateState>, update_state::Incomplete>);

// Filled by position, so the values must follow the order of the fields. The tests only carry this
// record from outcome to state; nothing is fetched from its url.
Download offered() {
    return Download{"1.4.0",  "velmora-1.4.0-linux-x64.AppImage", 10, std::string(64, 'a'), "https://downloads.example.test/x",
                    "linux-x64", "x86_64", "appimage"};
}

TEST(UpdateDialogRegistry, OneDialogPerContext) {
    gui::Context context;
    EXPECT_EQ(UpdateDialog::find(context), nullptr);
    // The platform is left out on purpose: the snapshot below must show the build's own.
    const auto first = UpdateDialog::register_in(context, DialogFields{.product = "velmora", .version = "0.1.0"});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->snapshot().platform, build_platform);
    // A second registration in the same context returns the existing dialog and drops the new
    // fields, so the product stays "velmora".
    const auto again = UpdateDialog::register_in(context, DialogFields{.product = "other"});
    EXPECT_EQ(again, first);
    EXPECT_EQ(UpdateDialog::find(context), first);
    EXPECT_EQ(first->snapshot().product, "velmora");
    // Another context has a dialog of its own.
    gui::Context other;
    EXPECT_EQ(UpdateDialog::find(other), nullptr);
}

// Built member by member: g++ 12 warns on nested designated initialisers of these fields.
std::shared_ptr<UpdateDialog> dialog_with(const Prefs& prefs, UpdateState state = update_state::Idle{}) {
    DialogFields f;
    f.prefs = prefs;
    f.state = std::move(state);
    f.product = "velmora";
    f.version = "0.1.0";
    // Made directly, without a context, since post_result works on the shared pointer alone.
    return std::make_shared<UpdateDialog>(std::move(f));
}

// The defaults describe preferences with no check made yet and no version pending.
Prefs prefs_with(bool automatic, std::uint64_t last_check = 0, std::optional<std::string> pending = std::nullopt) {
    Prefs p;
    p.automatic = automatic;
    p.last_check = last_check;
    p.pending = std::move(pending);
    return p;
}

class PostResult : public PrefsTest {
protected:
    // Supplies the signal that post_result needs and counts the repaints requested through it.
    RepaintProbe probe;
};

TEST_F(PostResult, OutcomeBecomesState) {
    // Serves as both outcome and expected state, because a finished download must arrive
    // unchanged, including the text about the failed reveal.
    const update_state::Downloaded saved{offered(), "/tmp/velmora-1.4.0-linux-x64.AppImage", "no file manager"};
    struct Case {
        const char* name;
        WorkerOutcome outcome;
        bool automatic_job;
        bool automatic_prefs;
        UpdateState state;
        bool opens;
    };
    // The dialog opens in one case only: an automatic job found an update and automatic checking
    // is still on when the result arrives. A manual find, or a preference switched off in the
    // meantime, changes the state but leaves the dialog closed.
    const Case cases[] = {
        {"nothing", worker_outcome::Nothing{}, true, true, update_state::Idle{}, false},
        {"up to date", update_state::UpToDate{}, true, true, update_state::UpToDate{}, false},
        {"automatic find", update_state::Available{offered()}, true, true, update_state::Available{offered()}, true},
        {"automatic find, checking off", update_state::Available{offered()}, true, false,
         update_state::Available{offered()}, false},
        {"manual find", update_state::Available{offered()}, false, true, update_state::Available{offered()}, false},
        {"downloaded", saved, false, true, saved, false},
        {"ready", update_state::Ready{}, false, true, update_state::Ready{}, false},
        {"error", worker_outcome::Error{"Could not connect to server"}, true, true,
         update_state::Failed{"Could not connect to server"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from Checking makes each row a real change, as no row expects that state; even
        // an outcome of nothing has to move on, to Idle.
        auto dialog = dialog_with(prefs_with(c.automatic_prefs), update_state::Checking{});
        const int before = probe.requests();
        UpdateDialog::post_result(dialog, *probe.signal, c.outcome, c.automatic_job);
        const DialogFields f = dialog->snapshot();
        EXPECT_EQ(f.state, c.state);
        EXPECT_EQ(f.open, c.opens);
        // One repaint for each outcome, whether or not the dialog opens.
        EXPECT_EQ(probe.requests(), before + 1);
    }
}

// Being up to date means the remembered version 1.4.0 is no longer waiting. It is cleared in
// memory and in the file, while the automatic flag and the last check time of 5 stay as they were.
TEST_F(PostResult, UpToDateSettlesThePendingVersion) {
    write_file(R"({"automatic":true,"last_check":5,"pending":"1.4.0"})");
    auto dialog = dialog_with(prefs_with(true, 5, "1.4.0"));
    UpdateDialog::post_result(dialog, *probe.signal, update_state::UpToDate{}, false);
    EXPECT_EQ(dialog->snapshot().prefs, prefs_with(true, 5));
    EXPECT_EQ(file_text(), R"({"automatic":true,"last_check":5,"pending":null})");
    EXPECT_EQ(dialog->snapshot().state, UpdateState(update_state::UpToDate{}));
}

TEST_F(PostResult, FailedSettleIsDroppedAndTheStateStillChanges) {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With both variables unset there is no place to store the preferences, so clearing the
    // pending version cannot be saved.
    const Prefs pending = prefs_with(true, 5, "1.4.0");
    auto dialog = dialog_with(pending);
    UpdateDialog::post_result(dialog, *probe.signal, update_state::UpToDate{}, true);
    // The pending version also stays in memory, so the dialog does not claim a change that was not
    // stored. The new state and the repaint do not depend on the save.
    EXPECT_EQ(dialog->snapshot().prefs, pending);
    EXPECT_EQ(dialog->snapshot().state, UpdateState(update_state::UpToDate{}));
    EXPECT_EQ(probe.requests(), 1);
}

}  // namespace
}  // namespace velmora::update
