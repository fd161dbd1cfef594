/*
 * Wraps an instrument and, if that instrument does not handle sustain itself, holds back note
 * releases while the pedal is down. Releases by key wait as flags in pending_keys_, releases by
 * note id in the fixed-size table pending_ids_, and set_sustain(false) delivers both. A new strike
 * cancels the waiting release of its key or id, and a strike whose velocity maps to 0 counts as a
 * release. Other calls are forwarded to inner_, with release_all, silence_all and reset dropping
 * the waiting releases first.
 */
#include "velmora/synth/instruments/factory/sustain_adapter.hpp"

#include <utility>

#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

std::unique_ptr<SustainAdapter> SustainAdapter::create(std::unique_ptr<Instrument> inner) {
    return std::make_unique<SustainAdapter>(std::move(inner));
}

// Returns true when the release is now waiting, or was already, so a repeated release takes no
// second slot. False tells the caller to send it at once: the inner instrument takes no identified
// notes, the note no longer sounds, or the table has no room.
bool SustainAdapter::defer_identified_release(std::span<DeferredRelease, deferred_release_capacity> pending,
                                              std::uint64_t note_id, const Instrument& inner) noexcept {
    if (!inner.accepts_identified_notes() || !inner.is_note_id_active(note_id)) return false;
    bool full = true;
    for (const DeferredRelease& entry : pending) {
        if (entry.occupied != 0 && entry.note_id == note_id) return true;
        full = full && entry.occupied != 0;
    }
    // Only a full table is swept. Slots whose notes have meanwhile ended by themselves are freed,
    // since their releases would reach nothing.
    if (full) {
        for (DeferredRelease& entry : pending) {
            if (!inner.is_note_id_active(entry.note_id)) entry = {};
        }
    }
    for (DeferredRelease& entry : pending) {
        if (entry.occupied == 0) {
            entry = {1, note_id};
            return true;
        }
    }
    return false;
}

SustainAdapter::SustainAdapter(std::unique_ptr<Instrument> inner) : inner_(std::move(inner)) {
    if (!inner_) fatal("sustain adapter without an instrument");
    // Asked once and kept, so the adapter relies on this answer staying the same for the life of
    // the inner instrument.
    inner_handles_sustain_ = inner_->handles_sustain();
}

std::optional<ControlSnapshot> SustainAdapter::control_snapshot() const { return inner_->control_snapshot(); }
bool SustainAdapter::prepare_staging() { return inner_->prepare_staging(); }
std::expected<bool, AdmissionError> SustainAdapter::prepare_staging_within(const dsp::SynthesisMemoryBudget* budget) {
    return inner_->prepare_staging_within(budget);
}
StagedRenderer* SustainAdapter::staged_renderer() { return inner_->staged_renderer(); }
std::expected<CompactObservation, ObservationUnavailable> SustainAdapter::observe_compact(const ProbeRequest& request) {
    return inner_->observe_compact(request);
}
std::expected<Observation, ObservationUnavailable> SustainAdapter::observe(const ProbeRequest& request) {
    return inner_->observe(request);
}
std::optional<WorkProfile> SustainAdapter::work_profile() const { return inner_->work_profile(); }
std::expected<void, InstrumentBuildError> SustainAdapter::preflight_mapping(const MappingInstallPlan& mapping) {
    return inner_->preflight_mapping(mapping);
}
std::expected<void, InstrumentBuildError> SustainAdapter::install_mapping(const MappingInstallPlan& mapping) {
    return inner_->install_mapping(mapping);
}
bool SustainAdapter::accepts_expression() const { return inner_->accepts_expression(); }
bool SustainAdapter::apply_expression(const ExpressionControls& expression) {
    return inner_->apply_expression(expression);
}
bool SustainAdapter::accepts_identified_notes() const { return inner_->accepts_identified_notes(); }
bool SustainAdapter::handle_event(const PerformanceEvent& event) {
    if (inner_handles_sustain_) return inner_->handle_event(event);
    std::uint64_t released_id = 0;
    if (const PerformanceEvent::NoteOn* start = event.note_on()) {
        if (map_velocity(start->velocity) != 0) {
            // The inner instrument is asked first. If it refuses the strike, a waiting release for
            // the same id stays in the table, so an older note under that id still ends when the
            // pedal comes up.
            if (!inner_->handle_event(event)) return false;
            for (DeferredRelease& entry : pending_ids_) {
                if (entry.occupied != 0 && entry.note_id == start->note_id) entry = {};
            }
            return true;
        }
        released_id = start->note_id;
    } else if (const auto* off = std::get_if<PerformanceEvent::NoteOffById>(&event.body)) {
        released_id = off->note_id;
    } else {
        return inner_->handle_event(event);
    }
    // A release that cannot wait (the table full of notes still sounding) goes out at once
    // rather than leave its note hanging.
    if (sustain_held_ && defer_identified_release(pending_ids_, released_id, *inner_)) return true;
    // A strike with zero velocity is also sent on in this form, as a plain release by id.
    return inner_->handle_event(PerformanceEvent{PerformanceEvent::NoteOffById{released_id}});
}
bool SustainAdapter::is_note_id_active(std::uint64_t note_id) const { return inner_->is_note_id_active(note_id); }
float SustainAdapter::latency_frames() const { return inner_->latency_frames(); }
void SustainAdapter::note_on(std::uint8_t key, float detune_cents, float velocity) {
    // Clamped before use because the key indexes pending_keys_.
    key = clamp_key(key);
    if (map_velocity(velocity) != 0) {
        // Without this, lifting the pedal would release the key that has just been struck again.
        if (!inner_handles_sustain_) pending_keys_[key] = false;
        inner_->note_on(key, detune_cents, velocity);
    } else {
        note_off(key);
    }
}

void SustainAdapter::note_off(std::uint8_t key) {
    key = clamp_key(key);
    if (inner_handles_sustain_ || !sustain_held_) {
        inner_->note_off(key);
    } else {
        // A flag rather than a count: several releases of one key under the pedal become a single
        // note_off when it lifts.
        pending_keys_[key] = true;
    }
}

void SustainAdapter::set_sustain(bool on) {
    if (inner_handles_sustain_) {
        inner_->set_sustain(on);
        return;
    }
    // A repeated pedal message changes nothing, so waiting releases are delivered once per lift.
    if (on == sustain_held_) return;
    if (on) {
        sustain_held_ = true;
        inner_->set_sustain(true);
        return;
    }
    // The waiting releases go straight to the inner instrument. Calling this class's own note_off
    // here would only mark them as pending again, because sustain_held_ is still true.
    for (std::size_t key = 0; key < pending_keys_.size(); ++key) {
        if (!pending_keys_[key]) continue;
        pending_keys_[key] = false;
        inner_->note_off(static_cast<std::uint8_t>(key));
    }
    // Copied and cleared first, so the table is already empty while the inner instrument handles
    // the releases.
    const DeferredReleases held = pending_ids_;
    pending_ids_ = {};
    for (const DeferredRelease& entry : held) {
        if (entry.occupied != 0) inner_->handle_event(PerformanceEvent{PerformanceEvent::NoteOffById{entry.note_id}});
    }
    sustain_held_ = false;
    inner_->set_sustain(false);
}

// Drops the waiting releases without sending them. The pedal counts as up afterwards, so a further
// set_sustain(true) is needed, and is not ignored as a repeat, before releases are held back
// again.
void SustainAdapter::forget_pending() noexcept {
    sustain_held_ = false;
    pending_keys_.fill(false);
    pending_ids_ = {};
}
bool SustainAdapter::handles_sustain() const { return inner_handles_sustain_; }
bool SustainAdapter::reuses_mono_voice() const { return inner_->reuses_mono_voice(); }
void SustainAdapter::release_all() {
    forget_pending();
    inner_->release_all();
}
void SustainAdapter::silence_all() {
    forget_pending();
    inner_->silence_all();
}
void SustainAdapter::update_settings(const InstrumentSpec& spec) { inner_->update_settings(spec); }
void SustainAdapter::render(std::span<float> left, std::span<float> right) { inner_->render(left, right); }
void SustainAdapter::update_transport(const TransportState& transport) { inner_->update_transport(transport); }
bool SustainAdapter::is_silent() const { return inner_->is_silent(); }
std::uint64_t SustainAdapter::active_voice_count() const { return inner_->active_voice_count(); }
bool SustainAdapter::is_note_active(std::uint8_t key) const { return inner_->is_note_active(key); }
bool SustainAdapter::restrikes_held_key() const { return inner_->restrikes_held_key(); }
bool SustainAdapter::share_voices(VoiceCrew* crew) { return inner_->share_voices(crew); }
void SustainAdapter::reset() {
    forget_pending();
    inner_->reset();
}

}  // namespace velmora::synth
