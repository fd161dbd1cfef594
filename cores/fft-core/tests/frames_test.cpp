/*
 * Checks the Hann window, the slicing of a signal into frames and the 16-band mel summary against
 * small cases worked out by hand. The last test compares the table-driven band sums with a plain
 * loop.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "velmora/fft/frames.hpp"
#include "velmora/fft/mel_bands.hpp"

namespace velmora::fft {
namespace {

TEST(HannWindow, ShortLengths) {
    EXPECT_TRUE(hann_window(0).empty());
    EXPECT_EQ(hann_window(1), std::vector<float>{1.0f});
    // With two points both are window ends, so both are zero.
    EXPECT_EQ(hann_window(2), (std::vector<float>{0.0f, 0.0f}));
}

TEST(HannWindow, SymmetricWithPeakInTheMiddle) {
    const auto w = hann_window(9);
    ASSERT_EQ(w.size(), 9u);
    EXPECT_FLOAT_EQ(w[4], 1.0f);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(w[i], w[8 - i], 1e-6f);
    // Point 2 of 9 is a quarter of the way: 0.5 - 0.5 · cos(pi/2) = 0.5.
    EXPECT_NEAR(w[2], 0.5f, 1e-6f);
}

TEST(SliceFrames, ZeroPadsTheLastFrames) {
    std::vector<float> signal(10);
    // Each sample is its index plus one, so a frame's contents show where it began: start 3 gives
    // 4, 5, 6, 7. Start 9 has one sample left and three zeros.
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i + 1);
    const auto frames = slice_frames(signal, {4, 3, 10});
    ASSERT_EQ(frames.size(), 4u);
    const std::uint64_t starts[] = {0, 3, 6, 9};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_EQ(frames[i].start, starts[i]);
        EXPECT_FLOAT_EQ(frames[i].time, static_cast<float>(starts[i]) / 10.0f);
    }
    EXPECT_EQ(frames[1].samples, (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(frames[3].samples, (std::vector<float>{10, 0, 0, 0}));
}

TEST(SliceFrames, NoFramesForEmptyInputsOrZeroSizes) {
    const std::vector<float> signal(10, 1.0f);
    EXPECT_TRUE(slice_frames(signal, {4, 0, 10}).empty());
    EXPECT_TRUE(slice_frames(signal, {0, 2, 10}).empty());
    EXPECT_TRUE(slice_frames({}, {4, 2, 10}).empty());
}

TEST(SliceFrames, ZeroSampleRateGivesZeroTimes) {
    const std::vector<float> signal(10, 1.0f);
    for (const auto& f : slice_frames(signal, {4, 3, 0})) EXPECT_EQ(f.time, 0.0f);
}

TEST(MelBands, RangeEndsAtHalfTheRateWithinLimits) {
    struct Case {
        std::uint32_t rate;
        float top_hz;
    };
    // frame length = rate, so bin k is k Hz.
    for (const Case c : {Case{22050, 11025}, Case{8000, 4000}, Case{40, 31}, Case{44100, 16000}}) {
        SCOPED_TRACE(c.rate);
        const auto top = static_cast<std::uint64_t>(c.top_hz);
        EXPECT_EQ(mel::band_of_bin(top, c.rate, c.rate), 15);
        EXPECT_EQ(mel::band_of_bin(top + 1, c.rate, c.rate), -1);
        EXPECT_EQ(mel::band_of_bin(30, c.rate, c.rate), 0);
        EXPECT_EQ(mel::band_of_bin(29, c.rate, c.rate), -1);
    }
}

TEST(MelBands, BinZeroNeverCountsAndBandsAreLogCompressed) {
    // 1 Hz bins: energy at 0 Hz only leaves every band empty.
    std::vector<float> mags(4001, 0.0f);
    mags[0] = 5.0f;
    const auto silent = mel::bands(mags, 8000, 8000);
    // A spectrum without energy gives exact zeros, not the log(1 + 1e-6) of an empty band beside a
    // loud one.
    for (const float v : silent) EXPECT_EQ(v, 0.0f);

    mags[100] = 2.0f;   // the loudest band
    mags[3000] = 1.0f;  // half of it
    const auto b = mel::bands(mags, 8000, 8000);
    const int loud = mel::band_of_bin(100, 8000, 8000);
    const int soft = mel::band_of_bin(3000, 8000, 8000);
    // The expected values follow log(1 + 1e-6 + band / loudest): the ratios are 1, 0.5 and, for
    // the untouched band 1, 0.
    EXPECT_NEAR(b[static_cast<std::size_t>(loud)], std::log(2.0f + 1e-6f), 1e-6f);
    EXPECT_NEAR(b[static_cast<std::size_t>(soft)], std::log(1.5f + 1e-6f), 1e-6f);
    EXPECT_NEAR(b[1], std::log(1.0f + 1e-6f), 1e-7f);
}

}  // namespace
}  // namespace velmora::fft

namespace velmora::fft {
namespace {

TEST(MelBands, TableSumsMatchPlainAccumulation) {
    // Any band table, even one whose bands are not runs of bins, gives the per-band sums in bin order.
    std::vector<float> m(300);
    std::vector<std::int8_t> table(300);
    for (std::size_t k = 0; k < m.size(); ++k) {
        m[k] = std::fabs(std::sin(static_cast<float>(k) * 0.7f)) * (k % 5 == 0 ? -1.0f : 1.0f);
        // Scatters the bands: bins 9 and 12 both fall in band 4, while 10 and 11 go to bands 5 and
        // 6. Every seventh bin belongs to no band, and the negative magnitudes set above must
        // count as zero.
        table[k] = static_cast<std::int8_t>(k % 7 == 0 ? -1 : static_cast<int>((k / 3 + k % 4) % 16));
    }
    std::array<float, 16> expected{};
    for (std::size_t k = 1; k < m.size(); ++k) {
        if (table[k] >= 0) expected[static_cast<std::size_t>(table[k])] += std::max(m[k], 0.0f);
    }
    mel::log_compress(expected);
    // Exact equality, so the additions must happen in the same order as in the loop.
    EXPECT_EQ(mel::bands_from_table(m, table), expected);
}

}  // namespace
}  // namespace velmora::fft
