/*
 * Provides two fake instruments for tests of code that drives the Instrument interface. One
 * behaves like a tiny synthesiser: notes set a flag per key, and rendering, silence and the voice
 * count all follow from those flags. The other makes no sound: each overridden operation records
 * its name and gives a fixed or test-set answer, so a test can ask afterwards which calls came
 * through.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "velmora/synth/instrument/contract/instrument.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth::test {

// A model that implements only the operations each model must supply and keeps every default:
// one voice per started key, a constant 0.25 per frame while any key sounds.
class MinimalModel final : public Instrument {
public:
    struct Start {
        std::uint8_t key;
        float detune_cents;
        float velocity;
    };

    void note_on(std::uint8_t key, float detune_cents, float velocity) override {
        // A velocity that maps to zero acts as a release: releases goes up, while starts and
        // last_start stay as they were. The raw key can be passed on because note_off clamps it
        // itself.
        if (map_velocity(velocity) == 0) return note_off(key);
        // sounding has 128 entries while a std::uint8_t reaches 255, so the key is clamped before
        // it becomes an index. last_start therefore records the clamped key.
        key = clamp_key(key);
        sounding[key] = true;
        last_start = Start{key, detune_cents, std::min(velocity, 1.0f)};
        // A key that is already sounding counts as another start, though the voice count stays the
        // same.
        ++starts;
    }
    void note_off(std::uint8_t key) override {
        sounding[clamp_key(key)] = false;
        // Goes up even when the key was not sounding.
        ++releases;
    }
    // Like silence_all and reset, this clears only the flags; starts, releases and last_start keep
    // their values.
    void release_all() override { sounding.fill(false); }
    void silence_all() override { sounding.fill(false); }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        if (is_silent()) return;
        const std::size_t frames = std::min(left.size(), right.size());
        // Adds to the buffers, so what the caller left in them remains. The level does not grow
        // with the number of keys: three held keys still add 0.25. If one buffer is longer, its
        // extra frames stay untouched.
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] += 0.25f;
            right[i] += 0.25f;
        }
    }
    bool is_silent() const override { return active_voice_count() == 0; }
    std::uint64_t active_voice_count() const override {
        std::uint64_t n = 0;
        for (bool s : sounding) n += s ? 1 : 0;
        return n;
    }
    bool is_note_active(std::uint8_t key) const override { return sounding[clamp_key(key)]; }
    void reset() override { sounding.fill(false); }

    std::array<bool, 128> sounding{};
    Start last_start{};
    int starts = 0;
    int releases = 0;
};

// An instrument whose answers a test sets and which logs every operation that reaches it by
// name, without allocating.
class ScriptedInstrument final : public Instrument {
public:
    // The comma operator runs log first and then yields the value on its right, which lets each
    // operation here record and answer in one return statement.
    std::optional<ControlSnapshot> control_snapshot() const override { return log("control_snapshot"), ControlSnapshot{}; }
    bool prepare_staging() override { return log("prepare_staging"), true; }
    std::expected<bool, AdmissionError> prepare_staging_within(const dsp::SynthesisMemoryBudget*) override {
        return log("prepare_staging_within"), true;
    }
    StagedRenderer* staged_renderer() override { return log("staged_renderer"), nullptr; }
    std::expected<CompactObservation, ObservationUnavailable> observe_compact(const ProbeRequest&) override {
        return log("observe_compact"), CompactObservation{};
    }
    std::expected<Observation, ObservationUnavailable> observe(const ProbeRequest&) override {
        return log("observe"), Observation{};
    }
    std::optional<WorkProfile> work_profile() const override { return log("work_profile"), WorkProfile{}; }
    std::expected<void, InstrumentBuildError> preflight_mapping(const MappingInstallPlan&) override {
        return log("preflight_mapping"), std::expected<void, InstrumentBuildError>{};
    }
    std::expected<void, InstrumentBuildError> install_mapping(const MappingInstallPlan&) override {
        return log("install_mapping"), std::expected<void, InstrumentBuildError>{};
    }
    bool accepts_expression() const override { return log("accepts_expression"), true; }
    bool apply_expression(const ExpressionControls&) override { return log("apply_expression"), true; }
    bool accepts_identified_notes() const override { return log("accepts_identified_notes"), answers.accepts_ids; }
    bool handle_event(const PerformanceEvent&) override { return log("handle_event"), answers.event_answer; }
    bool is_note_id_active(std::uint64_t id) const override {
        return log("is_note_id_active"), answers.id_active && id == 9;
    }
    float latency_frames() const override { return log("latency_frames"), 12.5f; }
    void note_on(std::uint8_t, float, float) override { log("note_on"); }
    void note_off(std::uint8_t) override { log("note_off"); }
    void set_sustain(bool) override { log("set_sustain"); }
    bool handles_sustain() const override { return log("handles_sustain"), true; }
    bool reuses_mono_voice() const override { return log("reuses_mono_voice"), answers.mono_reuse; }
    void release_all() override { log("release_all"); }
    void silence_all() override { log("silence_all"); }
    void update_settings(const InstrumentSpec&) override { log("update_settings"); }
    void render(std::span<float>, std::span<float>) override { log("render"); }
    void update_transport(const TransportState&) override { log("update_transport"); }
    // Reads answers.voices directly instead of calling active_voice_count, so one query leaves
    // exactly one name in the log.
    bool is_silent() const override { return log("is_silent"), answers.voices == 0; }
    std::uint64_t active_voice_count() const override { return log("active_voice_count"), answers.voices; }
    bool is_note_active(std::uint8_t) const override { return log("is_note_active"), answers.key_sounding; }
    bool restrikes_held_key() const override { return log("restrikes_held_key"), answers.restrikes; }
    void reset() override { log("reset"); }

    // How often the named operation reached this instrument.
    int calls(std::string_view name) const {
        // Counts only what was logged since the last clear_log, and at most the 256 names the log
        // can hold.
        int n = 0;
        for (std::size_t i = 0; i < logged; ++i) n += names[i] == name ? 1 : 0;
        return n;
    }
    // Old names stay in the array but are not read again, since calls() stops at logged.
    void clear_log() { logged = 0; }

    // The answers the operations give.
    struct Answers {
        std::uint64_t voices = 0;
        bool key_sounding = false;
        bool restrikes = true;
        bool mono_reuse = false;
        bool accepts_ids = false;
        bool id_active = false;  // for note id 9 only
        bool event_answer = true;
    };
    Answers answers;

private:
    // Stores views without copying the text, so a name must outlive the log; the callers here pass
    // string literals. It is const, with mutable storage behind it, because const queries are
    // logged too.
    void log(std::string_view name) const {
        // Once 256 names are held, further calls are dropped without notice, so a long test has to
        // clear the log before counting.
        if (logged < names.size()) names[logged++] = name;
    }
    mutable std::array<std::string_view, 256> names{};
    mutable std::size_t logged = 0;
};

}  // namespace velmora::synth::test
