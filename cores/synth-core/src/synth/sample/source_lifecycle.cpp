/*
 * Returns sample players and grain clouds to an unstarted state, and copies a live cloud over a
 * checkpoint of the same layout.
 */
#include "velmora/synth/sample/grain_cloud.hpp"
#include "velmora/synth/sample/sample_playback.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

void SamplePlayback::reset() noexcept {
    cursor_ = 0.0;
    phase_ = 0.0;
    // With `armed_` cleared as well, the first step after a reset needs a real gate or trigger
    // edge to start.
    started_ = ended_ = armed_ = false;
    previous_trigger_ = previous_gate_ = false;
}

void GrainCloud::reset() noexcept {
    // The flags and `active_` are cleared together because the mix lowers the count as grains
    // finish.
    for (Grain& g : grains_) g.active = 0;
    active_ = 0;
    launches_ = 0;
    accumulator_ = compensation_ = 0.0;
    threshold_ = 1.0;
    scan_offset_ = 0.0;
    cursor_ = 0.0;
    cursor_initialised_ = restart_pending_ = previous_gate_ = previous_trigger_ = false;
    reseed();
}

void GrainCloud::copy_checkpoint(GrainCloud& checkpoint, const GrainCloud& live) noexcept {
    if (checkpoint.grains_.size() != live.grains_.size()) fatal("consumed grain storage layout");
    if (checkpoint.memo_.ring_size() != live.memo_.ring_size() ||
        checkpoint.memo_.value_count() != live.memo_.value_count()) {
        fatal("length mismatch: grain window tables");
    }
    // Equal lengths: the vectors copy into their own storage.
    checkpoint = live;
}

}  // namespace velmora::synth
