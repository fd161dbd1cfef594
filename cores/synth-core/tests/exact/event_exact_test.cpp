#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <gmp.h>
#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/musical_clock_node.hpp"
#include "velmora/synth/modular/nodes/step_clock.hpp"
#include "velmora/synth/trigger_delay/trigger_clock.hpp"

namespace velmora::synth::modular {
namespace {

// An mpq_t that clears itself.
struct Rational {
    mpq_t q;
    Rational() { mpq_init(q); }
    explicit Rational(double v) : Rational() { mpq_set_d(q, v); }
    ~Rational() { mpq_clear(q); }
    Rational(const Rational&) = delete;
    Rational& operator=(const Rational&) = delete;
};

void set_u128(mpq_t q, uint128 v) {
    mpz_t z;
    mpz_init_set_ui(z, static_cast<unsigned long>(v >> 64));
    mpz_mul_2exp(z, z, 64);
    mpz_add_ui(z, z, static_cast<unsigned long>(v & 0xFFFFFFFFFFFFFFFFu));
    mpq_set_z(q, z);
    mpz_clear(z);
}

// floor(q) as an integer in z.
void floor_of(mpz_t z, const mpq_t q) { mpz_fdiv_q(z, mpq_numref(q), mpq_denref(q)); }

// q − floor(q).
void fraction_of(mpq_t q) {
    mpz_t whole;
    mpz_init(whole);
    floor_of(whole, q);
    Rational w;
    mpq_set_z(w.q, whole);
    mpq_sub(q, q, w.q);
    mpz_clear(whole);
}

// A rate that does not divide the sample rate: after many steps the count is still the exact
// rational count, because the remainder of every step is carried.
TEST(StepSequencerExact, LongRunStepCountIsExact) {
    struct Run {
        float rate;
        float sample_rate;
        unsigned long samples;
    };
    for (const Run& run : {Run{3.3f, 48000.0f, 100'000'000}, Run{0.7f, 44100.0f, 10'000'000}, Run{39.99f, 96000.0f, 10'000'000}}) {
        std::array<float, 35> c{};
        c[0] = run.rate;
        c[1] = 32;
        c[2] = 0.5f;
        StepClock clock;
        const std::array<float, 2> in{0, 1};
        unsigned long steps = 0;
        std::uint64_t last = 0;
        for (unsigned long n = 0; n < run.samples; ++n) {
            clock.tick(in, c, false, run.sample_rate);
            if (clock.index != last) {
                ++steps;
                last = clock.index;
            }
        }
        Rational exact(static_cast<double>(run.rate)), period(static_cast<double>(run.sample_rate)), count;
        mpq_set_ui(count.q, run.samples, 1);
        mpq_mul(exact.q, exact.q, count.q);
        mpq_div(exact.q, exact.q, period.q);
        mpz_t expected;
        mpz_init(expected);
        floor_of(expected, exact.q);
        EXPECT_EQ(steps, mpz_get_ui(expected)) << run.rate << " Hz at " << run.sample_rate;
        std::printf("[ FIGURE   ] %.9g Hz at %.0f Hz: %lu steps in %lu samples\n", static_cast<double>(run.rate),
                    static_cast<double>(run.sample_rate), steps, run.samples);
        mpz_clear(expected);
    }
}

// Circular distance of a phase from an exact value in [0, 1).
double phase_distance(double phase, const mpq_t exact) {
    Rational d(phase);
    mpq_sub(d.q, d.q, exact);
    mpq_abs(d.q, d.q);
    const double e = mpq_get_d(d.q);
    return std::min(e, 1.0 - e);
}

// Over a 2^80 count the phase is the exact value of the true count, off by no more than the
// conversion of the count to binary64 moves it plus a few roundings of the elapsed cycles. The
// tempo keeps the elapsed cycles near 2^34 so that both terms are small.
TEST(MusicalClockExact, PhaseOverTwoToTheEightySamples) {
    const double rate = 48000.0;
    const double tempo = 60.0 * rate * std::ldexp(1.0, -46);  // 2^-46 quarters per sample
    double worst = 0.0, worst_bound = 0.0;
    const uint128 base = uint128{1} << 80;
    for (float cycles : {1.0f, 3.0f, 0.7f, 64.0f, 0.015625f}) {
        for (double start : {0.0, 2.5, 1e6 + 1.0 / 3.0, -7.75}) {
            for (uint128 k : {uint128{0}, uint128{1}, uint128{12345}, (uint128{1} << 27) - 1, uint128{1} << 27,
                              (uint128{1} << 27) + 1, (uint128{1} << 28) - 3, uint128{987654321987}}) {
                TransportState t;
                t.frames = base + k;
                t.anchor_beat = start;
                t.tempo_bpm = tempo;
                t.sample_rate = rate;
                MusicalClockState clock = MusicalClockState::make(0);
                std::array<float, 6> out{};
                clock.render(t, std::array<float, 3>{cycles, 0.125f, 0.5f}, out);

                // exact = frac(start × cycles + cycles × frames × tempo / (60 rate) + 0.125)
                Rational per_sample(static_cast<double>(cycles)), scale(tempo), exact, frames, term;
                mpq_mul(per_sample.q, per_sample.q, scale.q);
                mpq_set_d(scale.q, 60.0 * rate);
                mpq_div(per_sample.q, per_sample.q, scale.q);
                set_u128(frames.q, t.frames);
                mpq_mul(exact.q, frames.q, per_sample.q);
                mpq_set_d(term.q, start);
                mpq_set_d(scale.q, static_cast<double>(cycles));
                mpq_mul(term.q, term.q, scale.q);
                mpq_add(exact.q, exact.q, term.q);
                mpq_set_d(term.q, 0.125);
                mpq_add(exact.q, exact.q, term.q);
                fraction_of(exact.q);

                // The conversion's shift of the count, in cycles, and the roundings of the
                // elapsed cycles (about 2^34 of them) and of the three sums.
                Rational converted(static_cast<double>(t.frames));
                mpq_sub(converted.q, converted.q, frames.q);
                mpq_abs(converted.q, converted.q);
                mpq_mul(converted.q, converted.q, per_sample.q);
                const double elapsed = static_cast<double>(cycles) * std::ldexp(1.0, 34);
                const double bound = mpq_get_d(converted.q) + 8.0 * std::ldexp(std::max(1.0, elapsed), -53);
                const double error = phase_distance(clock.phase, exact.q);
                EXPECT_LE(error, bound) << "cycles " << cycles << ", start " << start << ", k " << static_cast<double>(k);
                if (error > worst) {
                    worst = error;
                    worst_bound = bound;
                }
            }
        }
    }
    std::printf("[ FIGURE   ] worst phase error over 2^80 samples: %.3g cycles (its bound %.3g)\n", worst, worst_bound);
}

// The start position's part of the phase is exact: the fused multiply-add recovers the
// product's rounding error, which alone is half a cycle here.
TEST(MusicalClockExact, StartPhaseKeepsTheProductsRoundingError) {
    for (double start : {1e15 + 0.3, 123456789.123, 4503599627370495.5, -9007199254740.77}) {
        for (float cycles : {3.0f, 0.7f, 63.99f}) {
            TransportState t;
            t.frames = 0;
            t.anchor_beat = start;
            MusicalClockState clock;
            std::array<float, 6> out{};
            clock.render(t, std::array<float, 3>{cycles, 0.0f, 0.5f}, out);
            Rational exact(start), c(static_cast<double>(cycles));
            mpq_mul(exact.q, exact.q, c.q);
            fraction_of(exact.q);
            EXPECT_LE(phase_distance(clock.phase, exact.q), std::ldexp(1.0, -52)) << start << " × " << cycles;
        }
    }
}

// ceil(rate × clamp(ms + offset) / 1000) in rationals, as the delay's conversion must give.
std::uint64_t exact_reference(float rate, float ms, float offset) {
    const float o = std::isfinite(offset) ? std::clamp(offset, -60000.0f, 60000.0f) : 0.0f;
    Rational total(static_cast<double>(ms)), shift(static_cast<double>(o)), r(static_cast<double>(rate)), cap(60000.0);
    mpq_add(total.q, total.q, shift.q);
    if (mpq_sgn(total.q) < 0) return 0;
    if (mpq_cmp(total.q, cap.q) > 0) mpq_set(total.q, cap.q);
    mpq_mul(total.q, total.q, r.q);
    mpq_set_ui(shift.q, 1000, 1);
    mpq_div(total.q, total.q, shift.q);
    mpz_t up;
    mpz_init(up);
    mpz_cdiv_q(up, mpq_numref(total.q), mpq_denref(total.q));
    const std::uint64_t result = mpz_get_ui(up);
    mpz_clear(up);
    return result;
}

TEST(TriggerDelayExact, MillisecondsToSamplesMatchRationals) {
    std::mt19937_64 rng(0x7d3a5e11);
    const std::array<float, 7> common{8000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 1536000.0f};
    std::uniform_real_distribution<float> any_rate(8000.0f, 1536000.0f), any_ms(0.0f, 60000.0f), any_offset(-70000.0f, 70000.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    unsigned long mismatches = 0;
    const unsigned long cases = 1'000'000;
    for (unsigned long n = 0; n < cases; ++n) {
        const float rate = pick(rng) < 5 ? common[static_cast<std::size_t>(pick(rng)) % common.size()] : any_rate(rng);
        float ms = any_ms(rng);
        switch (pick(rng)) {
            case 0: ms = std::floor(ms) + 0.5f; break;  // halves
            case 1: ms = std::floor(ms); break;
            case 2: ms = std::ldexp(ms, -140); break;  // down to the subnormals
            case 3: ms = 60000.0f; break;
            case 4: {  // a whole number of samples, or half of one, and the floats beside it
                const float samples = std::floor(any_ms(rng)) + (pick(rng) < 5 ? 0.5f : 0.0f);
                ms = samples * 1000.0f / rate;
                if (pick(rng) < 3) ms = std::nextafter(ms, 0.0f);
                if (pick(rng) < 3) ms = std::nextafter(ms, 60000.0f);
                ms = std::min(ms, 60000.0f);
                break;
            }
            default: break;
        }
        float offset = 0.0f;
        switch (pick(rng)) {
            case 0: offset = std::numeric_limits<float>::quiet_NaN(); break;
            case 1: offset = -ms; break;  // exactly zero in total
            case 2: offset = std::floor(any_offset(rng)) + 0.5f; break;
            case 3:
            case 4:
            case 5: offset = any_offset(rng); break;
            default: break;
        }
        const Fixed256 cap = exact_product(rate, 60000.0f);
        const std::uint64_t got = exact_samples(rate, cap, ms, offset);
        const std::uint64_t want = exact_reference(rate, ms, offset);
        if (got != want && ++mismatches <= 10) {
            ADD_FAILURE() << rate << " Hz, " << ms << " ms, offset " << offset << ": " << got << " samples, exact " << want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    std::printf("[ FIGURE   ] %lu (ms, rate, offset) triples against rationals, %lu mismatches\n", cases, mismatches);
}

}  // namespace
}  // namespace velmora::synth::modular
