/*
 * Checks the lookahead ring, the spectral peak finder, the Hann window and the harmonic walk
 * against hand-computed tables, independent recounts and a synthetic sine in noise. Ring cases
 * push four-lane frames and compare every output bit for bit with the frame pushed one ring length
 * earlier. Peak cases build a power spectrum by hand, and a helper derives its prefix sums before
 * each search. Death tests pin the preconditions that stop the process. A last case runs the ring
 * and the peak search a million times and requires zero allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/gate/lookahead.hpp"
#include "velmora/fx/resonance/peaks.hpp"

namespace velmora::fx {
namespace {

// Recounts from scratch what the ring tracks incrementally. NaN compares unequal to zero and is
// counted, while −0 compares equal and is not.
std::uint64_t scan(const LookaheadRing& r) {
    return static_cast<std::uint64_t>(std::count_if(r.samples.begin(), r.samples.end(), [](float v) { return v != 0.0f; }));
}

TEST(LookaheadGate, DelaysByTheRingLengthAndCountsExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The frames mix −0, NaN and all-zero frames so that entering and leaving samples both move
    // the count. With three frames of delay, the NaN frame at index 2 is overwritten by the push
    // at index 5, which takes the count from 2 to 0.
    const LookaheadFrame pushes[] = {{1, 0, -0.0f, 2}, {0, 0, 0, 0}, {nan, 3, 0, 0}, {0, 0, 0, 0},
                                     {0, 0, 0, 0},    {0, 0, 0, 0}, {5, 5, 5, 5},   {0, 0, 0, 0}};
    {
        // A ring of length zero has no delay: each frame comes straight back and nothing is ever
        // counted.
        LookaheadRing none = LookaheadRing::zeroed(0);
        for (const LookaheadFrame& f : pushes) {
            const LookaheadFrame out = LookaheadGate::push(none, f);
            // Compares bit patterns because NaN never equals itself, and a float comparison would
            // let −0 pass for +0.
            for (int l = 0; l < 4; ++l) EXPECT_EQ(std::bit_cast<std::uint32_t>(out[l]), std::bit_cast<std::uint32_t>(f[l]));
            EXPECT_EQ(none.nonzero, 0u);
        }
    }
    LookaheadRing ring = LookaheadRing::zeroed(3);
    // The count after every push: NaN counts as non-zero, −0 as zero.
    const std::uint64_t counts[] = {2, 2, 4, 2, 2, 0, 4, 4};
    for (std::size_t k = 0; k < std::size(pushes); ++k) {
        SCOPED_TRACE(k);
        const LookaheadFrame out = LookaheadGate::push(ring, pushes[k]);
        // The first three outputs are the zeros the ring was created with. From k = 3 on, the
        // output is the frame of three pushes ago, so k = 3 returns pushes[0], including its −0.
        const LookaheadFrame expected = k < 3 ? LookaheadFrame{} : pushes[k - 3];
        for (int l = 0; l < 4; ++l) EXPECT_EQ(std::bit_cast<std::uint32_t>(out[l]), std::bit_cast<std::uint32_t>(expected[l]));
        EXPECT_EQ(ring.nonzero, counts[k]);
        EXPECT_EQ(ring.nonzero, scan(ring));
    }
}

TEST(LookaheadGate, ARingShorterThanItsFramesStops) {
    LookaheadRing ring = LookaheadRing::zeroed(3);
    // Eight floats hold two four-lane frames while the ring was made for three, so two pushes
    // still fit and the third finds no storage.
    ring.samples.resize(8);
    LookaheadGate::push(ring, {});
    LookaheadGate::push(ring, {});
    // The push runs in a child process, and the test passes only if that process dies with a
    // message matching this text.
    EXPECT_DEATH(LookaheadGate::push(ring, {}), "lookahead ring shorter");
}

// A flat spectrum at −60 dB with symmetric three-bin peaks (shoulders at a quarter), its prefix
// sums and the detector settings the cases share.
struct Spectrum {
    // Linear power, not decibels: 1e-6 is −60 dB and 1.0 is 0 dB.
    std::vector<double> power;
    double bin_hz = 100.0;
    PeakSettings settings{100.0, 50000.0, 6.0, -50.0, 100.0, 10.0};

    explicit Spectrum(std::size_t bins) : power(bins, 1e-6) {}

    // Writes both neighbours without a bounds check, so the bin must be neither the first nor the
    // last. The maximum keeps a larger shoulder left by an earlier call: level 1.0 at bin 20
    // followed by 0.1 at bin 22 leaves bin 21 at 0.25, not 0.025. The centre bin itself is
    // overwritten unconditionally.
    Spectrum& peak(std::size_t bin, double level) {
        power[bin] = level;
        power[bin - 1] = std::max(power[bin - 1], level / 4);
        power[bin + 1] = std::max(power[bin + 1], level / 4);
        return *this;
    }

    // Rebuilds the prefix sums on each call, so cases may edit power and settings freely
    // beforehand. The prefix has one entry more than the spectrum and starts at zero, which makes
    // the sum over bins a to b − 1 equal to prefix[b] − prefix[a].
    PeakSlots find() const {
        std::vector<double> prefix(power.size() + 1, 0.0);
        for (std::size_t k = 0; k < power.size(); ++k) prefix[k + 1] = prefix[k] + power[k];
        return resonance::find_peaks(power, prefix, bin_hz, settings);
    }
};

// A score of zero marks an empty slot. Sorting makes the comparison independent of which slot a
// peak landed in.
std::vector<double> frequencies(const PeakSlots& slots) {
    std::vector<double> f;
    for (const Peak& p : slots)
        if (p.score > 0.0) f.push_back(p.frequency);
    std::sort(f.begin(), f.end());
    return f;
}

TEST(FindPeaks, Cases) {
    const PeakSlots empty{};
    {
        SCOPED_TRACE("equal neighbouring maxima are no peak");
        Spectrum s(64);
        s.power[20] = s.power[21] = 1.0;
        EXPECT_EQ(s.find(), empty);
    }
    {
        SCOPED_TRACE("a band narrower than one bin");
        Spectrum s(64);
        s.peak(10, 1.0);
        // Bins lie 100 Hz apart, so the band from 1010 to 1050 Hz falls between bin 10 and bin 11
        // and contains no bin centre. The strong peak at 1000 Hz must therefore stay out.
        s.settings.low_hz = 1010.0;
        s.settings.high_hz = 1050.0;
        EXPECT_EQ(s.find(), empty);
    }
    // Fewer than three bins leave no bin with a neighbour on both sides, so there is nothing to
    // compare and every slot stays empty.
    for (const std::size_t bins : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "a spectrum of " << bins << " bins");
        Spectrum s(bins);
        EXPECT_EQ(s.find(), empty);
    }
    {
        SCOPED_TRACE("a single peak lies on its bin");
        Spectrum s(64);
        s.peak(30, 1.0);
        const PeakSlots p = s.find();
        // Equal shoulders give no asymmetry that could move the estimate off the bin, so exact
        // equality with 30 × 100 Hz holds.
        EXPECT_EQ(p[0].frequency, 3000.0);
        // Level 0 dB: full floor factor, rise capped by nothing below 100.
        EXPECT_NEAR(p[0].score, 0.65 * (0.0 + 60.0 - 6.0), 1e-9);
        EXPECT_EQ(p[1], Peak{});
    }
    {
        SCOPED_TRACE("below the floor");
        Spectrum s(64);
        // A level of 4e-6 is about −54 dB: 6 dB above its surroundings and a true local maximum,
        // yet under the −40 dB floor set below.
        s.peak(30, 1e-6 * 4);
        s.settings.floor_db = -40.0;
        EXPECT_EQ(s.find(), empty);
    }
    {
        SCOPED_TRACE("a weaker peak within the spacing of a stronger one is dropped");
        Spectrum s(64);
        s.peak(20, 1.0).peak(22, 0.1);
        const auto f = frequencies(s.find());
        ASSERT_EQ(f.size(), 1u);
        EXPECT_NEAR(f[0], 2000.0, 50.0);
    }
    {
        SCOPED_TRACE("a stronger peak within the spacing replaces the weaker and empties its slot");
        Spectrum s(64);
        s.peak(20, 0.1).peak(22, 1.0);
        const PeakSlots p = s.find();
        const auto f = frequencies(p);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_NEAR(f[0], 2200.0, 50.0);
        // The emptied slot is the first weakest one, so the stronger peak lands there.
        EXPECT_NEAR(p[0].frequency, 2200.0, 50.0);
    }
    {
        SCOPED_TRACE("five peaks far apart keep the four strongest");
        // Far enough apart that no peak enters another's neighbourhoods.
        Spectrum s(512);
        // Five peaks compete for four slots. The weakest, 0.05 at bin 80, must be missing, so 8000
        // Hz does not appear in the expected list.
        s.peak(12, 0.5).peak(40, 1.0).peak(80, 0.05).peak(150, 0.2).peak(300, 0.1);
        EXPECT_EQ(frequencies(s.find()), (std::vector<double>{1200.0, 4000.0, 15000.0, 30000.0}));
    }
    {
        SCOPED_TRACE("a negative cut cap stops");
        Spectrum s(64);
        s.peak(30, 1.0);
        s.settings.cut_cap = -1.0;
        EXPECT_DEATH(s.find(), "cut cap");
    }
}

TEST(FindPeaks, LocatesASineInNoiseWithinATenthOfABin) {
    const double rate = 44100.0;
    const std::size_t fft = 4096;
    const double hz = 3000.0;  // 278.64 bins: off the bin grid
    const std::vector<float> window = resonance::periodic_hann_window(fft, 0, fft);
    std::vector<double> x = probe::sine(hz, rate, fft);
    const std::vector<double> n = probe::noise(fft, 3000, 1e-3);
    double gain = 0.0;
    for (std::size_t i = 0; i < fft; ++i) {
        x[i] = (x[i] + n[i]) * window[i];
        gain += window[i];
    }
    const auto bins = probe::spectrum(x, fft);
    Spectrum s(2048);
    s.bin_hz = rate / static_cast<double>(fft);
    s.settings = {100.0, 20000.0, 6.0, -40.0, 1.0, 4.0};
    // A sine of amplitude A on a bin gives a windowed magnitude of A × gain / 2, so dividing the
    // power by gain² / 4 puts a full-scale sine near 1.0, or 0 dB. The floor in the settings
    // relies on this scale.
    for (std::size_t k = 0; k < 2048; ++k) s.power[k] = std::norm(bins[k]) / (gain * gain / 4.0);
    const PeakSlots p = s.find();
    // Noise may fill other slots, and slot order is not by score, so the sine is taken as the
    // highest score.
    const Peak best = *std::max_element(p.begin(), p.end(), [](const Peak& a, const Peak& b) { return a.score < b.score; });
    const double error_bins = (best.frequency - hz) / s.bin_hz;
    std::printf("3 kHz in noise: found %.4f Hz, %.4f bins off\n", best.frequency, error_bins);
    EXPECT_LT(std::fabs(error_bins), 0.1);
}

TEST(PeriodicHannWindow, Cases) {
    // The arguments are the window length and a half-open index range. The period is the length
    // itself, so four points give 0, 0.5, 1, 0.5 without a closing zero.
    EXPECT_EQ(resonance::periodic_hann_window(4, 0, 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
    EXPECT_EQ(resonance::periodic_hann_window(4, 1, 3), (std::vector<float>{0.5f, 1.0f}));
    // An empty range, a reversed range and a zero length all give an empty vector instead of
    // stopping.
    EXPECT_TRUE(resonance::periodic_hann_window(4, 3, 3).empty());
    EXPECT_TRUE(resonance::periodic_hann_window(4, 3, 1).empty());
    EXPECT_TRUE(resonance::periodic_hann_window(0, 0, 0).empty());
    const std::vector<float> w = resonance::periodic_hann_window(1000, 0, 1000);
    for (std::size_t i = 1; i < 500; ++i) EXPECT_EQ(w[i], w[1000 - i]) << i;  // periodic: no sample at N
}

TEST(NextHarmonic, Walk) {
    const HarmonicCandidate list[] = {
        {0, 300.0, 5.0},    // invalid: skipped
        {1, 294.0, 0.97},   // 2.94 × the fundamental: too far from 3
        {1, 296.0, 0.97},   // 2.96 ×: found
        {1, 400.0, 0.96},   // too weak (0.965 needed)
        {1, 150.0, 2.0},    // 1.5 ×: not a harmonic
        {1, 100.0, 2.0},    // the fundamental itself: whole, but below 1.95 ×
        {1, 500.0, 1.0},    // found
        {1, 80.0, 1.0},     // not above the lower limit: stop
        {1, 700.0, 1.0},
    };
    std::size_t position = 0;
    bool finished = false;
    // Each call resumes where the last one left the position. The lower limit is 90 Hz, the
    // fundamental 100 Hz and the reference amplitude 1.0.
    auto next = [&] { return octave::next_harmonic(list, position, 90.0, 100.0, 1.0, finished); };
    octave::HarmonicStep step = next();
    EXPECT_EQ(step.outcome, octave::HarmonicOutcome::Found);
    EXPECT_EQ(step.frequency, 296.0);
    EXPECT_EQ(step.amplitude, 0.97);
    // The position ends one past the entry found at index 2, so the next call does not return it
    // again.
    EXPECT_EQ(position, 3u);
    step = next();
    EXPECT_EQ(step.outcome, octave::HarmonicOutcome::Found);
    EXPECT_EQ(step.frequency, 500.0);
    EXPECT_FALSE(finished);
    step = next();
    EXPECT_EQ(step.outcome, octave::HarmonicOutcome::Stop);
    // A stop still reports the frequency that caused it, and it sets the finished flag, which a
    // find leaves alone.
    EXPECT_EQ(step.frequency, 80.0);
    EXPECT_TRUE(finished);

    // Starts at the last entry with a fundamental of 300 Hz: 700 Hz is 2.33 times that and no
    // harmonic. Running off the end differs from a stop in that the finished flag stays false.
    std::size_t tail = 8;
    bool done = false;
    EXPECT_EQ(octave::next_harmonic(list, tail, 90.0, 300.0, 1.0, done).outcome, octave::HarmonicOutcome::Exhausted);
    EXPECT_EQ(tail, 9u);
    EXPECT_FALSE(done);
}

TEST(AnalysisBlocks, NoAllocationOverAMillionCalls) {
    LookaheadRing ring = LookaheadRing::zeroed(64);
    Spectrum s(96);
    s.peak(12, 0.5).peak(30, 1.0).peak(50, 0.2).peak(70, 0.1).peak(85, 0.3);
    // Built outside the counted region because the spectrum's own helper allocates a new prefix
    // vector on every call.
    std::vector<double> prefix(s.power.size() + 1, 0.0);
    for (std::size_t k = 0; k < s.power.size(); ++k) prefix[k + 1] = prefix[k] + s.power[k];
    // Accumulating the results keeps the calls from being optimised away.
    double sink = 0.0;
    const auto count = probe::allocations_during([&] {
        for (int i = 0; i < 1000000; ++i) {
            const float v = static_cast<float>(i & 7);
            sink += static_cast<double>(LookaheadGate::push(ring, {v, -v, 0.0f, v})[1]);
            sink += resonance::find_peaks(s.power, prefix, s.bin_hz, s.settings)[i & 3].score;
        }
    });
    EXPECT_EQ(count, 0u);
    EXPECT_NE(sink, 0.0);
    // Every eighth frame is all zero and the others have three non-zero lanes, so the 64 frames
    // hold 56 × 3 = 168 non-zero samples; a drift over the million updates would show here.
    EXPECT_EQ(ring.nonzero, scan(ring));
}

}  // namespace
}  // namespace velmora::fx
