#pragma once

// Pointer hit tests over the window walk and the note folds the roll uses. None allocates
// except marquee_ids, which builds its id list.

#include "velmora/piano_roll/geometry.hpp"
#include "velmora/piano_roll/note_index.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::piano_roll {

enum class HitTool : std::uint8_t { Select = 0, Draw = 1, NoEditing = 2 };
enum class NoteZone : std::uint8_t { StartEdge = 0, EndEdge = 1, Body = 2 };

struct NoteHit {
    RollNoteView note;
    Rect rect;
    NoteZone zone = NoteZone::Body;
};

// One candidate of the search; the ranking fields decide between candidates.
struct NoteCandidate {
    NoteHit hit;
    double distance = 0.0;  // seconds, 0 inside
    bool inside = false;
    bool near_selected = false;
    bool selected = false;
};

struct HitProbe {
    const RollGeometry* geometry = nullptr;
    const RollSelection* selection = nullptr;
    std::optional<PixelSnap> pixel_snap;
    float x = 0.0f;
    float y = 0.0f;
    HitTool tool = HitTool::Select;
    double pointer_time = 0.0;
};

float hit_slack(HitTool tool) noexcept;
std::optional<NoteCandidate> note_hit_candidate(const HitProbe& probe, const RollNoteView& note);
// Near-selected, then inside, then smaller distance, then selected; on a tie the later note wins.
void hit_test_note(std::optional<NoteCandidate>& best, const NoteCandidate& candidate) noexcept;

std::optional<NoteHit> hit_at(const RollNotes& notes, const RollSelection& selection, const RollGeometry& g,
                              const std::optional<PixelSnap>& pixel_snap, float x, float y, HitTool tool);

struct StemHit {
    RollNoteView note;
    float distance_sq = 0.0f;  // px²
    bool selected = false;
};

struct StemProbe {
    const RollGeometry* geometry = nullptr;
    const RollSelection* selection = nullptr;
    Rect lane;
    float x = 0.0f;
    float y = 0.0f;
};

// Stem top of a velocity: 0 and 1 at the lane bottom, 127 and above at its top.
float stem_top(const Rect& lane, std::uint8_t velocity) noexcept;
std::optional<StemHit> stem_candidate(const StemProbe& probe, const RollNoteView& note) noexcept;
// Smaller score wins; on equal scores a selected note wins, otherwise the earlier one stays.
void hit_test_stem(std::optional<StemHit>& best, const StemHit& candidate) noexcept;
// The notes whose stems can lie within 6 px of the pointer.
RollWindow stem_window(const RollGeometry& g, float x) noexcept;
std::optional<StemHit> best_stem_hit(const RollNotes& notes, const StemProbe& probe);

// Velocity bounds of the selected notes with each velocity read as 1..127.
std::optional<std::pair<std::uint8_t, std::uint8_t>> velocity_range(const RollSelection& selection,
                                                                     const RollNotes& notes);

struct MarqueeIds {
    std::vector<NoteId> ids;
    bool additive = false;
};
MarqueeIds marquee_ids(const RollNotes& notes, const RollGeometry& g, const std::optional<PixelSnap>& pixel_snap,
                       const Rect& marquee, bool additive);

// What the note context menu's body is told about its note.
struct NoteMenuFacts {
    bool selected = false;
    // Another note on this pitch starts at or after this note's end − 1e-6 s.
    bool has_successor = false;
    // A set of two or more ids holding this note, all on its pitch, with no unselected note
    // on that pitch starting strictly inside the selection's time range.
    bool group_mergeable = false;
};
NoteMenuFacts note_menu_facts(const RollNotes& notes, const RollSelection& selection, const RollNoteView& note);

// Folds over the window walk.
// Another note on the reference's pitch that starts at or after its end − 1e-6 s.
bool has_successor(const RollNotes& notes, const RollNoteView& reference);
// A note outside `excluded` on `pitch` starting strictly inside (s0 + 1e-9, e0 − 1e-9).
bool has_interloper(const RollNotes& notes, const RollSelection::IdSet& excluded, std::uint8_t pitch, double s0,
                    double e0);
std::optional<RollNoteView> first_after_end(const RollNotes& notes, const RollWindow& window,
                                            const RollNoteView& reference);
std::pair<std::uint8_t, std::uint8_t> pitch_span(const RollNotes& notes, const RollWindow& window,
                                                 std::pair<std::uint8_t, std::uint8_t> initial);

struct NoteBox {
    double start = 0.0;
    double end = 0.0;
    std::uint8_t lowest = 0;
    std::uint8_t highest = 0;
};
// Widened by every selected note found; an id without a note leaves it unchanged.
NoteBox selection_box(const RollNotes& notes, const RollSelection& selection, NoteBox initial);
std::pair<std::uint8_t, std::uint8_t> selection_velocity_span(const RollNotes& notes, const RollSelection& selection,
                                                              std::pair<std::uint8_t, std::uint8_t> initial);

}  // namespace velmora::piano_roll
