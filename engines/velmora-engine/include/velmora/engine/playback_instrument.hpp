#pragma once

#include "velmora/fx/graph/effect_graph_document.hpp"
#include "velmora/project/project.hpp"

namespace velmora::sound {

struct PlaybackInstrument {
    PlaybackInstrument() = delete;

    // The patch's insert chain: EQ bands, a chorus for the electric and synth sounds, the plate,
    // the stereo image and a gentle drive, each node fed by the one before it.
    static fx::EffectGraphDocument effect_chain(project::Patch patch);
};

}  // namespace velmora::sound
