#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "velmora/synth/instrument/contract/errors.hpp"
#include "velmora/synth/instrument/contract/instrument_model.hpp"
#include "velmora/synth/instrument/contract/observation.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/instrument/contract/staged_renderer.hpp"
#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/instrument/contract/work_profile.hpp"
#include "velmora/synth/modular/mapping/modular_settings.hpp"

namespace velmora::dsp {
class SynthesisMemoryBudget;
}

namespace velmora::synth {

namespace modular {
struct MappingInstallPlan;
}
class VoiceCrew;

// The control state a modular instrument reports (its performance settings), and a prepared
// macro mapping install; no other instrument has them. The install exchanges objects with its
// plan (a modular record), so the plan travels by handle and its owner drops what comes back on
// the control side.
using ControlSnapshot = modular::ModularSettings;
struct MappingInstallPlan {
    std::shared_ptr<modular::MappingInstallPlan> plan;
};

// The one interface through which the engine drives a sound source: thirty operations in a fixed
// order. The defaults below are part of the contract: the engine tells a fixed model from a
// modular one by them (no staged renderer, no work profile, zero latency, no mapping install).
// Operations 16, 17, 21-24 and 26-28 and 30 belong to each model.
//
// Render thread, one call at a time; no operation allocates, frees, locks or waits. Operations
// taking a key accept any byte and play it as at most 127 (`clamp_key`).
class Instrument {
public:
    Instrument() = default;
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;
    virtual ~Instrument() = default;

    // 1. none
    virtual std::optional<ControlSnapshot> control_snapshot() const;
    // 2. Block-staged rendering without a memory budget; true when the instrument now renders
    // staged. false
    virtual bool prepare_staging();
    // 3. The same inside a budget (null: none); a failure is returned. success, false
    virtual std::expected<bool, AdmissionError> prepare_staging_within(const dsp::SynthesisMemoryBudget* budget);
    // 4. An instrument that returns one renders through it and gets no `update_transport` from
    // the track loop. none
    virtual StagedRenderer* staged_renderer();
    // 5. `observe` followed by `ObservationProbe::capture`. not available, reason 0
    virtual std::expected<CompactObservation, ObservationUnavailable> observe_compact(const ProbeRequest& request);
    // 6. Up to eight probes of the playing program. not available, reason 0
    virtual std::expected<Observation, ObservationUnavailable> observe(const ProbeRequest& request);
    // 7. The per-voice work; none means not modelled. none
    virtual std::optional<WorkProfile> work_profile() const;
    // 8., 9. Check and install a macro mapping. UnsupportedInstrument
    virtual std::expected<void, InstrumentBuildError> preflight_mapping(const MappingInstallPlan& mapping);
    virtual std::expected<void, InstrumentBuildError> install_mapping(const MappingInstallPlan& mapping);
    // 10. Whether `apply_expression` means anything. false
    virtual bool accepts_expression() const;
    // 11. Instrument-wide expression; true when taken. false
    virtual bool apply_expression(const ExpressionControls& expression);
    // 12. Whether the instrument understands note ids. false
    virtual bool accepts_identified_notes() const;
    // 13. One identified-note event; true when taken. false, the event ignored
    virtual bool handle_event(const PerformanceEvent& event);
    // 14. Whether a voice still plays that note id. false
    virtual bool is_note_id_active(std::uint64_t note_id) const;
    // 15. Output latency in frames, finite within 0..65536, read once at engine build. 0.0
    virtual float latency_frames() const;

    // 16. Starts a note; a velocity that maps to 0 (`map_velocity`) releases the key instead.
    virtual void note_on(std::uint8_t key, float detune_cents, float velocity) = 0;
    // 17. Releases the voices of the key.
    virtual void note_off(std::uint8_t key) = 0;
    // 18. The sustain pedal. no effect
    virtual void set_sustain(bool on);
    // 19. True when the instrument keeps the pedal itself; the sustain adapter then passes every
    // operation through. false
    virtual bool handles_sustain() const;
    // 20. True when a new note now reuses the sounding voice. false
    virtual bool reuses_mono_voice() const;
    // 21. Releases every sounding note; tails may ring.
    virtual void release_all() = 0;
    // 22. Ends every note at once (a short fade in the models).
    virtual void silence_all() = 0;
    // 23. New settings; an `InstrumentSpec` of another model is ignored.
    virtual void update_settings(const InstrumentSpec& spec) = 0;
    // 24. Renders the shorter of the two lengths and adds it into both buffers.
    virtual void render(std::span<float> left, std::span<float> right) = 0;
    // 25. Informs tempo-following instruments. no effect
    virtual void update_transport(const TransportState& transport);
    // 26. True when no voice sounds any more.
    virtual bool is_silent() const = 0;
    // 27. Voices sounding, releasing ones included.
    virtual std::uint64_t active_voice_count() const = 0;
    // 28. Whether a sounding voice plays the key.
    virtual bool is_note_active(std::uint8_t key) const = 0;
    // 29. True when a note-on for a sounding key strikes that voice again. true
    virtual bool restrikes_held_key() const;
    // 30. Every voice and smoother back to its state after construction.
    virtual void reset() = 0;

    // Beside those: renders the sounding voices of each sub-block on the crew's threads as well
    // (null: alone), with the same samples; true when it does. Cold, before the first block; the
    // crew outlives the renders. false
    virtual bool share_voices(VoiceCrew* crew);
};

}  // namespace velmora::synth
