#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "velmora/synth/engine/budget/work_budget.hpp"
#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth {

// The voice limit that refuses nothing.
inline constexpr std::uint64_t no_voice_limit = std::numeric_limits<std::uint64_t>::max();

// The wrapper through which the engine hands note-ons to a track's instrument. A note-on that
// needs a new voice is admitted only under the engine-wide voice limit and the work budget; a
// refused one is dropped and counted, and never reaches the instrument. Everything else is
// forwarded, or answered with the interface default where the engine must not reach the inner
// instrument's staging, probes, mappings or transport through the wrapper.
//
// Built on the stack around a borrowed instrument for one call sequence (a routed event, one
// track's schedule sweep in a sub-block, a flush of pending note-offs); the caller reads the two
// counters back and drops it. Owns nothing; never allocates.
class BudgetedInstrument final : public Instrument {
public:
    // other_voices: the voices sounding in every other instrument of the engine, old tails
    // included. voice_limit: the engine-wide limit, `no_voice_limit` for none.
    BudgetedInstrument(std::optional<WorkBudget> budget, Instrument& inner, std::uint64_t other_voices,
                       std::uint64_t voice_limit) noexcept
        : budget_(budget), inner_(inner), other_voices_(other_voices), voice_limit_(voice_limit) {}

    // The wrapper for flushing pending note-offs: no budget, no other voices, no limit.
    static BudgetedInstrument for_flush(Instrument& inner) noexcept { return {std::nullopt, inner, 0, no_voice_limit}; }

    // Note-ons refused so far, and those of them refused by the work budget.
    std::uint32_t rejected() const noexcept { return rejected_; }
    std::uint32_t rejected_for_work() const noexcept { return rejected_for_work_; }

    std::optional<ControlSnapshot> control_snapshot() const override;
    std::optional<WorkProfile> work_profile() const override;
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
    bool is_silent() const override;
    std::uint64_t active_voice_count() const override;
    bool is_note_active(std::uint8_t key) const override;
    bool restrikes_held_key() const override;
    void reset() override;

private:
    // The voice limit and then the work budget, each counting its refusal.
    bool admits_new_voice();

    std::optional<WorkBudget> budget_;
    Instrument& inner_;
    std::uint64_t other_voices_;
    std::uint64_t voice_limit_;
    std::uint32_t rejected_ = 0;
    std::uint32_t rejected_for_work_ = 0;
};

}  // namespace velmora::synth
