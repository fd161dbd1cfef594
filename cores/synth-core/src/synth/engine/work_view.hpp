/*
 * Presents the engine's track vector through the WorkTracks interface, so the work budget reads
 * profiles, instruments and old tails in one form. The view holds a reference and copies no
 * tracks, so the vector must outlive it.
 */
#pragma once

#include "velmora/synth/engine/engine.hpp"

namespace velmora::synth {

// The tracks as the work budget reads them, old tails included.
class Engine::WorkView final : public WorkTracks {
public:
    explicit WorkView(const std::vector<Track>& tracks) : tracks_(tracks) {}
    std::size_t track_count() const override { return tracks_.size(); }
    const std::optional<WorkProfile>& track_profile(std::size_t i) const override { return tracks_[i].work_profile; }
    const Instrument& track_instrument(std::size_t i) const override { return *tracks_[i].instrument; }
    std::size_t old_tail_slot_count(std::size_t i) const override { return tracks_[i].old_tails.size(); }
    std::optional<OldTailWork> old_tail(std::size_t i, std::size_t slot) const override {
        const OldTail& tail = tracks_[i].old_tails[slot];
        if (!tail) return std::nullopt;
        const ReplacementMember& m = tail.member();
        // The order decides the kind: a member with both a mapping owner and a work profile
        // reports MappingOwner. Only the Modelled result carries a profile and an instrument
        // pointer.
        if (m.mapping_owner) return OldTailWork{OldTailKind::MappingOwner, {}, nullptr};
        if (!m.work_profile) return OldTailWork{OldTailKind::NotModelled, {}, nullptr};
        return OldTailWork{OldTailKind::Modelled, *m.work_profile, m.instrument.get()};
    }

private:
    const std::vector<Track>& tracks_;
};

}  // namespace velmora::synth
