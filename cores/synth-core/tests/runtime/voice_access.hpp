#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"

namespace velmora::synth::modular {

// Reaches the parts a test breaks to stand for a construction fault, and the note serial a test
// moves to its end.
struct ModularVoiceTestAccess {
    static std::unique_ptr<WideCarrier>& carrier(ModularVoice& v) { return v.carrier_; }
    static std::optional<TimingState>& timing(ModularVoice& v) { return v.timing_; }
    static std::unique_ptr<GlideState>& glide(ModularVoice& v) { return v.glide_; }
    static OutputStage& output(ModularVoice& v) { return v.output_; }
    static EnvelopeLaw& envelope(ModularVoice& v) { return v.envelope_; }
    static std::vector<NodeControls>& controls(ModularVoice& v) { return v.controls_; }
    static std::uint64_t& serial(ModularVoice& v) { return v.serial_; }
};

}  // namespace velmora::synth::modular
