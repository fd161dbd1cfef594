/*
 * Supplies the default behaviour of an instrument without optional features: queries report no
 * support, actions do nothing or decline, and observation and mapping requests return errors.
 * Queries and actions agree with each other, so an instrument that adds a feature has to replace
 * both, such as accepts_expression with apply_expression.
 */
#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth {

namespace {

// Shared by preflight_mapping and install_mapping, so both refuse a plan with the same error.
constexpr InstrumentBuildError unsupported_mapping{InstrumentBuildErrorCode::UnsupportedInstrument, {}};

}  // namespace

std::optional<ControlSnapshot> Instrument::control_snapshot() const { return std::nullopt; }

bool Instrument::prepare_staging() { return false; }

// Having no staging is not an admission failure: the result is a successful false, and the budget
// is not consulted.
std::expected<bool, AdmissionError> Instrument::prepare_staging_within(const dsp::SynthesisMemoryBudget*) {
    return false;
}

StagedRenderer* Instrument::staged_renderer() { return nullptr; }

std::expected<CompactObservation, ObservationUnavailable> Instrument::observe_compact(const ProbeRequest&) {
    return std::unexpected(ObservationUnavailable{});
}

std::expected<Observation, ObservationUnavailable> Instrument::observe(const ProbeRequest&) {
    return std::unexpected(ObservationUnavailable{});
}

std::optional<WorkProfile> Instrument::work_profile() const { return std::nullopt; }

std::expected<void, InstrumentBuildError> Instrument::preflight_mapping(const MappingInstallPlan&) {
    return std::unexpected(unsupported_mapping);
}

std::expected<void, InstrumentBuildError> Instrument::install_mapping(const MappingInstallPlan&) {
    return std::unexpected(unsupported_mapping);
}

bool Instrument::accepts_expression() const { return false; }

bool Instrument::apply_expression(const ExpressionControls&) { return false; }

bool Instrument::accepts_identified_notes() const { return false; }

bool Instrument::handle_event(const PerformanceEvent&) { return false; }

bool Instrument::is_note_id_active(std::uint64_t) const { return false; }

float Instrument::latency_frames() const { return 0.0f; }

// Ignoring the pedal matches handles_sustain, which returns false.
void Instrument::set_sustain(bool) {}

bool Instrument::handles_sustain() const { return false; }

bool Instrument::reuses_mono_voice() const { return false; }

void Instrument::update_transport(const TransportState&) {}

// Unlike the other yes-or-no defaults this one is true, so an instrument that must not restrike a
// held key has to override it.
bool Instrument::restrikes_held_key() const { return true; }
bool Instrument::share_voices(VoiceCrew*) { return false; }

}  // namespace velmora::synth
