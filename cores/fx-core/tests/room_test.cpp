/*
 * Builds a reverberation room in its plain and its acoustic form and compares what comes out with
 * figures worked out by hand. A layout is computed from the sample rate first, a room is created
 * from that layout and an array of settings, and samples are then pushed through it one stereo
 * frame at a time. Most tests feed an impulse, noise or silence and measure the output, while
 * others read the room's delay lines, gains and gliding values directly. A room keeps its state
 * between frames, so the order of writes, frames and resets inside a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "band_decay.hpp"
#include "fx_probe.hpp"
#include "velmora/fx/reverb/room.hpp"

namespace velmora::fx {
namespace {

using Values13 = std::array<double, 13>;
using Values18 = std::array<double, 18>;

// Positions follow the index constants of Room, so an entry can't move without changing what it
// sets. The acoustic array below has its own order, for example RT60 at 1 and predelay at 2, where
// this one has predelay at 1 and RT60 at 2.
constexpr Values13 room_defaults{0.25, 16, 2.1, 1, 0.78, 0.76, 0.48, 3900, 80, 10500, 1, 0.62, 0.15};
// The tests address these by plain number. The transfer test further down shows where each
// position ends up in the room.
constexpr Values18 acoustic_defaults{0.25, 1.5, 18, 0.92, 0.72, 0.68, 0.75, 1.18, 0.46,
                                     0.2,  0.82, 225, 0.55, 4100, 95, 9800, 4, 230};

// The layout is dereferenced unchecked, so the rate must be one for which a layout exists.
Room make_room(const Values13& v, float fs = 48000.0f) { return Room::create(*RoomLayout::create(fs), v); }
Room make_acoustic(const Values18& v, float fs = 48000.0f) { return AcousticRoom::create(*RoomLayout::create(fs), v); }

// One output channel per vector, with equal lengths, widened to double so later sums and
// comparisons lose nothing.
struct Stereo {
    std::vector<double> left, right;
};

// Runs the frames of `left`/`right` (zeros past their ends) for `frames` frames.
Stereo run(Room& r, std::span<const double> left, std::span<const double> right, std::size_t frames) {
    // The room is not reset here, so a second call continues from the tails, glides and modulation
    // the first one left behind.
    Stereo out{std::vector<double>(frames), std::vector<double>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        // Inputs are narrowed to float because the room processes floats; a test comparing output
        // with input has to apply the same cast.
        const auto l = static_cast<float>(i < left.size() ? left[i] : 0.0);
        const auto rr = static_cast<float>(i < right.size() ? right[i] : 0.0);
        const auto [a, b] = r.process(l, rr);
        out.left[i] = a;
        out.right[i] = b;
    }
    return out;
}

// The left-input impulse response of a room.
Stereo impulse_response(Room& r, std::size_t frames) {
    // One sample of 1 on the left and an empty right input, which the padding turns into silence
    // for the whole run.
    const std::array<double, 1> one{1.0};
    return run(r, one, {}, frames);
}

TEST(RoomLayout, LengthsAndBytesAtTheGraphRates) {
    const auto l = *RoomLayout::create(48000.0f);
    // ceil(ms · 48) + 3
    EXPECT_EQ(l.predelays, (std::array<std::uint64_t, 2>{12003, 12003}));
    // These lengths hold the taps at size 2, the top of the range: 27.3 ms × 2 × 48 = 2620.8,
    // rounded up to 2621, plus 3 gives 2624.
    EXPECT_EQ(l.early, (std::array<std::uint64_t, 2>{2624, 3047}));
    EXPECT_EQ(l.diffusers, (std::array<std::uint64_t, 6>{114, 240, 396, 139, 272, 470}));
    EXPECT_EQ(l.fdn, (std::array<std::uint64_t, 8>{2162, 2573, 3098, 3565, 4098, 4778, 5466, 6146}));
    EXPECT_EQ(RoomLayout::fdn_lines(48000.0), l.fdn);
    EXPECT_EQ(RoomLayout::diffuser_lines(48000.0), l.diffusers);
    std::uint64_t samples = 0;
    // Summing the flattened lengths ties the byte total to the same list that creates the lines,
    // at 4 bytes per float sample.
    for (const auto n : l.lengths()) samples += n;
    EXPECT_EQ(l.total.bytes, 4 * samples);
    EXPECT_EQ(l.total.histories, 18u);
    // Index 17 is the last of the eight network lines, since 2 predelays, 2 early lines and 6
    // diffusers come before them.
    EXPECT_EQ(l.history_bytes[17], 4u * 6146u);

    // A rate that is not a number falls back to 48 kHz, and one beyond the range is held at 384
    // kHz, which bounds the memory a node can ask for.
    EXPECT_EQ(RoomLayout::create(NAN)->sample_rate, 48000.0);
    EXPECT_EQ(RoomLayout::create(1e9f)->sample_rate, 384000.0);
    const auto top = *RoomLayout::create(384000.0f);
    EXPECT_EQ(top.fdn[7], 49140u);  // ceil(127.96 · 384) + 3
    // The memory of one node at the top rate: 505,107 samples.
    EXPECT_EQ(top.total.bytes, 2020428u);
}

// The room's 18 lines are the layout's histories in its order: zeroed, at position 0.
TEST(RoomLayout, TheLinesHoldTheLayoutsLengthsInOrder) {
    // 44.1 kHz makes the lengths differ from the literals of the previous test, so agreement here
    // has to come from the layout itself.
    const RoomLayout l = *RoomLayout::create(44100.0f);
    const Room r = Room::create(l, room_defaults);
    const auto n = l.lengths();
    for (std::size_t i = 0; i < n.size(); ++i) {
        EXPECT_EQ(r.lines[i].history.length(), n[i]) << i;
        // The layout counts bytes and the history counts floats, hence the factor 4.
        EXPECT_EQ(r.lines[i].history.samples.size() * 4, l.history_bytes[i]) << i;
        EXPECT_EQ(r.lines[i].position, 0u) << i;
        // A zero count of non-zero samples shows that a new line starts silent.
        EXPECT_EQ(r.lines[i].history.nonzero, 0u) << i;
    }
}

TEST(RoomMatrix, SylvesterHadamardIsOrthogonal) {
    // Transforming a unit vector reads out one column of the matrix. The sign at row i, column j
    // is the parity of the bits i and j share: for i = 3 and j = 1 one bit is shared, so the entry
    // is −1.
    for (std::size_t j = 0; j < 8; ++j) {
        std::array<double, 8> e{};
        e[j] = 1.0;
        hadamard8(e);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(e[i], std::popcount(i & j) % 2 == 0 ? 1.0 : -1.0) << "row " << i << " column " << j;
    }
    // The fixed seed makes the random vectors the same from run to run with a given standard
    // library.
    std::mt19937 gen(3);
    std::normal_distribution<double> n;
    for (int trial = 0; trial < 100; ++trial) {
        std::array<double, 8> v{};
        double before = 0, after = 0;
        for (double& x : v) {
            x = n(gen);
            before += x * x;
        }
        hadamard8(v);
        // The transform is not normalised and multiplies the energy by 8, so each square is
        // divided by 8 before the two sums are compared.
        for (const double x : v) after += x * x / 8.0;
        ASSERT_NEAR(after / before, 1.0, 1e-12);
    }
}

// With decay 1 and whole line lengths (100 kHz), one pass of the lines keeps the stored energy up
// to f32 rounding: a sign or index slip in the mix changes it by far more.
TEST(RoomMatrix, NetworkKeepsItsEnergyWithDecayOne) {
    Values13 v = room_defaults;
    // An RT60 this long makes the exponent of the decay gain vanish, so the gain rounds to exactly
    // 1 and the next assertion can test for equality.
    v[Room::Rt60] = 1e300;
    v[Room::ModDepthMs] = 0.0;
    Room r = make_room(v, 100000.0f);
    r.process(0.0f, 0.0f);  // settles the control update
    for (const auto& g : r.decay_gains) ASSERT_EQ(g[1], 1.0f);
    std::mt19937 gen(5);
    std::normal_distribution<float> n;
    // Each line holds its own base length of random samples as its most recent history.
    for (std::size_t i = 0; i < 8; ++i) {
        // The eight network lines start at index 10 of the room's 18 lines.
        DelayLine& line = r.lines[10 + i];
        line.clear();
        for (std::uint64_t k = 0; k < line.history.length(); ++k) line.write(n(gen));
    }
    // Adds up the squares of the most recent base-length samples of each line, which is the part
    // still to be read back. Older samples remain in the history but have already been through the
    // mix, so counting them would blur the balance.
    auto stored = [&] {
        double e = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const auto base = static_cast<std::uint64_t>(std::llround(r.fdn_base[i]));
            for (std::uint64_t k = 1; k <= base; ++k) e += std::pow(static_cast<double>(r.lines[10 + i].at(k)), 2);
        }
        return e;
    };
    const double before = stored();
    // 62.98 ms at 100 kHz is 6298 frames, so even the slowest line has passed all its starting
    // samples through the mix.
    for (int i = 0; i < 6298; ++i) r.process(0.0f, 0.0f);  // the longest line, once
    EXPECT_NEAR(stored() / before, 1.0, 2e-6);
}

// One row of the decay table. The expected values are factors of the RT60 setting rather than
// seconds: 0.5 with an RT60 of 2 s asks for a measured 1 s.
struct DecayCase {
    const char* what;
    bool acoustic;
    double rt60;
    double low_ratio, high_ratio;  // room: (1, high band); acoustic: (bass, treble)
    std::array<double, 3> expected;  // T60 / RT60 at 250 Hz, 1 kHz, 4 kHz; 0 = not checked
    double tolerance;
};

// Renders the wet tail alone, with the output filters opened wide so they don't colour the band
// being measured. The modulation stays at its default.
Stereo decay_response(const DecayCase& c) {
    constexpr double fs = 48000.0;
    // The response runs 1.6 times the longest band's decay and at least 1 s. RT60 2 s with a ratio
    // of 2 gives 1.6 × 2 × 2 = 6.4 s, or 307200 frames; RT60 0.5 s would give 0.8 s and is raised
    // to 1 s.
    const auto frames = static_cast<std::size_t>(std::max(1.6 * c.rt60 * std::max({1.0, c.low_ratio, c.high_ratio}), 1.0) * fs);
    if (!c.acoustic) {
        // The crossover between the bands measured: 1 kHz splits 250 Hz from 4 kHz.
        Values13 v = room_defaults;
        v[Room::DryWet] = 1.0, v[Room::Balance] = 1.0, v[Room::Rt60] = c.rt60, v[Room::HighRatio] = c.high_ratio;
        v[Room::CrossoverHz] = 1000.0, v[Room::LowCutHz] = 0.0, v[Room::HighCutHz] = 20000.0;
        Room r = make_room(v);
        return impulse_response(r, frames);
    }
    Values18 v = acoustic_defaults;
    // In this order: fully wet, tail only, the RT60, size 1, then the bass and treble decay
    // ratios.
    v[0] = 1.0, v[5] = 1.0, v[1] = c.rt60, v[3] = 1.0, v[10] = c.low_ratio, v[12] = c.high_ratio;
    // The one-pole crossovers at the ends of their ranges, furthest from the measured bands.
    v[11] = 700.0, v[13] = 1100.0, v[14] = 0.0, v[15] = 20000.0, v[16] = 0.0;
    Room r = make_acoustic(v);
    return impulse_response(r, frames);
}

TEST(RoomDecay, BandReverberationTimesFollowTheSettings) {
    // Two checks after the loop pick rows 1 and 7 by index, so a new row belongs at the end.
    const DecayCase cases[] = {
        {"room 0.5 s", false, 0.5, 1, 1, {0, 1, 0}, 0.10},
        {"room 2 s", false, 2.0, 1, 1, {0, 1, 0}, 0.10},
        {"room 8 s", false, 8.0, 1, 1, {0, 1, 0}, 0.10},
        {"acoustic 0.5 s", true, 0.5, 1, 1, {0, 1, 0}, 0.10},
        {"acoustic 2 s", true, 2.0, 1, 1, {0, 1, 0}, 0.10},
        {"acoustic 8 s", true, 8.0, 1, 1, {0, 1, 0}, 0.10},
        {"room high ratio 0.5", false, 2.0, 1, 0.5, {1, 0, 0.5}, 0.15},
        // Above the room's range: the linear line reads lose about 2 % a pass at 4 kHz, which caps
        // a longer high band near 0.7 of the setting; only the low band is held to the ratio.
        {"room high ratio 2", false, 2.0, 1, 2.0, {1, 0, 0}, 0.15},
        {"acoustic bass 0.5", true, 2.0, 0.5, 1, {0.5, 0, 0}, 0.15},
        {"acoustic bass 2", true, 2.0, 2.0, 1, {2.0, 0, 0}, 0.15},
        {"acoustic treble 0.5", true, 2.0, 1, 0.5, {0, 0, 0.5}, 0.15},
        {"acoustic treble 2", true, 2.0, 1, 2.0, {0, 0, 2.0}, 0.15},
    };
    constexpr std::array<double, 3> bands{250.0, 1000.0, 4000.0};
    for (const DecayCase& c : cases) {
        const Stereo ir = decay_response(c);
        for (std::size_t b = 0; b < 3; ++b) {
            if (c.expected[b] == 0.0) continue;
            // The left channel is enough for the decay. A missing result means that no decay time
            // could be measured, and it stops the test before the value is read.
            const auto t = probe::band_t60(ir.left, bands[b], 48000.0);
            ASSERT_TRUE(t.has_value()) << c.what << " at " << bands[b] << " Hz";
            EXPECT_NEAR(*t / (c.rt60 * c.expected[b]), 1.0, c.tolerance) << c.what << " at " << bands[b] << " Hz: " << *t;
        }
    }
    // Row 7 has a high ratio of 2 and row 1 a ratio of 1, both at 2 s. The absolute figure is not
    // held at 4 kHz for the first, so this asks only that the band ring at least 1.3 times as
    // long.
    const auto longer = probe::band_t60(decay_response(cases[7]).left, 4000.0, 48000.0);
    const auto plain = probe::band_t60(decay_response(cases[1]).left, 4000.0, 48000.0);
    EXPECT_GT(*longer, 1.3 * *plain) << "ratio 2 still lengthens the high band";
}

// Local maxima of |x| above −60 dB re the response's peak, per second, in 10 ms windows after 100 ms.
TEST(RoomDecay, EchoDensityAfterAHundredMilliseconds) {
    Values13 v = room_defaults;
    // Without diffusion and modulation the echoes have to come from the network itself, so its
    // line lengths and mix carry the density.
    v[Room::DryWet] = 1.0, v[Room::Balance] = 1.0, v[Room::Diffusion] = 0.0, v[Room::ModDepthMs] = 0.0;
    v[Room::LowCutHz] = 0.0, v[Room::HighCutHz] = 20000.0;
    Room r = make_room(v);
    const Stereo ir = impulse_response(r, 48000);
    double peak = 0;
    for (const double x : ir.left) peak = std::max(peak, std::fabs(x));
    // A factor of 1e-3 in amplitude is 60 dB below the peak.
    const double floor = peak * 1e-3;
    for (std::size_t w = 4800; w + 480 < 24000; w += 480) {
        int count = 0;
        for (std::size_t i = w; i < w + 480; ++i) {
            const double a = std::fabs(ir.left[i]);
            // The strict test on the left and the loose one on the right count two equal
            // neighbouring samples as one maximum.
            if (a > floor && a > std::fabs(ir.left[i - 1]) && a >= std::fabs(ir.left[i + 1])) ++count;
        }
        // A 10 ms window scales by 100 to a rate per second, so passing needs at least 11 maxima
        // in it.
        EXPECT_GT(count * 100, 1000) << "window at " << w / 48 << " ms";
    }
}

// The first late arrival: with diffusion 0 and no modulation the predelayed impulse reaches the
// tail through line 0 alone, read at exactly base × size, and only the wet high cut shapes it.
TEST(RoomCases, FirstArrivalIsThePredelayedImpulseAtBaseTimesSize) {
    // At size 1 the read lands at 480 + 1031.04 = 1511.04 frames and at size 1.5 at 2026.56, so
    // both a small and a large fraction between samples are covered.
    for (const double size : {1.0, 1.5}) {
        Values13 v = room_defaults;
        v[Room::DryWet] = 1.0, v[Room::Balance] = 1.0, v[Room::Diffusion] = 0.0, v[Room::ModDepthMs] = 0.0;
        v[Room::LowCutHz] = 0.0, v[Room::PredelayMs] = 10.0, v[Room::Size] = size;
        Room r = make_room(v);
        const Stereo ir = impulse_response(r, 2400 + 480);
        const double delay = 480.0 + 21.48 * 48.0 * size;  // predelay, then line 0
        const auto n = static_cast<std::size_t>(delay);
        const double t = delay - static_cast<double>(n);
        const float u = 1.0f * 0.35355338f * 0.67f;  // the left impulse reaches lines 0..7 alike
        // The second factor of 1/√8 comes from the mix and matches the one applied on the way into
        // the lines.
        const double a = static_cast<double>(u) * 0.35355338;
        const double k = r.high_cut_coefficient;
        double state = 0;
        const double second_line = 480.0 + 25.77 * 48.0 * size;
        // The comparison stops before the second line's arrival, at 1716.96 frames for size 1;
        // from there on the output is a sum of echoes.
        for (std::size_t i = 0; i < static_cast<std::size_t>(second_line); ++i) {
            // A linear read between two samples spreads the impulse over two frames. At size 1 the
            // fraction is 0.04, so frame 1511 gets 96 % and frame 1512 gets 4 %.
            const double late = i == n ? a * (1.0 - t) : i == n + 1 ? a * t : 0.0;
            // The same one-pole low-pass step that the wet high cut takes, fed with the room's own
            // coefficient.
            state += k * (late - state);
            ASSERT_NEAR(ir.left[i], state, 1e-6 * a) << "size " << size << " frame " << i;
        }
    }
}

// A named check whose body makes its own assertions. The name goes into the failure trace, since
// the checks share one loop.
struct FieldCase {
    const char* what;
    std::function<void()> check;
};

TEST(RoomCases, TheRoomsEdgeCases) {
    const std::vector<double> noise_l = probe::noise(4800, 1, 0.5), noise_r = probe::noise(4800, 2, 0.5);
    const FieldCase cases[] = {
        {"line 0 gain for RT60 2 s at size 1",
         [] {
             Values13 v = room_defaults;
             v[Room::Rt60] = 2.0, v[Room::HighRatio] = 1.0;
             const Room r = make_room(v);
             EXPECT_NEAR(r.decay_gains[0][1], 0.9285, 5e-5);
             EXPECT_NEAR(r.decay_gains[0][1], std::pow(10.0, -3.0 * 0.02148 / 2.0), 1e-7);
             // With equal decay in both bands the first entry of the pair is exactly 0 and the
             // second alone sets the decay.
             EXPECT_EQ(r.decay_gains[0][0], 0.0f);
         }},
        {"balance 0 gives only the early reflections",
         [] {
             Values13 v = room_defaults;
             v[Room::DryWet] = 1.0, v[Room::Balance] = 0.0, v[Room::PredelayMs] = 0.0, v[Room::LowCutHz] = 0.0;
             Room r = make_room(v);
             const Stereo ir = impulse_response(r, 9600);
             double early = 0, after = 0;
             // 1700 frames are 35.4 ms, which leaves the wet filter time to ring out after the
             // last tap at 27.3 ms.
             for (std::size_t i = 0; i < 9600; ++i) (i < 1700 ? early : after) += ir.left[i] * ir.left[i];
             EXPECT_GT(early, 0.1);
             EXPECT_LT(after, 1e-12 * early) << "the taps end by 27.3 ms";
         }},
        {"balance 1 gives only the tail",
         [] {
             Values13 v = room_defaults;
             v[Room::DryWet] = 1.0, v[Room::Balance] = 1.0, v[Room::PredelayMs] = 0.0;
             Room r = make_room(v);
             const Stereo ir = impulse_response(r, 4800);
             for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(ir.left[i], 0.0) << "before line 0 at 21.48 ms: " << i;
             double tail = 0;
             for (const double x : ir.left) tail += x * x;
             EXPECT_GT(tail, 1e-3);
         }},
        {"size glide 1 to 2",
         [] {
             Room r = make_room(room_defaults);
             // Writing the target directly leaves the current size at 1; the following frames move
             // it and finally land on exactly 2.
             r.values[Room::Size] = 2.0;
             int frames = 0;
             while (r.size != 2.0 && frames < 20000) {
                 r.process(0.0f, 0.0f);
                 ++frames;
             }
             // 3023.04 is the longest line's 62.98 ms in frames at 48 kHz, so its read point moves
             // by a quarter of a sample per frame.
             EXPECT_EQ(frames, 12093);  // 1 / (0.25 / 3023.04), rounded up
         }},
        {"predelay glide 16 to 250 ms",
         [] {
             Room r = make_room(room_defaults);
             r.values[Room::PredelayMs] = 250.0;
             const double start = r.predelay;
             r.process(0.0f, 0.0f);
             // The predelay moves at most 0.45 samples per frame. From 768 to 12000 that is 11232
             // / 0.45 = 24960 frames, with one frame allowed for accumulated rounding.
             EXPECT_NEAR(r.predelay - start, 0.45, 1e-12);
             int frames = 1;
             while (r.predelay != 12000.0 && frames < 30000) {
                 r.process(0.0f, 0.0f);
                 ++frames;
             }
             EXPECT_NEAR(frames, 24960, 1);
         }},
        {"acoustic size 0.92 to 1.5 crossfades over 24 ms",
         [] {
             Room r = make_acoustic(acoustic_defaults);
             r.values[Room::Size] = 1.5;
             std::vector<double> sizes;
             for (int i = 0; i < 1200; ++i) {
                 r.process(0.0f, 0.0f);
                 sizes.push_back(r.size);
             }
             // The first frame still reports the old size, so the new one is reached at index
             // 1152, after a full 24 ms.
             EXPECT_EQ(sizes[0], 0.92);
             EXPECT_LT(sizes[1151], 1.5);
             EXPECT_EQ(sizes[1152], 1.5) << "1152 frames at 48 kHz";
             EXPECT_NEAR(sizes[576], 1.21, 1e-6) << "the smoothstep's middle";
             for (std::size_t i = 1; i < sizes.size(); ++i) ASSERT_GE(sizes[i], sizes[i - 1]);
         }},
        {"acoustic ducking at 24 dB settles near 0.07",
         [] {
             Values18 v = acoustic_defaults;
             v[0] = 1.0;
             std::vector<double> square(48000);
             // A square wave of ±1 has a constant magnitude, which lets the level that drives the
             // ducking settle to a fixed value.
             for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 48) % 2 == 0 ? 1.0 : -1.0;
             v[16] = 24.0;
             Room ducked = make_acoustic(v);
             v[16] = 0.0;
             Room open = make_acoustic(v);
             const Stereo a = run(ducked, square, square, square.size()), b = run(open, square, square, square.size());
             // The two rooms differ in ducking depth alone, so the ratio of their last samples is
             // the ducking gain: 10^1.2 − 1 = 14.849, divided by 1.125 is 13.199, and 1 / 14.199 =
             // 0.0704.
             EXPECT_NEAR(a.left.back() / b.left.back(), 1.0 / (1.0 + (1.0 / 1.125) * (std::pow(10.0, 1.2) - 1.0)), 1e-4);
             EXPECT_NEAR(a.left.back() / b.left.back(), 0.07, 0.002);
         }},
        {"room width 0 gives a mono wet signal",
         [&] {
             Values13 v = room_defaults;
             v[Room::DryWet] = 1.0, v[Room::Width] = 0.0;
             Room r = make_room(v);
             const Stereo out = run(r, noise_l, noise_r, 9600);
             // Exact equality works because with width 0 both sides come out bit for bit the same,
             // even for different noise left and right.
             for (std::size_t i = 0; i < 9600; ++i) ASSERT_EQ(out.left[i], out.right[i]) << i;
         }},
        {"acoustic reflection width 0 gives mono reflections, tail width 0 a mono tail",
         [&] {
             for (const double balance : {0.0, 1.0}) {
                 Values18 v = acoustic_defaults;
                 // Position 4 narrows the reflections and position 7 the tail. The balance picks
                 // which of the two is heard, so each width is tested by itself.
                 v[0] = 1.0, v[5] = balance, v[balance == 0.0 ? 4 : 7] = 0.0;
                 Room r = make_acoustic(v);
                 const Stereo out = run(r, noise_l, noise_r, 9600);
                 for (std::size_t i = 0; i < 9600; ++i) ASSERT_EQ(out.left[i], out.right[i]) << balance << " " << i;
             }
         }},
        {"dry/wet 0 returns the input in both modes",
         [&] {
             Values13 v = room_defaults;
             v[Room::DryWet] = 0.0;
             Values18 a = acoustic_defaults;
             a[0] = 0.0;
             Room rooms[] = {make_room(v), make_acoustic(a)};
             for (Room& r : rooms) {
                 const Stereo out = run(r, noise_l, noise_r, 4800);
                 for (std::size_t i = 0; i < 4800; ++i) {
                     ASSERT_EQ(out.left[i], static_cast<float>(noise_l[i]));
                     ASSERT_EQ(out.right[i], static_cast<float>(noise_r[i]));
                 }
             }
         }},
        {"acoustic ratios 1 give three equal gains",
         [] {
             Values18 v = acoustic_defaults;
             v[10] = 1.0, v[12] = 1.0;
             const Room r = make_acoustic(v);
             for (const auto& g : r.band_gains) EXPECT_TRUE(g[0] == g[1] && g[1] == g[2]);
             v[12] = 2.0;
             const Room t = make_acoustic(v);
             // Twice the decay time halves the exponent of the gain, so the logarithms of the
             // treble and mid gains stand at 1 to 2.
             EXPECT_NEAR(std::log(t.band_gains[3][2]) / std::log(t.band_gains[3][1]), 0.5, 1e-5);
         }},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.check();
    }
}

// Depth 0: the LFO rate cannot matter, bit for bit.
TEST(RoomCases, ModulationDepthZeroIgnoresTheRate) {
    for (const bool acoustic : {false, true}) {
        // Two far-apart rates must give identical samples, so any leftover modulation at depth 0
        // shows up as a difference.
        auto response = [&](double rate) {
            if (acoustic) {
                Values18 v = acoustic_defaults;
                v[9] = 0.0, v[8] = rate;
                Room r = make_acoustic(v);
                return impulse_response(r, 9600).left;
            }
            Values13 v = room_defaults;
            v[Room::ModDepthMs] = 0.0, v[Room::ModRateHz] = rate;
            Room r = make_room(v);
            return impulse_response(r, 9600).left;
        };
        EXPECT_EQ(response(0.02), response(4.0)) << (acoustic ? "acoustic" : "room");
    }
}

TEST(RoomTransfer, AcousticValuesReachTheirSlots) {
    Room r = make_acoustic(acoustic_defaults);
    Values18 v;
    // Distinct values make a swapped or doubled slot visible; the 13 shared values and the 5
    // checks after them account for all 18 inputs.
    for (std::size_t i = 0; i < 18; ++i) v[i] = 100.0 + static_cast<double>(i);
    AcousticRoom::transfer(r, v);
    EXPECT_EQ(r.values, (Values13{100, 102, 101, 103, 106, 105, 112, 113, 114, 115, 107, 108, 109}));
    EXPECT_EQ(r.acoustic.reflection_width, 104);
    EXPECT_EQ(r.acoustic.bass_decay_ratio, 110);
    EXPECT_EQ(r.acoustic.bass_crossover_hz, 111);
    EXPECT_EQ(r.applied_ducking_depth, 116);
    EXPECT_EQ(r.applied_ducking_recovery, 117);
}

TEST(RoomTransferDeathTest, ShapesAndModesStop) {
    const RoomLayout l = *RoomLayout::create(48000.0f);
    // One value fewer than a room takes. The next check gives an acoustic room the 13 values of a
    // plain one, and the last transfers acoustic values into a room built as a plain one.
    const std::array<double, 12> twelve{};
    EXPECT_DEATH(Room::create(l, twelve), "room descriptor shape");
    EXPECT_DEATH(AcousticRoom::create(l, room_defaults), "acoustic room descriptor shape");
    Room room = make_room(room_defaults);
    EXPECT_DEATH(AcousticRoom::transfer(room, acoustic_defaults), "acoustic room");
}

TEST(RoomLifecycle, IdleAfterTheTailAndFiniteAfterNaN) {
    for (const bool acoustic : {false, true}) {
        SCOPED_TRACE(acoustic ? "acoustic" : "room");
        Values13 v = room_defaults;
        v[Room::Rt60] = 8.0;
        Values18 a = acoustic_defaults;
        a[1] = 8.0;
        Room r = acoustic ? make_acoustic(a) : make_room(v);
        EXPECT_TRUE(r.is_idle());
        const std::vector<double> burst = probe::noise(4800, 9, 1.0);
        run(r, burst, burst, burst.size());
        ASSERT_FALSE(r.is_idle());
        for (const DelayLine& line : r.lines) {
            // Recounts the stored samples from scratch. The running count has to survive
            // overwriting of old samples, or a room could look silent while it still rings.
            const auto direct = std::count_if(line.history.samples.begin(), line.history.samples.end(),
                                              [](float x) { return x != 0.0f; });
            ASSERT_EQ(line.history.nonzero, static_cast<std::uint64_t>(direct)) << "the count is exact";
        }
        // 60 dB per 8 s from full scale down to the smallest normal float is about 101 s.
        const auto frames = probe::runs_until_idle([&] { r.process(0.0f, 0.0f); }, [&] { return r.is_idle(); },
                                                   48000ull * 130);
        ASSERT_TRUE(frames.has_value());
        EXPECT_GT(*frames, 48000ull * 60);

        // A NaN stored in a feedback line would circulate without end, so after these two frames
        // both the output and the line contents are checked.
        r.process(NAN, INFINITY);
        r.process(-INFINITY, NAN);
        bool finite = true;
        for (int i = 0; i < 9600; ++i) {
            const auto [l, rr] = r.process(0.1f, -0.1f);
            finite = finite && std::isfinite(l) && std::isfinite(rr);
        }
        EXPECT_TRUE(finite);
        for (const DelayLine& line : r.lines)
            for (const float s : line.history.samples) ASSERT_TRUE(std::isfinite(s));
    }
}

TEST(RoomLifecycle, ResetGivesTheBuiltResponseAgain) {
    for (const bool acoustic : {false, true}) {
        Room r = acoustic ? make_acoustic(acoustic_defaults) : make_room(room_defaults);
        const Stereo first = impulse_response(r, 4800);
        r.reset();
        // The second reset shows that resetting an already silent room changes nothing.
        r.reset();
        EXPECT_TRUE(r.is_idle());
        const Stereo again = impulse_response(r, 4800);
        // Sample-exact equality also covers the modulation, which is on by default and has to
        // start from the same phase again.
        EXPECT_EQ(first.left, again.left);
        EXPECT_EQ(first.right, again.right);
    }
}

TEST(RoomLifecycle, NoAllocationInProcessUpdateAndReset) {
    Room rooms[] = {make_room(room_defaults), make_acoustic(acoustic_defaults)};
    const std::vector<double> noise = probe::noise(4800, 4, 0.5);
    for (Room& r : rooms) {
        const auto count = probe::allocations_during([&] {
            for (std::size_t i = 0; i < noise.size(); ++i) {
                // Changing the targets midway makes the counted section run through the gliding
                // and decay updates as well as the steady state.
                if (i == 1000) r.values[Room::Size] = 1.7, r.values[Room::Rt60] = 5.0, r.values[Room::PredelayMs] = 40.0;
                r.process(static_cast<float>(noise[i]), static_cast<float>(-noise[i]));
            }
            r.update_decay();
            r.reset();
            // Mode 1 is the acoustic form; the transfer stops the program for any other, so the
            // plain room skips it.
            if (r.mode == 1) AcousticRoom::transfer(r, acoustic_defaults);
        });
        EXPECT_EQ(count, 0u);
    }
}

}  // namespace
}  // namespace velmora::fx
