/*
 * Checks a session's undo and redo history, first through the session and then on the bare history
 * with hand-built entries. An edit that changes the project puts the previous one on the undo
 * stack, and undo moves the current one to redo. The stacks hold shared handles, so the tests can
 * ask for the very same object back instead of an equal copy. One count limit and one byte budget
 * cover both stacks together. Failed edits and edits without effect must leave the stacks and the
 * revision as they were.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velmora/engine/session.hpp"

namespace {

using velmora::engine::EditHistory;
using velmora::pcm::RecordingSet;
using velmora::engine::Session;
using velmora::engine::SharedProject;
using velmora::project::Grid;
using velmora::project::Hand;
using velmora::project::Project;
namespace edit = velmora::engine::edit;

// Two notes end to end. Tests below address one of them as note 1 and rely on there being two.
Project small_project() {
    Project p = Project::create("Take");
    p.add_note_at(0, 960, 60, Hand::Right, 80);
    p.add_note_at(960, 1920, 64, Hand::Right, 80);
    p.normalize_notes();
    return p;
}

// An edit that always changes the project: the split alternates between two values.
edit::SetSplit changing_edit(int i) { return edit::SetSplit{static_cast<std::uint8_t>(i % 2 == 0 ? 50 : 70)}; }

TEST(SessionHistory, NewSessionHasNothingToUndo) {
    Session s(small_project(), {});
    EXPECT_FALSE(s.can_undo());
    EXPECT_FALSE(s.can_redo());
    EXPECT_FALSE(s.undo());
    EXPECT_FALSE(s.redo());
    EXPECT_EQ(s.revision(), 0u);
    EXPECT_EQ(s.history().bytes, 0u);
}

TEST(SessionHistory, UndoAndRedoSwapWholeProjects) {
    Session s(small_project(), {});
    const SharedProject first = s.project_arc();
    ASSERT_TRUE(s.apply_edit(edit::SetGrid{Grid::Eighth}).has_value());
    const SharedProject edited = s.project_arc();
    EXPECT_EQ(s.revision(), 1u);
    EXPECT_TRUE(s.undo());
    EXPECT_EQ(s.project_arc(), first);
    EXPECT_TRUE(s.can_redo());
    EXPECT_FALSE(s.can_undo());
    // The revision counts changes and does not go back: the edit gives 1, undo 2, redo 3, and the
    // refused redo at the end leaves it at 3.
    EXPECT_EQ(s.revision(), 2u);
    EXPECT_TRUE(s.redo());
    EXPECT_EQ(s.project_arc(), edited);
    EXPECT_EQ(s.project().grid, Grid::Eighth);
    EXPECT_EQ(s.revision(), 3u);
    EXPECT_FALSE(s.redo());
    EXPECT_EQ(s.revision(), 3u);
}

TEST(SessionHistory, EditAfterUndoEmptiesRedo) {
    Session s(small_project(), {});
    ASSERT_TRUE(s.apply_edit(edit::SetGrid{Grid::Eighth}).has_value());
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.can_redo());
    ASSERT_TRUE(s.apply_edit(edit::SetGrid{Grid::Triplet}).has_value());
    EXPECT_FALSE(s.can_redo());
    EXPECT_EQ(s.history().undo.size(), 1u);
    // The bytes of the dropped redo entry must leave the total as well, or the budget would fill
    // up with entries that no longer exist.
    EXPECT_EQ(s.history().bytes, velmora::engine::snapshot_size(*s.history().undo.front().snapshot));
}

TEST(SessionHistory, NinetySevenEditsKeepTheNewestNinetySixSteps) {
    Session s(small_project(), {});
    // seen[0] is the starting project and seen[i + 1] the one after edit i. Undo stores the state
    // before each edit, so 97 edits would store seen[0] to seen[96], one more than fits.
    std::vector<SharedProject> seen{s.project_arc()};
    for (int i = 0; i < 97; ++i) {
        ASSERT_TRUE(s.apply_edit(changing_edit(i)).has_value());
        seen.push_back(s.project_arc());
    }
    EXPECT_EQ(s.history().undo.size(), 96u);
    // The oldest step went: the first project is out of reach, the second is the oldest kept.
    EXPECT_EQ(s.history().undo.front().snapshot, seen[1]);
    // seen[97] is the current project and so is not on the undo stack.
    EXPECT_EQ(s.history().undo.back().snapshot, seen[96]);
    int undone = 0;
    while (s.undo()) ++undone;
    EXPECT_EQ(undone, 96);
    EXPECT_EQ(s.project_arc(), seen[1]);
    EXPECT_EQ(s.history().redo.size(), 96u);
}

TEST(SessionHistory, ByteBudgetLimitsLargeProjects) {
    Project big = Project::create("Large");
    big.clock = velmora::project::ClockData::with_tempo(120.0f, 4, 4);
    // Back-to-back notes of 8 ticks, with keys running from 21 to 108 and then starting over. At
    // 40 bytes or more a note, one snapshot passes 4.8 million bytes, so the byte budget is
    // reached long before the count limit of 96.
    for (std::uint64_t i = 0; i < 120'000; ++i) {
        big.add_note_at(i * 8, i * 8 + 8, static_cast<std::uint8_t>(21 + i % 88), Hand::Right, 80);
    }
    big.normalize_notes();
    ASSERT_TRUE(big.validate().has_value());
    // Measured here because the project is moved into the session below.
    const std::uint64_t size = velmora::engine::snapshot_size(big);
    EXPECT_GT(size, 4'800'000u);

    Session s(std::move(big), {});
    std::vector<SharedProject> seen{s.project_arc()};
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(s.apply_edit(changing_edit(i)).has_value());
        seen.push_back(s.project_arc());
    }
    const auto& h = s.history();
    // Twelve edits would store seen[0] to seen[11]. Ten snapshots fit and an eleventh does not, so
    // seen[2] is the oldest left.
    EXPECT_EQ(h.undo.size() + h.redo.size(), 10u);
    EXPECT_LE(h.bytes, h.max_bytes);
    EXPECT_EQ(h.undo.back().snapshot, seen[11]);
    EXPECT_EQ(h.undo.front().snapshot, seen[2]);
    // Undoing keeps both stacks within the budget together.
    ASSERT_TRUE(s.undo());
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(h.undo.size() + h.redo.size(), 10u);
    // Changing the split does not change a snapshot's size. After two undos there are 8 entries on
    // undo and 2 on redo, all of the same weight.
    EXPECT_EQ(h.bytes, 10 * size);
}

TEST(EditHistoryLimits, OldestUndoGoesFirstThenFarthestRedo) {
    const auto project = std::make_shared<const Project>(Project::create("a"));
    EditHistory h;
    h.max_snapshots = 3;
    // Each entry gets its own copy of the project, so that comparing handles can tell the entries
    // apart.
    const auto entry = [&] { return EditHistory::Entry{std::make_shared<const Project>(*project), 10}; };
    h.redo = {entry(), entry()};
    h.undo = {entry(), entry()};
    // The stacks are filled directly and not through record, so the total must be set by hand:
    // four entries of 10 bytes.
    h.bytes = 40;
    const SharedProject newest_undo = h.undo.back().snapshot;
    h.enforce_limits();
    EXPECT_EQ(h.undo.size(), 1u);
    EXPECT_EQ(h.undo.front().snapshot, newest_undo);
    EXPECT_EQ(h.redo.size(), 2u);

    h.undo.clear();
    h.bytes = 20;
    h.max_snapshots = 1;
    // The back of redo is the step that the next redo takes, so the front is given up first.
    const SharedProject nearest_redo = h.redo.back().snapshot;
    h.enforce_limits();
    ASSERT_EQ(h.redo.size(), 1u);
    EXPECT_EQ(h.redo.front().snapshot, nearest_redo);
    EXPECT_EQ(h.bytes, 10u);
}

TEST(EditHistoryLimits, OversizedSnapshotOrNoRoomEmptiesTheHistory) {
    const auto project = std::make_shared<const Project>(Project::create("a"));
    EditHistory h;
    h.record(project, 100);
    h.redo.push_back({project, 7});
    h.bytes += 7;
    // A snapshot larger than the whole budget cannot be stored. The older steps go too, since
    // keeping them would let undo jump past the state that is not there.
    h.record(project, h.max_bytes + 1);
    EXPECT_TRUE(h.undo.empty());
    EXPECT_TRUE(h.redo.empty());
    EXPECT_EQ(h.bytes, 0u);

    EditHistory none;
    none.max_snapshots = 0;
    none.record(project, 1);
    EXPECT_TRUE(none.undo.empty());
}

TEST(EditHistoryLimits, ByteSumNeverWraps) {
    const auto project = std::make_shared<const Project>(Project::create("a"));
    EditHistory h;
    h.max_bytes = ~std::uint64_t{0};
    h.record(project, ~std::uint64_t{0} - 5);
    // 2^64 - 6 plus 10 is 2^64 + 4, which would wrap to 4 and look well within the budget. The
    // older entry has to go instead, leaving 10 bytes.
    h.record(project, 10);
    ASSERT_EQ(h.undo.size(), 1u);
    EXPECT_EQ(h.bytes, 10u);
}

TEST(SessionHistory, FailedEditLeavesTheSessionUnchanged) {
    Session s(small_project(), {});
    ASSERT_TRUE(s.apply_edit(edit::SetGrid{Grid::Eighth}).has_value());
    // This leaves an entry on redo, so the test can see that a failed edit does not empty it as a
    // successful one would.
    ASSERT_TRUE(s.undo());
    const SharedProject before = s.project_arc();
    const std::uint64_t revision = s.revision();
    const auto undo_size = s.history().undo.size(), redo_size = s.history().redo.size();
    const auto bytes = s.history().bytes;

    // Pitch 10 lies below the lowest piano key, 21.
    const auto bad_pitch = s.apply_edit(edit::AddNote{10, 0, 960});
    ASSERT_FALSE(bad_pitch.has_value());
    EXPECT_EQ(bad_pitch.error().detail, "The project contains an invalid piano note.");
    const auto bad_label = s.apply_edit(edit::SetChordLabel{0, "H7"});
    ASSERT_FALSE(bad_label.has_value());

    EXPECT_EQ(s.project_arc(), before);
    EXPECT_EQ(s.revision(), revision);
    EXPECT_EQ(s.history().undo.size(), undo_size);
    EXPECT_EQ(s.history().redo.size(), redo_size);
    EXPECT_EQ(s.history().bytes, bytes);
}

TEST(SessionHistory, NoOpEditKeepsRedoAndRevision) {
    Session s(small_project(), {});
    ASSERT_TRUE(s.apply_edit(edit::SetGrid{Grid::Eighth}).has_value());
    ASSERT_TRUE(s.undo());
    const auto revision = s.revision();
    // Each of these is accepted without effect: the project already has the Sixteenth grid, and no
    // note has the id 999.
    for (const velmora::engine::EditCommand& c :
         std::vector<velmora::engine::EditCommand>{edit::SetGrid{Grid::Sixteenth}, edit::DeleteNote{999},
                                                   edit::UpdateNote{{999, 0, 1, 60, 80, Hand::Right, {}}}}) {
        const auto r = s.apply_edit(c);
        ASSERT_TRUE(r.has_value());
        // The outer value says that the edit was accepted, the empty inner one that nothing
        // changed.
        EXPECT_FALSE(r->has_value());
    }
    EXPECT_TRUE(s.can_redo());
    EXPECT_EQ(s.revision(), revision);
}

TEST(SessionHistory, ContentAndRecording) {
    const auto clip = [] {
        velmora::pcm::AudioBuffer audio;
        audio.samples = {0.0f, 0.5f, -0.5f};
        audio.sample_rate = 22050;
        return velmora::pcm::WaveformOverview::from_audio(std::move(audio));
    };
    RecordingSet with_original;
    with_original.original = clip();
    EXPECT_TRUE(Session(Project::create("a"), with_original).has_content());
    EXPECT_TRUE(Session(Project::create("a"), with_original).has_recording());
    EXPECT_TRUE(Session(small_project(), {}).has_content());
    EXPECT_FALSE(Session(Project::create("Untitled"), {}).has_content());
    RecordingSet stems_only;
    stems_only.keyboard = clip();
    EXPECT_FALSE(Session(Project::create("a"), stems_only).has_recording());
}

TEST(SessionHistory, JobKeepsTheProjectItStartedWith) {
    Session s(small_project(), {});
    const SharedProject job = s.project_arc();
    // A copy by value, because the handle alone would still match if an edit had altered the
    // project in place.
    const Project copy = *job;
    ASSERT_TRUE(s.apply_edit(edit::DeleteNote{1}).has_value());
    EXPECT_NE(s.project_arc(), job);
    EXPECT_EQ(*job, copy);
    EXPECT_EQ(job->notes.size(), 2u);
}

TEST(SessionHistory, WrittenScoreFollowsTheProject) {
    Session s(small_project(), {});
    // index_of_note leads from a note id to its score element and score_entry leads back. Element
    // 0 belongs to no note here, and an index past the end gives an empty result.
    const auto element = s.score().items.index_of_note(1);
    ASSERT_TRUE(element.has_value());
    EXPECT_EQ(Session::score_entry(s.score(), *element), 1u);
    EXPECT_FALSE(Session::score_entry(s.score(), 0).has_value());
    EXPECT_FALSE(Session::score_entry(s.score(), 1'000'000).has_value());
    ASSERT_TRUE(s.apply_edit(edit::DeleteNote{1}).has_value());
    EXPECT_FALSE(s.score().items.index_of_note(1).has_value());
    ASSERT_TRUE(s.undo());
    EXPECT_TRUE(s.score().items.index_of_note(1).has_value());
}

}  // namespace
