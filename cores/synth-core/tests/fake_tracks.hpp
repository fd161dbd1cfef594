#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "fake_instruments.hpp"
#include "velmora/synth/engine/budget/work_budget.hpp"

namespace velmora::synth::test {

// A few lines of engine tracks: each with an optional profile, an instrument sounding a set
// number of voices and its old-tail slots.
class FakeTracks final : public WorkTracks {
public:
    struct Track {
        std::optional<WorkProfile> profile;
        ScriptedInstrument instrument;
        std::vector<std::optional<OldTailWork>> tails;
    };

    Track& add(std::optional<WorkProfile> profile, std::uint64_t voices) {
        Track& t = tracks.emplace_back();
        t.profile = profile;
        t.instrument.answers.voices = voices;
        return t;
    }

    // Adds a tail whose instrument sounds `voices`; the instrument lives as long as this record.
    void add_tail(Track& track, OldTailKind kind, const WorkProfile& profile, std::uint64_t voices) {
        ScriptedInstrument& tail = tail_instruments.emplace_back();
        tail.answers.voices = voices;
        track.tails.push_back(OldTailWork{kind, profile, &tail});
    }

    std::size_t track_count() const override { return tracks.size(); }
    const std::optional<WorkProfile>& track_profile(std::size_t i) const override { return tracks[i].profile; }
    const Instrument& track_instrument(std::size_t i) const override { return tracks[i].instrument; }
    std::size_t old_tail_slot_count(std::size_t i) const override { return tracks[i].tails.size(); }
    std::optional<OldTailWork> old_tail(std::size_t i, std::size_t slot) const override { return tracks[i].tails[slot]; }

    std::deque<Track> tracks;
    std::deque<ScriptedInstrument> tail_instruments;
};

// A profile with the given first components, the rest 0.
inline WorkProfile profile_of(std::initializer_list<std::uint64_t> first) {
    WorkProfile p;
    std::size_t i = 0;
    for (std::uint64_t v : first) p.components[i++] = v;
    return p;
}

}  // namespace velmora::synth::test
