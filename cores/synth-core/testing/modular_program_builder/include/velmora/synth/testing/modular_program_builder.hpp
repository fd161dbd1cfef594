#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velmora/synth/modular/program.hpp"

// Test-only: valid modular programs from a short description. Nothing in the product creates
// programs, so tests and benchmarks reach every modular path through this builder.
namespace velmora::synth::testing {

using modular::ModularProgram;
using modular::NodeKind;
using modular::ParameterValue;

class ModularProgramBuilder {
public:
    // Node ids count up from 1 in call order; values start at the kind's table defaults.
    std::uint64_t node(NodeKind kind, modular::OscillatorNumerics numerics = modular::OscillatorNumerics::LegacyPoint);
    // Sets the value of the row with this role and lane index; a key the node's table lacks
    // makes `build` fail.
    ModularProgramBuilder& set(std::uint64_t node, modular::RoleId role, double value, std::uint8_t index = 0);
    ModularProgramBuilder& edge(std::uint64_t from, std::uint64_t to, std::uint8_t input = 0, std::uint8_t output = 0);
    // A modulation route onto `slots` slots of `node` from the row with this role and lane:
    // amount × output `output` of `source` + offset on each. A key the table lacks makes `build` fail.
    ModularProgramBuilder& modulate(std::uint64_t node, modular::RoleId role, std::uint64_t source, double amount,
                                    std::uint8_t index = 0, std::uint64_t slots = 1, std::uint8_t output = 0,
                                    double offset = 0.0);
    ModularProgramBuilder& mapping(std::uint64_t macro_slot, double default_value,
                                   std::vector<modular::MacroRoute> targets);
    ModularProgramBuilder& keys(std::uint8_t low, std::uint8_t high);
    // Glide law 0..2 makes the program mono; 3 polyphonic.
    ModularProgramBuilder& mono(std::uint32_t glide_law, float rise = 24.0f, float fall = 36.0f);
    ModularProgramBuilder& precisions(modular::ValuePrecision signal, modular::ValuePrecision parameter,
                                      modular::ValuePrecision macro);
    ModularProgramBuilder& oversampling(std::uint8_t factor_code);
    ModularProgramBuilder& output_layout(modular::OutputLayout layout);
    ModularProgramBuilder& reference(double hz);
    ModularProgramBuilder& tuning(modular::TuningSettings tuning);
    ModularProgramBuilder& envelope(modular::VoiceEnvelopeSettings envelope);

    // The raw program, for tests that break its shape before building.
    ModularProgram& raw() { return program_; }
    // The program, or the first shape fault the host would stop on.
    std::expected<ModularProgram, std::string> build() const;

private:
    ParameterValue value(double v) const;
    ModularProgram program_;
    std::string fault_;
};

// A node's stored values in the forms the node renders read them.
std::vector<float> controls32(const modular::ProgramNode& node);
std::vector<double> controls64(const modular::ProgramNode& node);
// The graph-return layout the catalogue's reconstructed programs use.
modular::OutputLayout graph_return_layout();

// The catalogue: each a valid program.
namespace catalogue {
ModularProgram sine_to_output();
ModularProgram envelope_times_oscillator();
ModularProgram unit_delay_feedback();
ModularProgram mono_glide();
ModularProgram timed_delay();
ModularProgram fm_operator_reconstructed();
ModularProgram wavetable_moments();
ModularProgram every_kind();
// Modulation routes: an LFO on a filter's cutoff and resonance and on eight step pitch offsets.
ModularProgram modulated();
// Binary64, with every compiled setting: the LFO's binary64 phase, the clock's quadrature (its
// sine on four step offsets), the external step clock, the Envelope's binary64 law, the exact
// modulation law on the filter and wide values on the oscillator.
ModularProgram modulated_wide();
std::vector<ModularProgram> all();
}  // namespace catalogue

}  // namespace velmora::synth::testing
