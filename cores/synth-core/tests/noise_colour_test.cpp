/*
 * Checks two filter cascades that tilt the spectrum of noise, and the random source that feeds
 * them. A request of slope, range and unity frequency is resolved to a legal geometry, from which
 * a law derives its poles and section coefficients. Typed tests put both laws through the same
 * requests, and gains are computed from the coefficients, not measured on output. Each section
 * also holds memory that is separate from its coefficients, so the tests of retuning, reseeding
 * and checkpoint copies ask which of the two is kept and which is replaced. The last tests cover
 * allocation and the stops on broken invariants.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::noise {

// Lets the tests load coefficients that no valid request produces.
struct NoiseLawTestAccess {
    // Returns the law's own array by mutable reference, so a test can spoil a coefficient in place
    // between two process calls.
    static std::array<NoiseTilt::Section, max_noise_sections>& sections(NoiseTilt& law) { return law.sections_; }
    static PhysicalNoiseSections& sections(PhysicalNoiseSpectrum& law) { return law.sections_; }
};

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr double pi = 3.141592653589793;

// The defaults for range and unity equal what a non-finite field resolves to, so a test names only
// the fields it varies.
NoiseSpectrumParams request(float slope, float start = 20.0f, float end = 20000.0f, float unity = 1000.0f) {
    return {slope, start, end, unity};
}

// |H(e^{jw})| of a cascade at f Hz.
double magnitude(const NoiseTilt& law, double f) {
    // This is one sample of delay at frequency f: 1000 Hz at 48 kHz turns the phase by -0.131
    // radians. The rate is read from the law because the constructor may have clamped the one
    // requested.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / law.sample_rate());
    std::complex<double> h = 1.0;
    // Sections run in series, so their responses multiply, starting from 1. The loop stops at
    // section_count because the array has room for the maximum number.
    for (std::size_t k = 0; k < law.section_count(); ++k) {
        const auto& s = law.sections()[k];
        h *= (s.b0 + s.b1 * z1) / (1.0 + s.a1 * z1);
    }
    return std::abs(h);
}

// The same product for second-order sections, whose extra b2 and a2 terms need the delay squared.
double magnitude(const PhysicalNoiseSpectrum& law, double f) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / law.sample_rate());
    std::complex<double> h = 1.0;
    for (std::size_t k = 0; k < law.section_count(); ++k) {
        const auto& s = law.sections()[k];
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    }
    return std::abs(h);
}

std::vector<float> random_samples(std::size_t n, float scale) {
    // The fixed seed makes each call with the same arguments return the same samples, so a failure
    // can be repeated.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

template <typename Law>
class NoiseLawTest : public ::testing::Test {};
using Laws = ::testing::Types<NoiseTilt, PhysicalNoiseSpectrum>;
TYPED_TEST_SUITE(NoiseLawTest, Laws);

TEST(NoiseGeometryTest, ResolvesRequestsField_by_field) {
    struct Case {
        NoiseSpectrumParams in;
        double rate;
        NoiseSpectrumGeometry out;
    };
    // NaN and both infinities select a field's default: a start of minus infinity gives 20, not
    // the lower bound 1. Finite values go to the nearest bound instead, as slope 9 to 6 and unity
    // 0.5 to 1. A start above the end is swapped with it.
    const Case cases[] = {
        {{-3.0103f, 20.0f, 20000.0f, 1000.0f}, 48000.0, {-3.0103f, 20.0f, 20000.0f, 1000.0f}},
        {{nan_f, nan_f, nan_f, nan_f}, 48000.0, {-3.0103f, 20.0f, 20000.0f, 1000.0f}},
        {{inf_f, -inf_f, inf_f, inf_f}, 48000.0, {-3.0103f, 20.0f, 20000.0f, 1000.0f}},
        {{9.0f, 0.0f, 30000.0f, 0.5f}, 48000.0, {6.0f, 1.0f, 20000.0f, 1.0f}},
        {{-9.0f, 5000.0f, 100.0f, 2000.0f}, 48000.0, {-6.0f, 100.0f, 5000.0f, 2000.0f}},
        // At 8 kHz the limit is 3600 Hz.
        {{0.0f, 20.0f, 20000.0f, 5000.0f}, 8000.0, {0.0f, 20.0f, 3600.0f, 3600.0f}},
        {{0.0f, nan_f, nan_f, nan_f}, 8000.0, {0.0f, 20.0f, 3600.0f, 1000.0f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NoiseSpectrumGeometry::resolve(c.in, c.rate), c.out)
            << c.in.slope << " " << c.in.range_start << " " << c.in.range_end << " " << c.in.unity_frequency;
    }
}

TYPED_TEST(NoiseLawTest, ConstructionClampsRateAndSectionCount) {
    // A NaN rate falls back to 48000, while a finite rate outside the range moves to the nearer of
    // 8000 and 1536000. Section counts are held between 1 and 32 in the same way, so a law has at
    // least one section.
    EXPECT_EQ(TypeParam(nan_f, 8, request(-3.0f)).sample_rate(), 48000.0);
    EXPECT_EQ(TypeParam(4000.0f, 8, request(-3.0f)).sample_rate(), 8000.0);
    EXPECT_EQ(TypeParam(2.0e6f, 8, request(-3.0f)).sample_rate(), 1536000.0);
    EXPECT_EQ(TypeParam(44100.0f, 0, request(-3.0f)).section_count(), 1u);
    EXPECT_EQ(TypeParam(44100.0f, 200, request(-3.0f)).section_count(), 32u);
}

TYPED_TEST(NoiseLawTest, SlopeZeroIsTheIdentity) {
    TypeParam law(48000.0f, 32, request(0.0f));
    for (float x : random_samples(2000, 10.0f)) {
        // The comparison is exact: at slope 0 the cascade may not add even a rounding error.
        ASSERT_EQ(law.process(x), x);
    }
    // Since this law passes samples unchanged, the limit of one million shows directly in the
    // output. NaN becomes 0 and is not clamped to either limit.
    EXPECT_EQ(law.process(3.0e7f), 1.0e6f);
    EXPECT_EQ(law.process(-3.0e7f), -1.0e6f);
    EXPECT_EQ(law.process(nan_f), 0.0f);
}

TYPED_TEST(NoiseLawTest, GainIsOneAtTheUnityFrequency) {
    for (float slope : {-6.0f, -3.0103f, 2.5f, 6.0f}) {
        for (float unity : {50.0f, 1000.0f, 9000.0f}) {
            for (std::uint8_t sections : {std::uint8_t{3}, std::uint8_t{10}, std::uint8_t{32}}) {
                TypeParam law(44100.0f, sections, request(slope, 20.0f, 20000.0f, unity));
                // The gain must be normalised for the sections actually built, so it has to hold
                // with 3 sections as closely as with 32. The tolerance is tight because the
                // coefficients are doubles.
                EXPECT_NEAR(magnitude(law, unity), 1.0, 1e-9) << slope << " " << unity << " " << int(sections);
            }
        }
    }
}

TYPED_TEST(NoiseLawTest, SwappedEdgesMatchTheOrderedPair) {
    TypeParam a(48000.0f, 12, request(-3.0f, 8000.0f, 40.0f));
    TypeParam b(48000.0f, 12, request(-3.0f, 40.0f, 8000.0f));
    // Equal poles show that the edges were ordered before the poles were placed; the samples below
    // then extend the check to the coefficients.
    EXPECT_EQ(a.poles(), b.poles());
    for (float x : random_samples(500, 1.0f)) {
        ASSERT_EQ(a.process(x), b.process(x));
    }
}

TYPED_TEST(NoiseLawTest, RetuneKeepsMemoryAndPolesWhenOnlyUnityMoves) {
    TypeParam law(48000.0f, 16, request(-3.0f));
    // Fills the section memory first; with zero memory the checks that it survives a retune would
    // prove nothing.
    for (float x : random_samples(100, 1.0f)) law.process(x);
    const auto poles = law.poles();
    // A copy, not a reference, so it keeps the values from before the retunes that follow.
    const auto before = law.sections();

    law.retune(request(-3.0f));  // unchanged: nothing moves
    // Compares the whole array as bytes, so coefficients, memory and the unused entries past
    // section 16 must all stay as they were.
    EXPECT_EQ(std::memcmp(&before, &law.sections(), sizeof before), 0);
    law.retune(request(-3.0f, 20.0f, 30000.0f));  // resolves to the same geometry
    EXPECT_EQ(std::memcmp(&before, &law.sections(), sizeof before), 0);
    law.retune(request(nan_f, 20.0f, 30000.0f));  // NaN slope: the default slope, new coefficients
    EXPECT_EQ(law.geometry().slope, -3.0103f);
    // Goes back to the original slope, so that the next request differs from this one in unity
    // alone and its poles can be compared with the saved ones.
    law.retune(request(-3.0f));

    law.retune(request(-3.0f, 20.0f, 20000.0f, 440.0f));
    EXPECT_EQ(law.poles(), poles);
    EXPECT_EQ(law.geometry().unity, 440.0f);
    // The memory is untouched, the coefficients equal a fresh law's for the new request.
    TypeParam fresh(48000.0f, 16, request(-3.0f, 20.0f, 20000.0f, 440.0f));
    // The memory is compared with the copy taken before all the retunes, so the detour through the
    // default slope must not have disturbed it either.
    for (std::size_t k = 0; k < 16; ++k) {
        if constexpr (std::is_same_v<TypeParam, NoiseTilt>) {
            EXPECT_EQ(law.sections()[k].state, before[k].state);
            EXPECT_EQ(law.sections()[k].b0, fresh.sections()[k].b0);
            EXPECT_EQ(law.sections()[k].b1, fresh.sections()[k].b1);
        } else {
            EXPECT_EQ(law.sections()[k].s1, before[k].s1);
            EXPECT_EQ(law.sections()[k].s2, before[k].s2);
            EXPECT_EQ(law.sections()[k].b0, fresh.sections()[k].b0);
            EXPECT_EQ(law.sections()[k].b2, fresh.sections()[k].b2);
        }
    }

    // Moving the range start from 20 to 30 Hz is enough to place the poles anew, unlike the change
    // of unity above.
    law.retune(request(-3.0f, 30.0f, 20000.0f, 440.0f));
    EXPECT_NE(law.poles(), poles);
}

TYPED_TEST(NoiseLawTest, NonFiniteInputIsSilenceNonFiniteOutputResets) {
    TypeParam law(48000.0f, 8, request(-4.0f));
    // Leaves something in the memory, without which the next output would be 0 whatever the law
    // did with infinity.
    law.process(1.0f);
    // An infinite input counts as 0: the cascade keeps ringing from its memory.
    EXPECT_NE(law.process(inf_f), 0.0f);

    auto& sections = NoiseLawTestAccess::sections(law);
    // Two neighbouring sections get the largest double as gain. One alone could still give a
    // finite result, but their product overflows to infinity inside the cascade.
    sections[3].b0 = std::numeric_limits<double>::max();
    sections[4].b0 = std::numeric_limits<double>::max();
    EXPECT_EQ(law.process(1.0f), 0.0f);
    // Clearing only the sections that overflowed would not do: the memory of every section must be
    // 0, or the bad values would ring on into later samples.
    for (const auto& s : law.sections()) {
        if constexpr (std::is_same_v<TypeParam, NoiseTilt>) {
            EXPECT_EQ(s.state, 0.0);
        } else {
            EXPECT_EQ(s.s1, 0.0);
            EXPECT_EQ(s.s2, 0.0);
        }
    }
}

TEST(NoiseKernelChoiceTest, FewerThanFourSectionsStayScalar) {
    // This holds on every processor tier, so no tier is forced here and the test can run on any
    // machine.
    EXPECT_EQ(NoiseRetuner::choose(1), NoiseKernel::Scalar);
    EXPECT_EQ(NoiseRetuner::choose(3), NoiseKernel::Scalar);
    EXPECT_EQ(PhysicalNoiseSpectrum(48000.0f, 3, request(-3.0f)).kernel(), NoiseKernel::Scalar);
}

TEST(NoiseRngTest, EqualSeedsGiveEqualStreams) {
    for (bool physical : {false, true}) {
        NoiseSource a{{}, NoiseColoring::create(48000.0f, 8, request(-3.0f), physical)};
        NoiseSource b{{}, NoiseColoring::create(48000.0f, 8, request(-3.0f), physical)};
        // Seeding comes after the law is built, and both sources get the same node id and seed
        // parameter, so generator and filter start out equal.
        NoiseRng::seed(a, NoiseRng::node_seed(3, 17.0f));
        NoiseRng::seed(b, NoiseRng::node_seed(3, 17.0f));
        for (int i = 0; i < 1000; ++i) {
            const float wa = NoiseRng::white(a);
            ASSERT_EQ(wa, NoiseRng::white(b));
            // Both laws receive the same white sample, so a mismatch here points to the filter and
            // not to the generator.
            ASSERT_EQ(NoiseColoring::process(a.law, wa), NoiseColoring::process(b.law, wa));
        }
        // Only the node id changes, from 3 to 4, while the seed parameter stays at 17.
        NoiseRng::seed(b, NoiseRng::node_seed(4, 17.0f));
        EXPECT_NE(NoiseRng::white(a), NoiseRng::white(b));
    }
}

TEST(NoiseRngTest, SplitMixFillsTheWordsAndWhiteIsOnTheGrid) {
    NoiseSource s{{}, NoiseColoring::create(48000.0f, 4, request(-3.0f), false)};
    NoiseRng::seed(s, 0);
    // The published SplitMix64 outputs for state 0.
    EXPECT_EQ(s.state[0], 0xe220a8397b1dcdafULL);
    EXPECT_EQ(s.state[1], 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(s.state[2], 0x06c45d188009454fULL);
    EXPECT_EQ(s.state[3], 0xf88bb8a8724c81ecULL);
    // Worked out before the call because white advances the state words it reads.
    const std::uint64_t r = std::rotl(s.state[0] + s.state[3], 23) + s.state[0];
    // The top 24 bits of the word give an integer from 0 to 16777215. Scaled by 2^-23 and lowered
    // by 1, that runs from -1 up to 1 - 2^-23, so +1 itself is not reached.
    EXPECT_EQ(NoiseRng::white(s), static_cast<float>(r >> 40) * 0x1p-23f - 1.0f);
    for (int i = 0; i < 10000; ++i) {
        const float w = NoiseRng::white(s);
        ASSERT_GE(w, -1.0f);
        ASSERT_LE(w, 1.0f - 0x1p-23f);
        // Undoing the shift and the scale must give back a whole number. Both operations are exact
        // in float, so no tolerance is needed.
        ASSERT_EQ(std::ldexp(w + 1.0f, 23), std::floor(std::ldexp(w + 1.0f, 23)));
    }
}

TEST(NoiseRngTest, ReseedSilencesTheFilterAndKeepsCoefficients) {
    NoiseSource s{{}, NoiseColoring::create(48000.0f, 8, request(-3.0f), true)};
    // Puts a non-zero value into the filter memory, so that the zeros after seeding are the work
    // of the seed call.
    NoiseColoring::process(s.law, 1.0f);
    // Taken by value, since seeding changes the sections in place.
    const auto before = std::get<PhysicalNoiseSpectrum>(s.law).sections();
    NoiseRng::seed(s, 99);
    const auto& after = std::get<PhysicalNoiseSpectrum>(s.law).sections();
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(after[k].s1, 0.0);
        EXPECT_EQ(after[k].s2, 0.0);
        EXPECT_EQ(after[k].b0, before[k].b0);
    }
}

TEST(NoiseRngTest, NodeSeedSaturatesTheSeedParameter) {
    // The node id fills the upper 32 bits and the seed parameter the lower 32. The parameter is
    // cut to a whole number, 5.9 to 5; negative values and NaN become 0, and 1e12 stops at
    // 0xffffffff.
    EXPECT_EQ(NoiseRng::node_seed(2, 5.9f), (2ULL << 32) | 5U);
    EXPECT_EQ(NoiseRng::node_seed(2, -4.0f), 2ULL << 32);
    EXPECT_EQ(NoiseRng::node_seed(2, nan_f), 2ULL << 32);
    EXPECT_EQ(NoiseRng::node_seed(1, 1.0e12f), (1ULL << 32) | 0xffffffffULL);
}

TEST(NoiseSourceTest, CheckpointCopiesEverythingButTheKernel) {
    NoiseSource live{{}, NoiseColoring::create(48000.0f, 12, request(-3.0f), true)};
    NoiseRng::seed(live, 5);
    // Retuned after construction, so the checkpoint has to carry coefficients that differ from
    // those the source was created with.
    NoiseColoring::retune(live.law, request(-2.0f, 30.0f, 12000.0f, 500.0f));
    for (int i = 0; i < 50; ++i) NoiseColoring::process(live.law, NoiseRng::white(live));

    // The twin has the same law type and section count but slope 1 and no seed, so equal output
    // can only come from the copy.
    NoiseSource twin{{}, NoiseColoring::create(48000.0f, 12, request(1.0f), true)};
    NoiseSource::copy_checkpoint(twin, live);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(NoiseColoring::process(twin.law, NoiseRng::white(twin)),
                  NoiseColoring::process(live.law, NoiseRng::white(live)));
    }
}

TEST(NoiseSourceTest, RenderStepsAllocateNothing) {
    NoiseSource tilt{{}, NoiseColoring::create(48000.0f, 32, request(-3.0f), false)};
    NoiseSource physical{{}, NoiseColoring::create(48000.0f, 32, request(-3.0f), true)};
    NoiseSource twin{{}, NoiseColoring::create(48000.0f, 32, request(0.0f), true)};
    // Created after the three sources, so that only allocations made while rendering, seeding and
    // copying are counted.
    const testing::AllocationCounter counter;
    for (int i = 0; i < 256; ++i) {
        // Slope runs from -3 to -0.45 and the range start from 20 to 275 Hz, so from the second
        // pass on each retune has real work to do.
        const NoiseSpectrumParams moving = request(-3.0f + 0.01f * static_cast<float>(i), 20.0f + static_cast<float>(i));
        for (NoiseSource* s : {&tilt, &physical}) {
            NoiseColoring::retune(s->law, moving);
            NoiseColoring::process(s->law, NoiseRng::white(*s));
        }
    }
    NoiseRng::seed(physical, 3);
    NoiseSource::copy_checkpoint(twin, physical);
    EXPECT_EQ(counter.allocations(), 0u);
}

class NoiseDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test binary afresh for each death check instead of continuing
    // from a forked copy.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(NoiseDeathTest, BrokenInvariantsStopWithTheirTexts) {
    NoiseSource tilt{{}, NoiseColoring::create(48000.0f, 4, request(-3.0f), false)};
    NoiseSource physical{{}, NoiseColoring::create(48000.0f, 4, request(-3.0f), true)};
    // A checkpoint cannot turn one law type into the other, so a mismatch stops the process
    // instead of being converted or ignored.
    EXPECT_DEATH(NoiseSource::copy_checkpoint(tilt, physical),
                 "^internal error: entered unreachable code: checkpoint construction law\n$");

    NoisePoleTable poles{};
    NoisePoleCacheTable cache{};
    PhysicalNoiseSections sections{};
    // 33 is one more than the 32 sections the tables hold.
    const NoiseRetuneJob job{&poles, 48000.0, 1.0, 0.1, 33, true};
    EXPECT_DEATH(NoiseRetuner::retune_all(job, cache, sections), "^noise retuning count exceeds capacity\n$");
}

}  // namespace
}  // namespace velmora::synth::noise
