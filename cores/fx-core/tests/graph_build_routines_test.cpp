/*
 * Tests the routines used to prepare an effect graph: fitting parameter ranges to a sample rate,
 * creating runtime parameters, and planning storage and latency padding. Recoverable errors come
 * back as a value with a code and text, while invalid FFT sizes stop the process, so the two kinds
 * need different tests. Runtime parameters rest on the rate adaptation, and a rate rejected by the
 * one is rejected by the other. The FFT plan is compared with what a real transform allocates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fft/prepared_fft.hpp"
#include "velmora/fx/graph/effect_node_kind.hpp"
#include "velmora/fx/graph/runtime_parameter.hpp"
#include "velmora/fx/graph/storage_plan.hpp"

namespace velmora::fx {
namespace {

// Looks a descriptor up by its exact name. A missing name records a failure and returns an empty
// descriptor, so the test goes on and reports more.
ParameterDescriptor row(EffectNodeTag tag, std::string_view name) {
    for (const ParameterDescriptor& d : EffectNodeKind::of(tag).descriptors())
        if (d.name == name) return d;
    ADD_FAILURE() << "no row " << name;
    return {};
}

// Name and unit are the same for each id, so any difference in how the rate is applied comes from
// the id and the range, not from the text.
ParameterDescriptor hand_made(std::uint8_t id, double minimum, double maximum, double default_value) {
    return {"Frequency", "Hz", minimum, maximum, default_value, 0.0, id, false};
}

TEST(GraphBuildRoutines, RateAdaptation) {
    struct Case {
        ParameterDescriptor descriptor;
        float rate;
        double minimum, maximum, default_value;
    };
    const double nan = std::nan("");
    // At 48 kHz, ids 2 and 35 are held to 0.45 · rate = 21600 and id 166 to 0.42 · rate = 20160.
    // For id 5 it is the minimum that moves, to 1000 / 48000 = 0.0208, one sample in milliseconds.
    // A default above the new maximum is pulled down with it, as 30000 to 21600.
    const Case cases[] = {
        {hand_made(2, 20.0, 172800.0, 1000.0), 48000.0f, 20.0, 21600.0, 1000.0},
        {row(EffectNodeTag::StereoImage, "Side shelf frequency"), 8000.0f, 500.0, 3600.0, 3500.0},
        {hand_made(5, 0.0, 5000.0, 350.0), 48000.0f, 1000.0 / 48000.0, 5000.0, 350.0},
        {hand_made(166, 0.0, 200000.0, 1000.0), 48000.0f, 0.0, 20160.0, 1000.0},
        {hand_made(35, 0.0, nan, 30000.0), 48000.0f, 0.0, 21600.0, 21600.0},  // NaN maximum: the rate limit
        {hand_made(7, 0.0, 1.0, 0.5), 384000.0f, 0.0, 1.0, 0.5},             // not rate-bound
    };
    for (const Case& c : cases) {
        const auto d = at_rate(c.descriptor, c.rate);
        ASSERT_TRUE(d.has_value()) << static_cast<int>(c.descriptor.id);
        EXPECT_EQ(d->minimum, c.minimum);
        EXPECT_EQ(d->maximum, c.maximum);
        EXPECT_EQ(d->default_value, c.default_value);
    }
}

TEST(GraphBuildRoutines, RuntimeParameters) {
    struct Case {
        ParameterDescriptor descriptor;
        double value, current;
    };
    // Stepped parameters end on whole numbers, while the stereo width keeps 1.37 as given. The
    // last row shows the limit at the given rate applying to the value: 30000 becomes 21600.
    const Case cases[] = {
        {row(EffectNodeTag::StereoImage, "Image monitor"), 2.6, 2.0},
        {row(EffectNodeTag::StereoImage, "Image monitor"), 1.4, 1.0},
        {row(EffectNodeTag::StereoImage, "Image monitor"), 7.0, 2.0},  // clamped, then rounded
        {row(EffectNodeTag::StereoBus, "Compressor"), 0.5, 1.0},       // half away from zero
        {row(EffectNodeTag::StereoImage, "Stereo width"), 1.37, 1.37},
        {hand_made(2, 20.0, 172800.0, 1000.0), 30000.0, 21600.0},
    };
    for (const Case& c : cases) {
        const auto p = RuntimeParameter::create(c.descriptor, 17, 4, c.value, 48000.0f);
        ASSERT_TRUE(p.has_value()) << c.descriptor.name;
        EXPECT_EQ(p->current, c.current) << c.descriptor.name << " " << c.value;
        // The request is kept as given, even where the current value was clamped or rounded.
        EXPECT_EQ(p->requested, c.value);
        EXPECT_EQ(p->node, 17u);
        EXPECT_EQ(p->key, 4u);
        EXPECT_EQ(p->sample_rate, 48000.0f);
        EXPECT_EQ(p->maximum, p->descriptor.maximum);
    }
}

TEST(GraphBuildRoutines, Failures) {
    const ParameterDescriptor frequency = hand_made(2, 20.0, 172800.0, 1000.0);
    // The first two rates lie just outside the accepted range of 8000 to 384000; the other two are
    // not finite.
    for (const float rate : {7999.0f, 384001.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        const auto d = at_rate(frequency, rate);
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(message(d.error()), "effect graph sample rate must be finite8..=384kHz");
        EXPECT_FALSE(RuntimeParameter::create(frequency, 1, 2, 100.0, rate).has_value());
    }
    // The first range is valid by itself, but at 48 kHz its maximum drops to 21600, below its
    // minimum of 30000. Id 9 gets no rate limit in place of a non-finite maximum, unlike id 35
    // above, so its range is rejected.
    for (const ParameterDescriptor& broken : {hand_made(2, 30000.0, 172800.0, 1000.0), hand_made(9, 0.0, std::nan(""), 1.0),
                                              hand_made(9, 0.0, std::numeric_limits<double>::infinity(), 1.0)}) {
        const auto d = at_rate(broken, 48000.0f);
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error().code, EffectGraphErrorCode::Invalid);
        EXPECT_EQ(d.error().text, "invalid physical parameter range");
    }
    // The descriptor and rate are good here, so the error can come only from the value.
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        const auto p = RuntimeParameter::create(frequency, 1, 2, value, 48000.0f);
        ASSERT_FALSE(p.has_value());
        EXPECT_EQ(p.error().code, EffectGraphErrorCode::Invalid);
        EXPECT_EQ(p.error().text, "non-finite physical effect parameter");
    }
}

// The table part of the plan is what the prepared FFT really allocates.
TEST(GraphBuildRoutines, PreparedFftStorageMatchesTheTransform) {
    const auto s1024 = prepared_fft_storage(1024);
    ASSERT_TRUE(s1024.has_value());
    EXPECT_EQ(s1024->bytes, 49'040u);
    EXPECT_EQ(s1024->allocations, 9u);
    EXPECT_EQ(prepared_fft_storage(2)->allocations, 8u);
    EXPECT_EQ(prepared_fft_storage(2)->bytes, 36u * 2 + 24 + 8);
    // 2^32 is the largest size the plan accepts; the next power of two stops the process.
    EXPECT_TRUE(prepared_fft_storage(std::uint64_t{1} << 32).has_value());
    for (const std::uint64_t n : {2u, 4u, 8u, 1024u, 2048u, 65536u}) {
        const FftStorage plan = *prepared_fft_storage(n);
        std::uint64_t bytes = 0;
        const std::uint64_t allocations = probe::allocations_during([&] {
            // Built inside the counted call so that its own allocations are measured. The byte
            // total is written to an outer variable because the transform is destroyed when the
            // lambda returns.
            const fft::PreparedFft transform(n);
            // Sines and cosines take 4 bytes per entry and each swap takes 8.
            bytes = 4 * (transform.cosines().size() + transform.sines().size()) + 8 * transform.swaps().size();
        });
        EXPECT_EQ(allocations, plan.table_allocations) << n;
        EXPECT_EQ(bytes, plan.table_bytes) << n;
    }
}

TEST(GraphBuildRoutinesDeathTest, InvalidFftSizesStop) {
    EXPECT_DEATH(prepared_fft_storage(1000), "FFT size must be a power of two >= 2");
    // 1 is a power of two, but it falls below the minimum size of 2, so it gives the same message
    // as 1000.
    EXPECT_DEATH(prepared_fft_storage(1), "FFT size must be a power of two >= 2");
    EXPECT_DEATH(prepared_fft_storage(std::uint64_t{1} << 33), "FFT size must fit the bit-reversal table");
}

TEST(GraphBuildRoutines, HistoriesPaddingAndOversampler) {
    // At 8 bytes per entry this length needs 2^63 − 8 bytes; one more entry would reach 2^63 and
    // count as overflow.
    const std::uint64_t limit = (std::uint64_t{1} << 60) - 1;
    const std::vector<std::uint64_t> lengths{0, 10, limit, limit + 1, 5};
    const history::StorageList list = history::storage_list(lengths);
    EXPECT_TRUE(list.overflow);
    // The list ends at the first length that overflows, so the valid 5 after it is left out too,
    // and the flag tells a short list from a complete one.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{0, 0}, {10, 80}, {limit, limit * 8}};
    EXPECT_EQ(list.entries, expected);
    EXPECT_FALSE(history::storage_list(std::vector<std::uint64_t>{3, 4}).overflow);

    const std::vector<std::uint64_t> latencies{40, 7, 100};
    const std::vector<std::size_t> inputs{0, 2, 1};
    // Each input is padded up to the target of 100 by its source's latency, in input order:
    // sources 0, 2 and 1 have 40, 100 and 7, which leaves 60, 0 and 93.
    EXPECT_EQ(latency::input_padding(inputs, 100, latencies), (std::vector<std::uint64_t>{60, 0, 93}));
    // The pair holds the tap count and its size in bytes, 79 · 4 = 316.
    EXPECT_EQ(OversampleFir::size(), (std::pair<std::uint64_t, std::uint64_t>{79, 316}));
}

}  // namespace
}  // namespace velmora::fx
