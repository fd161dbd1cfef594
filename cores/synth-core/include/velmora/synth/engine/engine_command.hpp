#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "velmora/synth/engine/engine_request.hpp"
#include "velmora/synth/instrument/contract/instrument_model.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/replacement/track_event.hpp"

namespace velmora::synth {

// Which insert chain an effect command addresses: the master chain or one track's.
struct EffectTarget {
    bool master = true;
    std::uint8_t track = 0;  // when not master

    static constexpr EffectTarget master_chain() { return {true, 0}; }
    static constexpr EffectTarget track_chain(std::uint8_t index) { return {false, index}; }
    friend bool operator==(const EffectTarget&, const EffectTarget&) = default;
};

// One change to a built engine, applied at once between two render calls; no frame offset.
struct EngineCommand {
    struct Nop {};
    struct Midi {
        std::uint32_t message = 0;
        std::uint8_t receiver = 0;
    };
    struct MpeSetup {
        std::uint8_t receiver = 0;
    };
    // Any track event: the performance events (tags 0..6) and the key, pedal, release and
    // silence events (tags 7..11).
    struct RoutedEvent {
        TrackEvent event;
        std::uint8_t track = 0;
    };
    struct InstrumentSettings {
        InstrumentSpec settings;
        std::uint8_t track = 0;
    };
    struct TrackGain {
        float gain = 1.0f;
        std::uint8_t track = 0;
    };
    struct MasterGain {
        float gain = 1.0f;
    };
    struct TrackHold {
        bool hold = false;
        std::uint8_t track = 0;
    };
    struct Playback {
        PlaybackAction action;
    };
    struct Transport {
        std::optional<double> beat;
        std::optional<double> tempo_bpm;
        bool running = true;
    };
    struct EffectParameter {
        std::uint32_t node = 0;
        std::uint8_t key = 0;
        double value = 0.0;
        EffectTarget target;
    };
    struct EffectReset {
        EffectTarget target;
    };

    using Value = std::variant<Nop, Midi, MpeSetup, RoutedEvent, InstrumentSettings, TrackGain, MasterGain, TrackHold,
                               Playback, Transport, EffectParameter, EffectReset>;
    Value value;
};

}  // namespace velmora::synth
