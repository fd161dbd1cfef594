#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/sinc_bank.hpp"
#include "velmora/dsp/sample_sinc.hpp"

namespace velmora::dsp {
namespace {

// What the recording kernel last received.
struct Recorded {
    std::ptrdiff_t row_offset = -1;
    double phase_fraction = -1.0;
    double level_fraction = -1.0;
    std::array<float, 64> left{};
    std::array<float, 64> right{};
    const float* left_at = nullptr;
};

Recorded recorded;

StereoSample record(const void* context, const SincRow& row, const SincWindow& window) {
    recorded.row_offset = row.row - static_cast<const float*>(context);
    recorded.phase_fraction = row.phase_fraction;
    recorded.level_fraction = row.level_fraction;
    std::copy(window.left.begin(), window.left.end(), recorded.left.begin());
    std::copy(window.right.begin(), window.right.end(), recorded.right.begin());
    recorded.left_at = window.left.data();
    return {window.left[31], window.right[31]};
}

struct Source {
    explicit Source(std::size_t n) : left(n), right(n) {
        for (std::size_t k = 0; k < n; ++k) {
            left[k] = static_cast<float>(k);
            right[k] = static_cast<float>(10000 + k);
        }
    }
    std::vector<float> left, right;
};

class SincReads : public testing::Test {
protected:
    SincReads() : taps(sinc_table_floats) {
        bank.taps = taps;
        bank.single = record;
        bank.context = taps.data();
    }
    std::vector<float> taps;
    SincKernelBank bank;
};

TEST_F(SincReads, EdgeList) {
    struct Case {
        const char* what;
        std::size_t length;
        double position, ratio;
        bool wrap;
        std::size_t level, row;
        double phase_fraction, level_fraction;  // a negative phase fraction: only above 0.99 is checked
        std::vector<std::int64_t> indices;      // source index of each window sample
        bool direct;
    };
    const auto run = [](std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> v;
        for (std::int64_t k = from; k <= to; ++k) {
            v.push_back(k);
        }
        return v;
    };
    const auto join = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::int64_t> clamp10 = join(std::vector<std::int64_t>(22, 0), run(1, 42));
    const std::vector<std::int64_t> wrap990 = join(run(959, 999), run(0, 22));
    const std::vector<std::int64_t> wrap40 = join(join(run(29, 39), run(0, 39)), run(0, 12));
    const std::vector<std::int64_t> last(64, 999);
    const std::vector<Case> cases{
        {"inside", 1000, 100.25, 1.0, false, 0, 128, 0.0, 0.0, run(69, 132), true},
        {"clamp at the start", 1000, 10.5, 1.0, false, 0, 256, 0.0, 0.0, clamp10, false},
        {"wrap at the end", 1000, 990.0, 1.0, true, 0, 0, 0.0, 0.0, wrap990, false},
        {"short source repeated", 40, 20.0, 1.0, true, 0, 0, 0.0, 0.0, wrap40, false},
        {"huge clamped", 1000, 1e20, 1.0, false, 0, 0, 0.0, 0.0, last, false},
        {"huge negative clamped", 1000, -1e20, 1.0, false, 0, 0, 0.0, 0.0, std::vector<std::int64_t>(64, 0), false},
        {"ratio 1.5", 1000, 100.0, 1.5, false, 16, 0, 0.0, 0.0, run(69, 132), true},
        {"ratio 2", 1000, 100.0, 2.0, false, 31, 0, 0.0, 1.0, run(69, 132), true},
        {"ratio 7", 1000, 100.0, 7.0, false, 31, 0, 0.0, 1.0, run(69, 132), true},
        {"ratio below 1 and NaN", 1000, 100.0, 0.25, false, 0, 0, 0.0, 0.0, run(69, 132), true},
        {"NaN ratio", 1000, 100.0, std::nan(""), false, 0, 0, 0.0, 0.0, run(69, 132), true},
        {"frac near 1", 1000, 100.9999999, 1.0, false, 0, 511, -1.0, 0.0, run(69, 132), true},
    };
    for (const Case& c : cases) {
        const Source src(c.length);
        recorded = {};
        const StereoSample out = sinc_window::read_at(bank, src.left, src.right, c.position, c.ratio, c.wrap);
        EXPECT_EQ(recorded.row_offset, static_cast<std::ptrdiff_t>((513 * c.level + c.row) * 64)) << c.what;
        if (c.phase_fraction < 0.0) {
            EXPECT_GT(recorded.phase_fraction, 0.99) << c.what;
            EXPECT_LE(recorded.phase_fraction, 1.0) << c.what;
        } else {
            EXPECT_EQ(recorded.phase_fraction, c.phase_fraction) << c.what;
        }
        EXPECT_EQ(recorded.level_fraction, c.level_fraction) << c.what;
        ASSERT_EQ(c.indices.size(), 64u) << c.what;
        for (std::size_t j = 0; j < 64; ++j) {
            const auto at = static_cast<std::size_t>(c.indices[j]);
            EXPECT_EQ(recorded.left[j], src.left[at]) << c.what << " sample " << j;
            EXPECT_EQ(recorded.right[j], src.right[at]) << c.what << " sample " << j;
        }
        EXPECT_EQ(recorded.left_at == src.left.data() + c.indices[0], c.direct) << c.what;
        EXPECT_EQ(out.left, recorded.left[31]) << c.what;
        const std::vector<SincRead> batch{{src.left, src.right, c.position, c.ratio}};
        EXPECT_EQ(sinc_window::direct_window(batch, 0).has_value(), c.direct) << c.what;
    }
}

TEST_F(SincReads, BrokenSourcesStop) {
    const Source src(100);
    const std::vector<float> shorter(src.left.begin(), src.left.begin() + 90);
    const std::vector<float> empty;
    EXPECT_DEATH(sinc_window::read_at(bank, src.left, shorter, 60.0, 1.0, false), "right channel shorter");
    EXPECT_DEATH(sinc_window::read_at(bank, src.left, shorter, 5.0, 1.0, false), "right channel shorter");
    EXPECT_DEATH(sinc_window::read_at(bank, src.left, shorter, 5.0, 1.0, true), "right channel shorter");
    EXPECT_DEATH(sinc_window::read_at(bank, empty, empty, 0.0, 1.0, true), "empty source");
    EXPECT_DEATH(sinc_window::read_at(bank, empty, empty, 0.0, 1.0, false), "empty source");
    SincKernelBank small = bank;
    small.taps = std::span<const float>(taps).first(1000);
    EXPECT_DEATH(sinc_window::read_at(small, src.left, src.right, 50.0, 1.0, false), "tap table shorter");
}

TEST(SincBatches, NormaliseHugePositions) {
    const Source src(1000);
    std::array<SincRead, 8> reads{};
    const std::array<double, 8> positions{1e20, -1e20, 0x1p63, 12.5, -0x1p63, 1e300, -1e300, 999.0};
    for (std::size_t k = 0; k < 8; ++k) {
        reads[k] = {src.left, src.right, positions[k], 1.0};
    }
    const std::array<SincRead, 8> clamped = sinc_window::normalise_positions8(reads, false);
    const std::array<SincRead, 8> wrapped = sinc_window::normalise_positions8(reads, true);
    const std::array<double, 8> clamp_expect{1064.0, -64.0, 1064.0, 12.5, -64.0, 1064.0, -64.0, 999.0};
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(clamped[k].position, clamp_expect[k]) << k;
        EXPECT_GE(wrapped[k].position, 0.0) << k;
        EXPECT_LE(wrapped[k].position, 1000.0) << k;
        EXPECT_EQ(wrapped[k].position, std::fmod(positions[k], 1000.0) + (std::fmod(positions[k], 1000.0) < 0 ? 1000.0 : 0.0));
    }
    const std::array<SincRead, 4> four = sinc_window::normalise_positions4(std::span<const SincRead, 4>(reads.data(), 4), false);
    EXPECT_EQ(four[0].position, 1064.0);
}

// The batch entries give the bits of one single read per record, with and without a preparation
// kernel, one that declines, huge positions and both edge modes.
TEST(SincBatches, FourAndEightEqualSingleReads) {
    const fixtures::SincTestBank plain(false), prepared(true), declining(true, true);
    std::mt19937_64 rng(1051);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Source> sources;
    for (std::size_t n : {1000u, 40u, 64u, 5u}) {
        sources.emplace_back(n);
    }
    for (Source& s : sources) {
        for (float& x : s.left) {
            x = static_cast<float>(unit(rng) - 0.5);
        }
    }
    for (int round = 0; round < 200; ++round) {
        const bool wrap = round % 2 == 0;
        std::array<SincRead, 8> reads{};
        for (SincRead& r : reads) {
            const Source& s = sources[rng() % sources.size()];
            const double length = static_cast<double>(s.left.size());
            const auto kind = rng() % 8;
            const double position = kind == 0 ? (unit(rng) - 0.5) * 1e22 : (unit(rng) * 1.4 - 0.2) * length;
            r = {s.left, s.right, position, unit(rng) * 3.0};
        }
        for (const fixtures::SincTestBank* b : {&plain, &prepared, &declining}) {
            std::array<StereoSample, 8> eight{};
            std::array<StereoSample, 4> four{};
            sinc_window::read8(b->bank, reads, wrap, eight);
            sinc_window::read4(b->bank, std::span<const SincRead, 4>(reads.data(), 4), wrap, four);
            for (std::size_t k = 0; k < 8; ++k) {
                const StereoSample one =
                    sinc_window::read_at(b->bank, reads[k].left, reads[k].right, reads[k].position, reads[k].ratio, wrap);
                EXPECT_EQ(std::memcmp(&one, &eight[k], sizeof one), 0) << round << " " << k;
                if (k < 4) {
                    EXPECT_EQ(std::memcmp(&one, &four[k], sizeof one), 0) << round << " " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace velmora::dsp
