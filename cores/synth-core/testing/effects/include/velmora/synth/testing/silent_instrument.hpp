#pragma once

#include <cstdint>
#include <span>

#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth::testing {

// An instrument that sounds nothing and holds no note: each operation every model must supply
// does nothing, and the contract's defaults stay. Doubles derive from it and override only what
// they check. Never allocates.
class SilentInstrument : public Instrument {
public:
    void note_on(std::uint8_t, float, float) override {}
    void note_off(std::uint8_t) override {}
    void release_all() override {}
    void silence_all() override {}
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float>, std::span<float>) override {}
    bool is_silent() const override { return true; }
    std::uint64_t active_voice_count() const override { return 0; }
    bool is_note_active(std::uint8_t) const override { return false; }
    void reset() override {}
};

}  // namespace velmora::synth::testing
