#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

// Where a rest of one voice stands clear of the other voices' ink on a staff: the rule the
// staff view and the engraved page share. Lengths are in the caller's unit, y downwards.
namespace velmora::score {

// Staff spaces kept between a moved rest and the other voices' ink.
inline constexpr float rest_gap_spaces = 0.25f;

// The way a rest of `voice` moves off the middle line when it meets another voice: up (-1) for
// the voice whose stems go up (`stem_up_voice`), and for a voice without notes on the staff
// numbered below it; down (+1) otherwise.
int rest_side(std::optional<std::uint16_t> stems_up_voice, std::uint16_t voice, bool voice_has_notes);

// A box of ink on one staff and the voice it belongs to.
struct InkBox {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    std::uint16_t voice = 0;
    bool rest = false;  // a rest's glyph (else a note head or stem)
};

// The ink of a staff, kept by left edge. Boxes of one size at one place are held once, so the
// work of a query grows with the distinct boxes near the rest, not with the voices that share
// them: a chord of thousands of voices on one pitch is a handful of boxes. Adding and each
// query take O(log n) plus the distinct boxes that overlap the rest in x.
class RestClearance {
public:
    // Boxes closer than `gap` vertically count as meeting.
    explicit RestClearance(float gap) : gap_(gap) {}

    void add(const InkBox& box);

    // The offset k × `step` (k = 0, 1, 2, …; `step` signed: negative moves up) of the smallest
    // k at which `rest` meets no box of another voice. An equal rest glyph of another voice at
    // the same place is no obstacle: the two read as one rest.
    float offset(const InkBox& rest, float step) const;

private:
    struct Holders {
        std::uint16_t voice = 0;
        bool shared = false;  // held by two or more voices
    };
    using Key = std::tuple<float, float, float, float, bool>;  // left, top, right, bottom, rest
    float gap_ = 0.0f;
    float widest_ = 0.0f;
    std::map<Key, Holders> boxes_;
};

}  // namespace velmora::score
