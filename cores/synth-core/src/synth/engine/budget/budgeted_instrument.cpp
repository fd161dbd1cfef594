/*
 * Puts a voice limit and a work limit in front of an inner instrument, so a note that would start
 * one voice too many is refused before the instrument sees it. note_on and handle_event both go
 * through admits_new_voice, which tests the voice limit first and the work budget second and
 * counts refusals; the other calls pass straight through. other_voices_ is added to the inner
 * count read at that moment, so voices started through one wrapper tighten the limit for its next
 * note.
 */
#include "velmora/synth/engine/budget/budgeted_instrument.hpp"

#include "velmora/synth/support/saturate.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

bool BudgetedInstrument::admits_new_voice() {
    // Reaching the limit is enough to refuse: with a limit of 64, 60 other voices and 4 inner ones
    // stop the note, while 60 and 3 go on to the work test.
    if (saturating_add(other_voices_, inner_.active_voice_count()) >= voice_limit_) {
        ++rejected_;
        return false;
    }
    // A refusal for work raises both counters, so rejected_ is the total and rejected_for_work_
    // the part of it due to work.
    return WorkBudget::admit_voice(budget_, inner_, rejected_, rejected_for_work_);
}

// The order of the tests is fixed: a release passes first, then mono reuse and re-strikes,
// which need no new voice and so bypass both limits.
void BudgetedInstrument::note_on(std::uint8_t key, float detune_cents, float velocity) {
    // A velocity that maps to 0 needs no voice and is forwarded whatever the limits say.
    const bool needs_voice = map_velocity(velocity) != 0 && !inner_.reuses_mono_voice() &&
                             !(inner_.restrikes_held_key() && inner_.is_note_active(key));
    if (needs_voice && !admits_new_voice()) return;
    inner_.note_on(key, detune_cents, velocity);
}

// A second note with a live id is dropped before any limit is consulted.
bool BudgetedInstrument::handle_event(const PerformanceEvent& event) {
    const PerformanceEvent::NoteOn* start = event.note_on();
    if (start == nullptr || map_velocity(start->velocity) == 0) return inner_.handle_event(event);
    if (!inner_.accepts_identified_notes()) return false;
    if (inner_.is_note_id_active(start->note_id)) return false;
    // A fresh id on a key that already sounds still needs a voice; mono reuse is the one exemption
    // here.
    if (!inner_.reuses_mono_voice() && !admits_new_voice()) return false;
    return inner_.handle_event(event);
}

std::optional<ControlSnapshot> BudgetedInstrument::control_snapshot() const { return inner_.control_snapshot(); }
std::optional<WorkProfile> BudgetedInstrument::work_profile() const { return inner_.work_profile(); }
bool BudgetedInstrument::accepts_expression() const { return inner_.accepts_expression(); }
bool BudgetedInstrument::apply_expression(const ExpressionControls& expression) {
    return inner_.apply_expression(expression);
}
bool BudgetedInstrument::accepts_identified_notes() const { return inner_.accepts_identified_notes(); }
bool BudgetedInstrument::is_note_id_active(std::uint64_t note_id) const { return inner_.is_note_id_active(note_id); }
float BudgetedInstrument::latency_frames() const { return inner_.latency_frames(); }
void BudgetedInstrument::note_off(std::uint8_t key) { inner_.note_off(key); }
void BudgetedInstrument::set_sustain(bool on) { inner_.set_sustain(on); }
bool BudgetedInstrument::handles_sustain() const { return inner_.handles_sustain(); }
bool BudgetedInstrument::reuses_mono_voice() const { return inner_.reuses_mono_voice(); }
void BudgetedInstrument::release_all() { inner_.release_all(); }
void BudgetedInstrument::silence_all() { inner_.silence_all(); }
void BudgetedInstrument::update_settings(const InstrumentSpec& spec) { inner_.update_settings(spec); }
void BudgetedInstrument::render(std::span<float> left, std::span<float> right) { inner_.render(left, right); }
bool BudgetedInstrument::is_silent() const { return inner_.is_silent(); }
std::uint64_t BudgetedInstrument::active_voice_count() const { return inner_.active_voice_count(); }
bool BudgetedInstrument::is_note_active(std::uint8_t key) const { return inner_.is_note_active(key); }
bool BudgetedInstrument::restrikes_held_key() const { return inner_.restrikes_held_key(); }
void BudgetedInstrument::reset() { inner_.reset(); }

}  // namespace velmora::synth
