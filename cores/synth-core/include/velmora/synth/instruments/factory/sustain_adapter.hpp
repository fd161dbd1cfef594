#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth {

// The sustain wrapper the factory puts around every model but the piano: while the pedal is
// down it holds back key releases and releases by note id, and sends them when the pedal lifts.
// An instrument that keeps the pedal itself gets every operation passed through. Fixed tables;
// render thread.
class SustainAdapter final : public Instrument {
public:
    // One note-off of an identified note held back while the pedal is down.
    struct DeferredRelease {
        std::uint64_t occupied = 0;  // 0 or 1
        std::uint64_t note_id = 0;
    };
    static constexpr std::size_t deferred_release_capacity = 64;
    using DeferredReleases = std::array<DeferredRelease, deferred_release_capacity>;

    // Records the note-off of `note_id` for the pedal release. False, with nothing recorded, when
    // `inner` takes no identified notes, the id is not active in it, or all entries hold ids that
    // are still active (the caller then sends the note-off at once); a full table first frees the
    // entries of ended notes.
    static bool defer_identified_release(std::span<DeferredRelease, deferred_release_capacity> pending,
                                         std::uint64_t note_id, const Instrument& inner) noexcept;

    // Takes ownership of `inner` and asks it once whether it keeps the pedal itself. Cold path.
    static std::unique_ptr<SustainAdapter> create(std::unique_ptr<Instrument> inner);

    explicit SustainAdapter(std::unique_ptr<Instrument> inner);

    const Instrument& inner() const noexcept { return *inner_; }

    std::optional<ControlSnapshot> control_snapshot() const override;
    bool prepare_staging() override;
    std::expected<bool, AdmissionError> prepare_staging_within(const dsp::SynthesisMemoryBudget* budget) override;
    StagedRenderer* staged_renderer() override;
    std::expected<CompactObservation, ObservationUnavailable> observe_compact(const ProbeRequest& request) override;
    std::expected<Observation, ObservationUnavailable> observe(const ProbeRequest& request) override;
    std::optional<WorkProfile> work_profile() const override;
    std::expected<void, InstrumentBuildError> preflight_mapping(const MappingInstallPlan& mapping) override;
    std::expected<void, InstrumentBuildError> install_mapping(const MappingInstallPlan& mapping) override;
    bool accepts_expression() const override;
    bool apply_expression(const ExpressionControls& expression) override;
    bool accepts_identified_notes() const override;
    bool handle_event(const PerformanceEvent& event) override;
    bool is_note_id_active(std::uint64_t note_id) const override;
    float latency_frames() const override;
    void note_on(std::uint8_t key, float detune_cents, float velocity) override;
    void note_off(std::uint8_t key) override;
    void set_sustain(bool on) override;
    bool handles_sustain() const override;
    bool reuses_mono_voice() const override;
    void release_all() override;
    void silence_all() override;
    void update_settings(const InstrumentSpec& spec) override;
    void render(std::span<float> left, std::span<float> right) override;
    void update_transport(const TransportState& transport) override;
    bool is_silent() const override;
    std::uint64_t active_voice_count() const override;
    bool is_note_active(std::uint8_t key) const override;
    bool restrikes_held_key() const override;
    void reset() override;
    bool share_voices(VoiceCrew* crew) override;

    bool sustain_held() const noexcept { return sustain_held_; }

private:
    void forget_pending() noexcept;

    std::unique_ptr<Instrument> inner_;
    DeferredReleases pending_ids_{};
    std::array<bool, 128> pending_keys_{};
    bool inner_handles_sustain_ = false;
    bool sustain_held_ = false;
};

}  // namespace velmora::synth
