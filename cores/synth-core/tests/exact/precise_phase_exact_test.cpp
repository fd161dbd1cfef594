/*
 * Runs an oscillator and an LFO for ten million samples and measures how far the phase each one
 * carries lies from n · hz mod rate, computed in GMP rationals. The phase is a high and low pair
 * of doubles in units where one cycle spans rate. The oscillator may be off by 2^-100 of a cycle,
 * the LFO by nothing.
 */
#include <array>
#include <cmath>

#include <gmp.h>
#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/lfo_node.hpp"
#include "velmora/synth/modular/nodes/oscillator_node.hpp"

namespace velmora::synth::modular {
namespace {

// |(high + low) − (n · hz mod rate)| / rate, every step exact in rationals.
double phase_error_cycles(const PrecisePhase& phase, double hz, double rate, unsigned long samples) {
    mpq_t exact, held, part, period;
    mpq_inits(exact, held, part, period, nullptr);
    mpq_set_d(exact, hz);
    mpq_set_d(period, rate);
    mpz_t n;
    mpz_init_set_ui(n, samples);
    mpq_t count;
    mpq_init(count);
    mpq_set_z(count, n);
    mpq_mul(exact, exact, count);
    // exact mod rate: subtract floor(exact / rate) · rate.
    mpq_div(part, exact, period);
    mpz_t whole;
    mpz_init(whole);
    // Floor division of numerator by denominator counts the whole cycles: 440 Hz at 48000 over
    // 10,000,000 samples gives 4,400,000,000, which is 91,666 cycles and a remainder of 32,000.
    mpz_fdiv_q(whole, mpq_numref(part), mpq_denref(part));
    mpq_set_z(part, whole);
    mpq_mul(part, part, period);
    mpq_sub(exact, exact, part);
    mpq_set_d(held, phase.high);
    mpq_set_d(part, phase.low);
    mpq_add(held, held, part);
    mpq_sub(held, held, exact);
    mpq_abs(held, held);
    mpq_div(held, held, period);
    const double error = mpq_get_d(held);
    mpq_clears(exact, held, part, period, count, nullptr);
    mpz_clears(n, whole, nullptr);
    return error;
}

TEST(PrecisePhaseExact, TierThreeKeepsThePhaseExactOverTenMillionSamples) {
    constexpr unsigned long samples = 10'000'000;
    for (double hz : {440.0, 441.37}) {
        OscillatorNode node = OscillatorNode::make(48000.0f, PreciseOscillator::Saw, 0.0, 3);
        const std::array<double, 4> in{hz, 0, 0, 0};
        const std::array<double, 7> c{1, 0, 0, 1, 0.5, 0, 0};
        for (unsigned long k = 0; k < samples; ++k) node.render_f64(in, {}, c);
        // The expected phase uses the frequency the node itself reports, not the requested hz, so
        // a difference between those two does not count as phase error.
        EXPECT_LE(phase_error_cycles(node.precise.phase, node.precise.hz(), 48000.0, samples), std::ldexp(1.0, -100))
            << hz;
    }
}

TEST(PrecisePhaseExact, WideLfoKeepsThePhaseExactOverTenMillionSamples) {
    constexpr unsigned long samples = 10'000'000;
    for (float hz : {0.37f, 13.7f, 40.0f}) {
        const std::array<float, 4> c{hz, 1, 0, 0};
        LfoNode lfo = LfoNode::make(48000.0f, LfoState::Sine, true, c);
        for (unsigned long k = 0; k < samples; ++k) lfo.render(c);
        EXPECT_EQ(phase_error_cycles(lfo.state.precise, static_cast<double>(hz), 48000.0, samples), 0.0) << hz;
    }
}

}  // namespace
}  // namespace velmora::synth::modular
