/*
 * Checks routines used by several parts of the synth: the cubic table read, the musical clock, the
 * sync offset, the node kind comparison, deferred note releases and the text of render faults.
 * Numeric results are held against closed forms or hand-computed values, and compared bit for bit
 * where a cached or combined path must equal the plain one. Small builders make the transport
 * states and phase pieces, so each case names just the numbers that matter. Caches and release
 * tables belong to the caller and carry state between calls, which is why several tests use a
 * fresh one beside a reused one.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/faults/synthesis_faults.hpp"
#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/generation/musical_clock.hpp"
#include "velmora/synth/generation/node_kind_match.hpp"
#include "velmora/synth/generation/sync_offset.hpp"
#include "velmora/synth/instruments/factory/sustain_adapter.hpp"
#include "velmora/synth/testing/silent_instrument.hpp"

namespace velmora::synth {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(CubicReadTest, ReadsInsideAndHoldsTheEnds) {
    const std::array<float, 4> table{0.0f, 1.0f, 2.0f, 3.0f};
    struct Case {
        double position;
        float expected;
    };
    // Positions outside the table hold the nearest end sample. The values of 1e30 catch a
    // conversion to an integer index made before the clamp, which would be undefined behaviour at
    // that size.
    for (const Case c : {Case{1.5, 1.5f}, Case{0.0, 0.0f}, Case{2.0, 2.0f}, Case{-3.0, 0.0f}, Case{10.0, 3.0f},
                         Case{1e30, 3.0f}, Case{-1e30, 0.0f}}) {
        EXPECT_EQ(interpolate_table_cubic(table, c.position), c.expected) << c.position;
    }
    // NaN has no nearest end, so it must show in the result instead of turning into a sample.
    EXPECT_TRUE(std::isnan(interpolate_table_cubic(table, nan)));
    // With a single sample there are no neighbours to read, and its value holds at fractional
    // positions too.
    const std::array<float, 1> single{7.0f};
    EXPECT_EQ(interpolate_table_cubic(single, 0.25), 7.0f);
}

TEST(CubicReadTest, FollowsTheSplineBetweenSamples) {
    // The samples are the squares of their indexes. At 1.5 the four weights -1, 9, 9 and -1 over
    // 16 give (0 + 9 + 36 - 9) / 16 = 2.25, which is 1.5 squared.
    const std::array<float, 5> table{0.0f, 1.0f, 4.0f, 9.0f, 16.0f};
    // Catmull-Rom reproduces a parabola between its inner samples.
    EXPECT_EQ(interpolate_table_cubic(table, 1.5), 2.25f);
    EXPECT_NEAR(interpolate_table_cubic(table, 2.25), 5.0625f, 1e-5f);
}

TEST(CubicReadDeathTest, EmptyTableStops) {
    // This style runs the test binary again for the child instead of continuing from a bare fork,
    // which is the sounder choice when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(interpolate_table_cubic({}, 0.0), "cubic read of an empty sample table");
}

// Fields not set here keep their defaults, and the tests rely on these being 120 BPM at 48 kHz.
TransportState transport_at(double beats, std::uint64_t frames = 0) {
    TransportState t;
    t.anchor_beat = beats;
    t.frames = frames;
    return t;
}

TEST(MusicalClockTest, PhaseOfTheAnchorAndTheFrames) {
    MusicalClockCache cache;
    // 2.25 beats times 2 is 4.5 cycles, whose fraction is 0.5.
    EXPECT_EQ(MusicalClockNode::phase(cache, transport_at(2.25), 2.0f, 0.0f), 0.5);
    EXPECT_EQ(cache.occupied, 1u);
    // 120 BPM at 48 kHz: 12000 frames are half a beat.
    MusicalClockCache fresh;
    // Half a beat at multiplier 1, plus the offset of 0.25, gives 0.75.
    EXPECT_EQ(MusicalClockNode::phase(fresh, transport_at(0.0, 12000), 1.0f, 0.25f), 0.75);

    // Each side has its own cache, so the second call cannot simply read back what the first one
    // stored. The pairs show that a multiplier of 100 counts as 64, a NaN multiplier as 1 and a
    // NaN offset as 0.
    MusicalClockCache a, b;
    EXPECT_EQ(MusicalClockNode::phase(a, transport_at(1.3, 777), 100.0f, 0.0f),
              MusicalClockNode::phase(b, transport_at(1.3, 777), 64.0f, 0.0f));
    EXPECT_EQ(MusicalClockNode::phase(a, transport_at(0.1), std::nanf(""), 0.0f),
              MusicalClockNode::phase(b, transport_at(0.1), 1.0f, 0.0f));
    EXPECT_EQ(MusicalClockNode::phase(a, transport_at(0.2), 1.0f, std::nanf("")),
              MusicalClockNode::phase(b, transport_at(0.2), 1.0f, 0.0f));
}

TEST(MusicalClockTest, NeverReachesOne) {
    MusicalClockCache cache;
    // A tiny negative anchor wraps to exactly 1 before the last remainder.
    EXPECT_EQ(MusicalClockNode::phase(cache, transport_at(-1e-300), 1.0f, 0.0f), 0.0);
    // An offset of a whole cycle wraps to 0 as well, which keeps the result below 1.
    EXPECT_EQ(MusicalClockNode::phase(cache, transport_at(0.0), 1.0f, 1.0f), 0.0);
    // A NaN anchor and a sample rate of 0 must not reach the result: the beat part counts as 0 and
    // the offset of 0.5 is what remains.
    TransportState broken = transport_at(nan, 10);
    broken.sample_rate = 0.0;
    const double p = MusicalClockNode::phase(cache, broken, 1.0f, 0.5f);
    EXPECT_EQ(p, 0.5);
}

TEST(MusicalClockTest, KeepsTheProductsRoundingError) {
    // 0.1 * 3 rounds above 0.3; its error term brings the phase back to the exact product's.
    MusicalClockCache cache;
    const double p = MusicalClockNode::phase(cache, transport_at(0.1), 3.0f, 0.0f);
    // The fused multiply-add rounds once, so fma(0.1, 3, -g) is exactly what rounding removed from
    // or added to the product g. Without that term the phase would be off by the rounding error.
    const double g = 0.1 * 3.0;
    EXPECT_EQ(p, std::fmod(g, 1.0) + std::fma(0.1, 3.0, -g));
}

TEST(MusicalClockTest, CachedAndUncachedCallsAgreeBitForBit) {
    // This cache lives through the whole loop and meets changing frames and multipliers, so a
    // stale entry would show as a difference from the fresh cache made for each combination. The
    // third call repeats the second one's inputs and so reads what that call left behind.
    MusicalClockCache cache;
    for (std::uint64_t frames : {0ull, 1ull, 480ull, 123457ull, 99999999ull}) {
        for (float m : {0.5f, 1.0f, 3.0f, 7.25f}) {
            const TransportState t = transport_at(1234.56789, frames);
            MusicalClockCache uncached;
            const double first = MusicalClockNode::phase(uncached, t, m, 0.125f);
            const double cached = MusicalClockNode::phase(cache, t, m, 0.125f);
            const double again = MusicalClockNode::phase(cache, t, m, 0.125f);
            // Comparing the bits is stricter than ==, which would let -0 pass for +0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(first), std::bit_cast<std::uint64_t>(cached));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(first), std::bit_cast<std::uint64_t>(again));
            EXPECT_GE(first, 0.0);
            EXPECT_LT(first, 1.0);
        }
    }
    // -0 and +0 count as different anchors.
    MusicalClockNode::phase(cache, transport_at(0.0), 1.0f, 0.0f);
    // Planting a false phase in the cache shows whether it is read: the same anchor returns 0.25,
    // while -0.0 must miss the entry and compute 0 afresh.
    cache.beat_phase = 0.25;
    EXPECT_EQ(MusicalClockNode::phase(cache, transport_at(0.0), 1.0f, 0.0f), 0.25);
    EXPECT_EQ(MusicalClockNode::phase(cache, transport_at(-0.0), 1.0f, 0.0f), 0.0);
}

// One piece of linear phase over the whole sample: phase `start` at its beginning, `rate`
// cycles per sample.
SyncPieces one_piece(double start, double rate) {
    SyncPieces p;
    // The piece runs from 0 to 1, the whole sample, and the count marks this one slot as used.
    p.pieces[0] = {0.0, 1.0, start, rate};
    p.count = 1;
    return p;
}

// The two halves of one linear-phase piece read at a = offset + start, closed forms: the falling
// half weighs the wave by 1 - t, the rising half by t.
struct Halves {
    double falling;
    double rising;
};

// Gives the exact integrals over one sample for phase a + r * t. Shapes 0 and 2 divide by r, so r
// must not be 0. Shapes 1 and 3 do not wrap the phase, so a + r has to stay within 1 for the saw
// and within 0.5 for the triangle.
Halves closed_form(std::uint8_t shape, double a, double r, double width) {
    switch (shape) {
        case 0: {
            const double t0 = 2.0 * std::numbers::pi * a, w = 2.0 * std::numbers::pi * r, t1 = t0 + w;
            // i0 is the integral of the sine itself and i1 that of t times the sine, found by
            // parts. The rising half is i1, and the falling half is their difference because its
            // weight is 1 - t.
            const double i0 = (std::cos(t0) - std::cos(t1)) / w;
            const double i1 = -std::cos(t1) / w + (std::sin(t1) - std::sin(t0)) / (w * w);
            return {i0 - i1, i1};
        }
        // The saw is 2 * phase - 1. Its constant part gives a - 0.5 under either weight, and its
        // slope 2r is weighed by 1/6 when falling and 1/3 when rising.
        case 1: return {a - 0.5 + r / 3.0, a - 0.5 + 2.0 * r / 3.0};
        case 2: {
            // +1 below the width, -1 above it; the phase crosses it at t.
            const double t = std::clamp((width - a) / r, 0.0, 1.0);
            // The weight 1 - t integrates to t - t * t / 2 up to the crossing, out of 0.5 in all,
            // and the part after it counts negatively. With a = 0.2, r = 0.1 and width 0.25 the
            // crossing is at 0.5, so falling is 0.375 - 0.125 = 0.25 and rising is -0.25.
            const double falling = (t - t * t / 2.0) - (0.5 - (t - t * t / 2.0));
            const double rising = t * t / 2.0 - (0.5 - t * t / 2.0);
            return {falling, rising};
        }
        // Over the first half cycle the triangle is 4 * phase - 1, so the saw's derivation applies
        // with twice the slope.
        default: return {(4.0 * a - 1.0) / 2.0 + 4.0 * r / 6.0, (4.0 * a - 1.0) / 2.0 + 4.0 * r / 3.0};  // below 0.5
    }
}

// The offset reads the first law rising with its own parameters and the second falling with the
// given ones, through the exact integrals of the laws' pieces, against the closed forms.
TEST(SyncOffsetTest, TheLawsReadAgainstClosedForms) {
    struct Case {
        std::uint8_t shape;
        double first_start, first_rate, first_offset;
        double second_start, second_rate, offset, width;
    };
    const Case cases[] = {
        {0, 0.1, 0.02, 0.05, 0.3, 0.04, 0.1, 0.5},  {0, 0.7, 0.013, 0.0, 0.05, 0.021, 0.25, 0.5},
        {1, 0.1, 0.05, 0.1, 0.2, 0.03, 0.05, 0.5},  {1, 0.4, 0.2, 0.0, 0.0, 0.1, 0.3, 0.5},
        {2, 0.1, 0.1, 0.0, 0.15, 0.1, 0.05, 0.25},  {2, 0.0, 0.05, 0.05, 0.3, 0.2, 0.0, 0.4},
        {3, 0.05, 0.05, 0.05, 0.1, 0.08, 0.1, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.shape});
        // The law states below keep pointers to these pieces, so the pieces have to be named
        // objects that outlive the calls.
        const SyncPieces first_pieces = one_piece(c.first_start, c.first_rate);
        const SyncPieces second_pieces = one_piece(c.second_start, c.second_rate);
        const SyncLawState first{0, c.first_start, c.width, c.first_offset, &first_pieces, std::nullopt};
        const SyncLawState second{0, c.second_start, c.width, c.offset, &second_pieces, std::nullopt};
        const Halves f = closed_form(c.shape, c.first_offset + c.first_start, c.first_rate, c.width);
        const Halves g = closed_form(c.shape, c.offset + c.second_start, c.second_rate, c.width);
        // The last two arguments are the weight at the start of the sample and its slope: 1 and -1
        // give 1 - t, while 0 and 1 give t.
        EXPECT_NEAR(SyncWaveLaw::evaluate_reverse(c.width, c.offset, c.shape, second, 1.0, -1.0), g.falling, 1e-12);
        EXPECT_NEAR(SyncWaveLaw::evaluate_reverse(c.width, c.offset, c.shape, second, 0.0, 1.0), g.rising, 1e-12);
        const double value = SyncWaveLaw::offset(first, {c.width, c.offset}, second, c.shape);
        // The sum of the two halves is limited to the range from -1 to 1, so the closed forms need
        // the same clamp.
        EXPECT_NEAR(value, std::clamp(f.rising + g.falling, -1.0, 1.0), 1e-12);
        // The one-pass form gives the same bits, and the second law's rising read beside them.
        double rising = 0.0;
        SineMomentsMemo memo;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(SyncWaveLaw::offset(first, {c.width, c.offset}, second, c.shape, rising, &memo)),
                  std::bit_cast<std::uint64_t>(value));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(rising),
                  std::bit_cast<std::uint64_t>(SyncWaveLaw::evaluate_reverse(c.width, c.offset, c.shape, second, 0.0, 1.0)));
        // A rising read already known stands for the first law's.
        SyncLawState known = first;
        // With 0.125 stored, the first law's pieces must no longer decide its half. The value
        // differs from the integral, so ignoring it would show.
        known.rising = 0.125;
        EXPECT_NEAR(SyncWaveLaw::offset(known, {c.width, c.offset}, second, c.shape), std::clamp(0.125 + g.falling, -1.0, 1.0),
                    1e-12);
    }
}

// Without a first law the first part is half the plain wave at the second law's phase: a saw at
// phi = 0.25 over a slave at 0.5 gives 0.25 (half of 2 × 0.75 - 1).
TEST(SyncOffsetTest, WithoutAFirstLawThePlainWaveAtTheSecondPhase) {
    // At rate 0 the phase stays put for the whole sample, so each weighted half is simply half of
    // the wave's value.
    const SyncPieces still = one_piece(0.5, 0.0);
    const SyncLawState slave{0, 0.5, 0.3, 0.25, &still, std::nullopt};
    // Kind 2 stands for the absent law here, and it has no pieces to read.
    const SyncLawState none{.kind = 2};
    // The slave's falling half of the constant 2 × 0.75 - 1 is 0.25 as well.
    EXPECT_DOUBLE_EQ(SyncWaveLaw::offset(none, {0.3, 0.25}, slave, 1), 0.25 + 0.25);
    struct Case {
        std::uint8_t shape;
        double phi;
        double first_part;
    };
    const SyncPieces at_zero = one_piece(0.0, 0.0);
    // The expected first part is half the wave at phi: the pulse of width 0.3 gives 0.5 at 0.25
    // and -0.5 at 0.5. A phi of 1 wraps to 0 and NaN counts as 0, so the saw gives half of -1 for
    // both.
    for (const Case c : {Case{0, 0.25, 0.5}, Case{1, 0.5, 0.0}, Case{2, 0.25, 0.5}, Case{2, 0.5, -0.5},
                         Case{3, 0.5, 0.5}, Case{1, 1.0, -0.5}, Case{1, nan, -0.5}}) {
        const SyncLawState second{0, 0.0, 0.3, c.phi, &at_zero, std::nullopt};
        // Subtracting the second law's own falling half leaves the part that replaces the missing
        // first law.
        const double slave_part = SyncWaveLaw::evaluate_reverse(0.3, c.phi, c.shape, second, 1.0, -1.0);
        EXPECT_NEAR(SyncWaveLaw::offset(none, {0.3, c.phi}, second, c.shape) - slave_part, c.first_part, 1e-15)
            << int(c.shape) << " " << c.phi;
    }
}

TEST(NodeKindSpecTest, ComparesTheFieldsEachKindCarries) {
    using modular::NodeKindSpec;
    // The values are separate bits, so one int can hold the set of fields that a kind carries.
    enum Field { Count = 1, Variant = 2, Further = 4, Option = 8 };
    // The kind is used directly as the index. Slot 0 stays unused, and a kind that is not named
    // below keeps 0, meaning that its kind number alone decides.
    std::array<int, 38> fields{};
    for (int k : {1, 2, 8, 10, 12, 14, 18, 20, 21, 23, 24, 25, 28, 29}) fields[k] = Count;
    fields[5] = Count | Variant | Further;
    fields[6] = fields[34] = Count | Variant;
    fields[35] = Count | Option | Variant;
    fields[37] = Count | Option;
    fields[9] = fields[36] = Option;
    for (std::uint8_t kind = 1; kind <= 37; ++kind) {
        const NodeKindSpec base{kind, 3, 1, 2, 0xABCDu};
        EXPECT_TRUE(NodeKindSpec::same_kind(base, base));
        NodeKindSpec other = base;
        // Moves on to the next kind and wraps from 37 to 1, so the changed record still has a kind
        // from the tested range.
        other.kind = static_cast<std::uint8_t>(kind % 37 + 1);
        EXPECT_FALSE(NodeKindSpec::same_kind(base, other));
        // Each entry differs from the base in exactly one field, named by its bit.
        const std::array<std::pair<int, NodeKindSpec>, 4> changes{{
            {Count, {kind, 4, 1, 2, 0xABCDu}},
            {Variant, {kind, 3, 0, 2, 0xABCDu}},
            {Further, {kind, 3, 1, 9, 0xABCDu}},
            {Option, {kind, 3, 1, 2, 0x1234u}},
        }};
        for (const auto& [field, changed] : changes) {
            // A changed field must separate two records when the kind carries it and must be
            // ignored when it does not.
            EXPECT_EQ(NodeKindSpec::same_kind(base, changed), (fields[kind] & field) == 0)
                << "kind " << int(kind) << " field " << field;
        }
    }
    // Wavetables with different counts and the same bank are the same kind.
    EXPECT_TRUE(NodeKindSpec::same_kind({9, 1, 0, 0, 7}, {9, 5, 0, 0, 7}));
}

// The record of a node kind carries every field its kind has, so that the comparison tells
// exactly the kinds apart that differ.
TEST(NodeKindSpecTest, NodeKindsCompareByTheirRecords) {
    using namespace modular;
    // Neighbouring entries mostly differ in one property. The comb lengths 20 and 276 are 256
    // apart and share their low byte, so a record that kept just eight bits of the length would
    // confuse them.
    const NodeKind kinds[] = {
        NodeKind::oscillator(Waveform::Saw), NodeKind::oscillator(Waveform::Sine), NodeKind::sync_oscillator(Waveform::Saw),
        NodeKind::comb_resonator(20, CombMode::Feedback), NodeKind::comb_resonator(276, CombMode::Feedback),
        NodeKind::comb_resonator(20, CombMode::DecayPositive), NodeKind::unison(Waveform::Saw, 4),
        NodeKind::unison(Waveform::Pulse, 4), NodeKind::unison(Waveform::Saw, 5), NodeKind::wavetable(WavetableId{1}),
        NodeKind::wavetable(WavetableId{2}), NodeKind::function_generator(4, FunctionMode::OneShot),
        NodeKind::function_generator(4, FunctionMode::Gated), NodeKind::spectral_morph(8, SpectrumId{1}, MorphInterpolation::Polar),
        NodeKind::spectral_morph(8, SpectrumId{2}, MorphInterpolation::Polar), NodeKind::sample_player(SampleId{3}),
        NodeKind::granular(SampleId{3}, 8), NodeKind::granular(SampleId{4}, 8), NodeKind::lfo(LfoShape::Sine),
        NodeKind::envelope(), NodeKind::colored_noise(2), NodeKind::colored_noise(3), NodeKind::output(),
    };
    // Every ordered pair is compared, each kind with itself included, so false matches and false
    // differences both show.
    for (const NodeKind& a : kinds) {
        for (const NodeKind& b : kinds) {
            EXPECT_EQ(NodeKindSpec::same_kind(a, b), a == b)
                << node_kind_name(static_cast<std::uint8_t>(a.discriminant())) << " "
                << node_kind_name(static_cast<std::uint8_t>(b.discriminant()));
        }
    }
}

// An inner instrument whose identified notes are the ids in `active`.
class IdentifiedNotes final : public testing::SilentInstrument {
public:
    // Turning this off makes the instrument refuse identified notes while its set of active ids
    // stays as it is.
    bool accepts = true;
    std::set<std::uint64_t> active;

    bool accepts_identified_notes() const override { return accepts; }
    bool is_note_id_active(std::uint64_t id) const override { return active.contains(id); }
};

TEST(DeferredReleaseTest, RecordsActiveIdsOnce) {
    IdentifiedNotes inner;
    inner.active = {5, 6};
    SustainAdapter::DeferredReleases pending{};
    EXPECT_TRUE(SustainAdapter::defer_identified_release(pending, 5, inner));
    // A repeated release is accepted again without taking a second entry, as the empty slot 1
    // shows below.
    EXPECT_TRUE(SustainAdapter::defer_identified_release(pending, 5, inner));
    // Id 7 is not sounding, so there is nothing to defer and the call reports false.
    EXPECT_FALSE(SustainAdapter::defer_identified_release(pending, 7, inner));
    EXPECT_EQ(pending[0].occupied, 1u);
    EXPECT_EQ(pending[0].note_id, 5u);
    EXPECT_EQ(pending[1].occupied, 0u);
    // Id 6 is active, so this refusal can come only from the instrument not accepting identified
    // notes.
    inner.accepts = false;
    EXPECT_FALSE(SustainAdapter::defer_identified_release(pending, 6, inner));
    EXPECT_EQ(pending[1].occupied, 0u);
}

TEST(DeferredReleaseTest, FullTableRefusesUntilANoteHasEnded) {
    IdentifiedNotes inner;
    SustainAdapter::DeferredReleases pending{};
    // There are 65 active ids for 64 entries: ids 100 to 163 fill the table in order, and 164
    // finds no room while all the recorded notes still sound.
    for (std::uint64_t id = 100; id < 165; ++id) inner.active.insert(id);
    for (std::uint64_t id = 100; id < 164; ++id) ASSERT_TRUE(SustainAdapter::defer_identified_release(pending, id, inner));
    EXPECT_FALSE(SustainAdapter::defer_identified_release(pending, 164, inner));
    for (const auto& entry : pending) EXPECT_EQ(entry.occupied, 1u);

    // Ids 130 and 140 sit in entries 30 and 40. Once they have ended, the next deferral reclaims
    // both entries, puts 164 into the first of them and leaves the other empty.
    inner.active.erase(130);
    inner.active.erase(140);
    EXPECT_TRUE(SustainAdapter::defer_identified_release(pending, 164, inner));
    EXPECT_EQ(pending[30].note_id, 164u);
    EXPECT_EQ(pending[40].occupied, 0u);
}

TEST(RenderFaultTextTest, RecordsPrintTheirNames) {
    using namespace modular;
    EXPECT_EQ(debug_form(WavetableId{7}), "WavetableId(7)");
    EXPECT_EQ(debug_form(PhaseReturnFailure{DecimatorStage::Halfband3, 2}),
              "PhaseReturnFailure { stage: Halfband3, lane: 2 }");
    std::string stages;
    for (auto stage : {DecimatorStage::Input, DecimatorStage::Halfband1, DecimatorStage::Halfband2,
                       DecimatorStage::Halfband3, DecimatorStage::Halfband4, DecimatorStage::FinalReturn}) {
        // Joining the names into one string checks each stage's text and lets a single comparison
        // cover them all.
        stages += debug_form(stage) + " ";
    }
    EXPECT_EQ(stages, "Input Halfband1 Halfband2 Halfband3 Halfband4 FinalReturn ");
    EXPECT_EQ(debug_form(BoundsFailure{bounds_failure::Prefilter{9}}), "Prefilter { interval_index: 9 }");
    EXPECT_EQ(debug_form(BoundsFailure{bounds_failure::Return{{DecimatorStage::FinalReturn, 0}}}),
              "Return(PhaseReturnFailure { stage: FinalReturn, lane: 0 })");
    EXPECT_EQ(debug_form(BoundsFailure{bounds_failure::Output{}}), "Output");
    EXPECT_EQ(debug_form(InstrumentRenderFault{3, std::nullopt, 1, render_fault::NonfiniteSample{}}),
              "InstrumentRenderFault { voice: Some(3), node: None, lane: Some(1), cause: NonfiniteSample }");
    // The node number is beyond the signed 32-bit range, so printing it through a signed type
    // would give a negative number. The rates must keep their ".0" although they are whole.
    EXPECT_EQ(debug_form(InstrumentRenderFault{std::nullopt, 4000000000u, std::nullopt,
                                               render_fault::Phase{phase_fault::LookupRateMismatch{48000.0, 96000.0}}}),
              "InstrumentRenderFault { voice: None, node: Some(4000000000), lane: None, cause: "
              "Phase(LookupRateMismatch { expected: 48000.0, actual: 96000.0 }) }");
}

}  // namespace
}  // namespace velmora::synth
