#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "velmora/tonality/pitch_evidence.hpp"

namespace velmora::chord {
namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint64_t frame_len = 8192;
constexpr float bin_hz = static_cast<float>(rate) / static_cast<float>(frame_len);

// A magnitude spectrum made of Gaussian lobes (sigma 0.8 bins): the log-parabolic interpolation
// finds their centres exactly, and their sharpness weight is 1.
struct Spectrum {
    std::vector<float> m = std::vector<float>(frame_len / 2 + 1, 0.0f);

    Spectrum& lobe(float hz, float amp) {
        const float centre = hz / bin_hz;
        const auto k0 = static_cast<std::int64_t>(std::round(centre));
        for (std::int64_t k = std::max<std::int64_t>(k0 - 6, 0); k <= k0 + 6; ++k) {
            const float d = static_cast<float>(k) - centre;
            m[static_cast<std::size_t>(k)] += amp * std::exp(-0.5f * d * d / 0.64f);
        }
        return *this;
    }
    // A note with harmonics 1..count at amplitude 1/n.
    Spectrum& note(float hz, float amp = 1.0f, int count = 6) {
        for (int n = 1; n <= count; ++n) lobe(hz * static_cast<float>(n), amp / static_cast<float>(n));
        return *this;
    }
};

float midi_hz(int midi) { return 440.0f * std::pow(2.0f, static_cast<float>(midi - 69) / 12.0f); }

std::size_t argmax(const spectrum::PitchClassVector& v) {
    return static_cast<std::size_t>(std::max_element(v.bins.begin(), v.bins.end()) - v.bins.begin());
}

TEST(FrameBassEvidence, SteadyHarmonicToneIsOneNote) {
    Spectrum s;
    s.note(220.0f);
    const auto e = frame_bass_evidence(s.m, s.m, rate, frame_len, 0.0f);
    EXPECT_EQ(argmax(e.pitch_classes), 9u);  // A
    EXPECT_TRUE(e.single_note);
    EXPECT_EQ(e.bass[9], 1.0f);
    float sum = 0.0f;
    for (const float v : e.pitch_classes.bins) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    // Harmonics 3 and 5 (E and C#) lose most of their residual to the subtraction.
    EXPECT_LT(e.pitch_classes[4], 0.2f);
    EXPECT_LT(e.pitch_classes[1], 0.1f);
}

TEST(FrameBassEvidence, OctaveAboveLosesAQuarterOfTheLowerResidual) {
    // 10 Hz bins: peaks at 200, 300 and 400 Hz sit on bin centres with equal height. 200 and
    // 400 Hz (both G) lie equally far off the grid, so their residuals are equal; 300 Hz (D) is
    // no harmonic of either and keeps its own.
    std::vector<float> m(2201, 0.0f);
    for (const std::size_t k : {20u, 30u, 40u}) {
        m[k] = 1.0f;
        m[k - 1] = m[k + 1] = 0.4f;
    }
    const auto e = frame_bass_evidence(m, m, 44000, 4400, 0.0f);
    const auto g = [](float hz) {
        const float p = 12.0f * std::log2(hz / 440.0f) + 69.0f;
        const float off = (p - std::round(p)) * 4.0f;
        return std::exp(-0.5f * off * off);
    };
    // G holds r + (r − r / 4), D holds its own residual.
    EXPECT_NEAR(e.pitch_classes[7] / e.pitch_classes[2], 1.75f * g(200.0f) / g(300.0f), 1e-4f);
}

TEST(FrameBassEvidence, TriadIsNotOneNote) {
    Spectrum s;
    s.note(midi_hz(60)).note(midi_hz(64)).note(midi_hz(67));
    const auto e = frame_bass_evidence(s.m, s.m, rate, frame_len, 0.0f);
    EXPECT_FALSE(e.single_note);
    for (const std::size_t pc : {0u, 4u, 7u}) EXPECT_GT(e.pitch_classes[pc], 0.15f) << pc;
    EXPECT_EQ(e.bass[0], 1.0f);  // C4 is the lowest peak and lies under 350 Hz
}

TEST(FrameBassEvidence, UnusableFramesGiveNothing) {
    Spectrum s;
    s.note(220.0f);
    const std::vector<float> two{1.0f, 2.0f};
    const std::vector<float> shorter(s.m.begin(), s.m.end() - 1);
    for (const auto& e : {frame_bass_evidence(two, two, rate, frame_len, 0.0f),
                          frame_bass_evidence(shorter, s.m, rate, frame_len, 0.0f),
                          frame_bass_evidence(s.m, s.m, 0, frame_len, 0.0f),
                          frame_bass_evidence(s.m, s.m, rate, 0, 0.0f)}) {
        EXPECT_EQ(e.pitch_classes, spectrum::PitchClassVector{});
        EXPECT_EQ(e.bass, spectrum::PitchClassVector{});
        EXPECT_FALSE(e.single_note);
    }
}

TEST(BassPitch, OffGridLowestPeakIsPassedOver) {
    Spectrum s;
    s.lobe(110.0f * std::pow(2.0f, 40.0f / 1200.0f), 1.0f);  // A2 + 40 cents
    s.lobe(midi_hz(50), 1.0f);                               // D3
    FrameContext ctx{s.m, s.m, bin_hz, 0.0f, 1.0f, 1.0f};
    const auto lists = bass_pitch(ctx);
    EXPECT_EQ(lists.bass[2], 1.0f);
    EXPECT_EQ(lists.bass[9], 0.0f);

    Spectrum high;
    high.lobe(400.0f, 1.0f);
    EXPECT_EQ(bass_pitch(FrameContext{high.m, high.m, bin_hz, 0.0f, 1.0f, 1.0f}).bass, spectrum::PitchClassVector{});
}

TEST(BassPitch, TuningShiftsTheGrid) {
    // 40 cents sharp of A2 is on the grid of a recording tuned 40 cents sharp.
    Spectrum s;
    s.lobe(110.0f * std::pow(2.0f, 40.0f / 1200.0f), 1.0f);
    const auto lists = bass_pitch(FrameContext{s.m, s.m, bin_hz, 40.0f, 1.0f, 1.0f});
    EXPECT_EQ(lists.bass[9], 1.0f);
}

TEST(BassPitch, PeaksOutsideTheBandAreIgnored) {
    Spectrum s;
    s.lobe(39.0f, 1.0f).lobe(5600.0f, 1.0f).lobe(1000.0f, 1.0f);
    const auto lists = bass_pitch(FrameContext{s.m, s.m, bin_hz, 0.0f, 1.0f, 1.0f});
    for (const auto* list : {&lists.spectral, &lists.harmonic, &lists.weighted}) {
        ASSERT_EQ(list->size(), 1u);
        EXPECT_NEAR((*list)[0].frequency, 1000.0f, 0.5f);
    }
}

TEST(BassPitch, SharpnessWeight) {
    // Bins of 44 Hz: bin 10 is exactly A4, so the tuning weight is 1.
    struct Case {
        float neighbour;
        float weight;
    };
    for (const Case c : {Case{0.5f, 1.0f}, Case{0.9f, 0.316f}}) {
        std::vector<float> m(32, 0.0f);
        m[9] = c.neighbour;
        m[10] = 1.0f;
        m[11] = c.neighbour;
        const auto lists = bass_pitch(FrameContext{m, m, 44.0f, 0.0f, 1.0f, 1.0f});
        ASSERT_EQ(lists.weighted.size(), 1u);
        EXPECT_EQ(lists.weighted[0].frequency, 440.0f);
        EXPECT_NEAR(lists.weighted[0].weight, c.weight, 0.005f);
        EXPECT_EQ(lists.weighted[0].residual, 1.0f);
    }
}

TEST(HarmonicSupport, PresentHarmonicsRaiseAPeak) {
    Spectrum s;
    s.note(220.0f, 1.0f, 3);
    FrameContext ctx{s.m, s.m, bin_hz, 0.0f, 1.0f, 1.0f};
    auto lists = bass_pitch(ctx);
    std::vector<SpectralPeak> weighted{{220.0f, 0.1f, 0.8f}};
    harmonic_support(ctx, weighted, lists.spectral);
    // Both harmonics are strong enough to count fully: candidate = 1.0 · g · residual.
    EXPECT_NEAR(weighted[0].weight, 0.8f, 1e-3f);
    EXPECT_EQ(weighted[0].residual, weighted[0].weight);

    std::vector<SpectralPeak> alone{{220.0f, 0.1f, 0.8f}};
    harmonic_support(ctx, alone, {});
    EXPECT_NEAR(alone[0].weight, 0.3f * 0.8f, 1e-3f);
}

TEST(SingleNoteTest, EdgeCases) {
    EXPECT_FALSE(single_note_test({}, 1.0f));
    const std::vector<SpectralPeak> silent{{100.0f, 0.0f, 0.0f}};
    EXPECT_FALSE(single_note_test(silent, 1.0f));
    // The first eight peaks are too weak to be tried; the strong ninth is never reached.
    std::vector<SpectralPeak> peaks;
    for (int i = 0; i < 8; ++i) peaks.push_back({100.0f + 37.0f * static_cast<float>(i), 0.01f, 0.01f});
    peaks.push_back({1000.0f, 1.0f, 1.0f});
    EXPECT_FALSE(single_note_test(peaks, 1.0f));
    // The same strong peak first explains everything it sees.
    EXPECT_TRUE(single_note_test(std::vector<SpectralPeak>{{1000.0f, 1.0f, 1.0f}}, 1.0f));
}

TEST(HarmonicDecay, FromSecondAndThirdHarmonic) {
    HarmonicHistogram h{};
    h[1] = 1.0f;
    EXPECT_FALSE(harmonic_decay(h, 0.1f).has_value());
    h[2] = 0.5f;
    EXPECT_NEAR(*harmonic_decay(h, 0.1f), 1.0f, 1e-6f);
    h[3] = 0.5f;  // ln 2 / ln 3 is smaller
    EXPECT_NEAR(*harmonic_decay(h, 0.1f), std::log(2.0f) / std::log(3.0f), 1e-6f);
    h[2] = 0.0f;
    h[3] = 1.0f / 27.0f;
    EXPECT_NEAR(*harmonic_decay(h, 0.01f), 3.0f, 1e-5f);
    h[3] = 2.0f;  // rising harmonics clamp to 0
    EXPECT_EQ(*harmonic_decay(h, 0.01f), 0.0f);
}

TEST(HarmonicPersistence, SteadyToneStaysAndClickGoes) {
    const std::size_t bins = 200;
    std::vector<fft::SpectrumFrame> frames(9);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        frames[f].magnitudes.assign(bins, 0.01f);
        frames[f].magnitudes[50] = 1.0f;  // steady tone
    }
    for (std::size_t k = 0; k < bins; ++k) frames[4].magnitudes[k] += 0.8f;  // broadband click
    const auto h = harmonic_persistence(frames, 4, 20, 150);
    ASSERT_EQ(h.size(), bins);
    EXPECT_GT(h[50], 0.6f * frames[4].magnitudes[50]);
    EXPECT_LT(h[100], 0.01f * frames[4].magnitudes[100]);
    EXPECT_EQ(h[10], 0.0f);
    EXPECT_EQ(h[160], 0.0f);
    // The time median takes the upper middle of an even count at the edges.
    const auto edge = harmonic_persistence(frames, 0, 50, 50);
    EXPECT_GT(edge[50], 0.9f);
    EXPECT_TRUE(harmonic_persistence(frames, 9, 0, 10).empty());
    EXPECT_EQ(harmonic_persistence(frames, 4, 300, 400), std::vector<float>(bins, 0.0f));
}

}  // namespace
}  // namespace velmora::chord

namespace velmora::chord {
namespace {

TEST(HarmonicSupport, PeaksOutsideTheSpectrumReadItsEdges) {
    const std::vector<float> m{0.5f, 1.0f, 0.5f};
    const FrameContext ctx{m, m, 0.0f, 0.0f, 1.0f, 1.0f};  // a zero bin width puts every peak at infinity
    std::vector<SpectralPeak> weighted{{440.0f, 0.2f, 0.2f}, {NAN, 0.1f, 0.1f}};
    harmonic_support(ctx, weighted, {});
    EXPECT_EQ(weighted[0].weight, 0.2f);
    harmonic_support(FrameContext{}, weighted, {});
}

TEST(FrameBassEvidence, NonFiniteSpectraDoNotBreakIt) {
    std::vector<float> m(1025, 0.0f);
    for (std::size_t k = 0; k < m.size(); k += 7) m[k] = static_cast<float>(k % 13);
    m[100] = INFINITY;
    m[200] = NAN;
    m[300] = -INFINITY;
    const auto e = frame_bass_evidence(m, m, 44100, 2048, 0.0f);
    for (const float v : e.bass.bins) EXPECT_TRUE(v == 0.0f || v == 1.0f);
}

}  // namespace
}  // namespace velmora::chord
