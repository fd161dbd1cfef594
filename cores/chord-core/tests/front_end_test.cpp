// The spectral front end: its grid, the frames it keeps, smoothing, and the sliding window
// against a computation over every frame at once.

#include <gtest/gtest.h>

#include "support/synth.hpp"
#include "velmora/chord/front_end.hpp"
#include "velmora/spectrum/spectral_measures.hpp"
#include "velmora/tonality/harmony_spans.hpp"
#include "velmora/tonality/pitch_evidence.hpp"

namespace velmora::chord {
namespace {

// Tests how audio becomes per-frame evidence, from the analysis grid to the smoothed result. Short
// inputs and hand-made evidence pin down single rules for frame_len, hop, concentration and
// smooth_evidence. The main comparison runs spectral_front_end on a synthesised signal, with and
// without a side channel, and requires the same values as reference_front_end, which keeps all
// spectra in memory and works through them in plain steps: tuning, harmonic parts, frame analysis,
// then smoothing.
harmony::TonalSpectralInput input_of(std::vector<float> mono, std::uint32_t rate, float duration,
                                     std::optional<std::vector<float>> side = std::nullopt) {
    harmony::TonalSpectralInput in;
    in.mono = std::move(mono);
    in.side = std::move(side);
    in.sample_rate = rate;
    in.duration = duration;
    return in;
}

TEST(FrontEndGrid, FrameLengthHopAndBand) {
    struct Case {
        std::uint32_t rate;
        std::uint64_t n, hop, lo, hi;
    };
    // The band reaches from 40 Hz rounded down to 5500 Hz rounded up, in bins of rate / frame
    // length. At 44100 Hz that is 14.86 to 14 and 2043.4 to 2044. The hop is a tenth of a second
    // but at least 256 samples, which applies at 1000 Hz. A rate of 0 is handled as 1, and the
    // upper bin is not limited to the spectrum's size.
    for (const auto& c : {Case{44100, 16384, 4410, 14, 2044}, Case{16000, 8192, 1600, 20, 2816},
                          Case{1000, 8192, 256, 327, 45056}, Case{0, 8192, 256, 327680, 45056000}}) {
        const auto g = front_end_grid(c.rate);
        EXPECT_EQ(g.frame_len, c.n) << c.rate;
        EXPECT_EQ(g.hop, c.hop) << c.rate;
        EXPECT_EQ(g.bin_lo, c.lo) << c.rate;
        EXPECT_EQ(g.bin_hi, c.hi) << c.rate;
    }
}

TEST(SpectralFrontEnd, EmptyInputsGiveNoFrames) {
    const ChordAnalysisSettings settings;
    // No samples, a zero duration and a negative duration all count as a successful run with an
    // empty list, not as an error.
    for (const auto& in : {input_of({}, 44100, 1.0f), input_of(std::vector<float>(100, 0.1f), 44100, 0.0f),
                           input_of(std::vector<float>(100, 0.1f), 44100, -1.0f)}) {
        auto frames = spectral_front_end(in, settings);
        ASSERT_TRUE(frames);
        EXPECT_TRUE(frames->empty());
    }
}

TEST(SpectralFrontEnd, OneSecondKeepsFramesWhoseCentreIsInside) {
    auto frames = spectral_front_end(input_of(std::vector<float>(44100, 0.0f), 44100, 1.0f), ChordAnalysisSettings{});
    ASSERT_TRUE(frames);
    // Centres lie at 8192 / 44100 = 0.1858 s plus multiples of 0.1 s. The ninth is at 0.9858 s,
    // and a tenth would fall at 1.0858 s, past the end. The last frame is kept although its
    // samples reach beyond the signal.
    ASSERT_EQ(frames->size(), 9u);
    EXPECT_NEAR(frames->front().time, 0.1858f, 1e-4f);
    EXPECT_NEAR(frames->back().time, 0.9858f, 1e-4f);
    for (const auto& f : *frames) {
        // Silence must give plain zeros, with no NaN from dividing by an empty sum.
        EXPECT_EQ(f.energy, 0.0f);
        EXPECT_EQ(f.concentration, 0.0f);
    }
    // The end of the last frame is limited to the duration; another 0.1 s after its centre would
    // overshoot it.
    EXPECT_EQ(frames->back().end, 1.0f);
}

TEST(Concentration, TopThreeAgainstTheRest) {
    spectrum::PitchClassVector triad;
    triad[0] = triad[4] = triad[7] = 1.0f / 3.0f;
    EXPECT_EQ(concentration(triad, 0.1f), 1.0f);
    EXPECT_EQ(concentration(triad, 0.0f), 0.0f);
    EXPECT_EQ(concentration({}, 1.0f), 0.0f);
    spectrum::PitchClassVector flat;
    for (auto& v : flat.bins) v = 1.0f / 12.0f;
    // The top three classes hold 0.25 against 0.75 for the rest, and the result is 0 instead of a
    // negative value.
    EXPECT_EQ(concentration(flat, 0.1f), 0.0f);
}

// All weight sits in one class, in both the pitch and the bass vector. Two frames with different
// classes are therefore orthogonal, the extreme case of unlike neighbours.
FrameEvidence with_class(int pc, bool single = false) {
    FrameEvidence f;
    f.pitch_classes[static_cast<std::size_t>(pc)] = 1.0f;
    f.bass[static_cast<std::size_t>(pc)] = 1.0f;
    f.energy = 0.1f;
    f.single_note = single;
    return f;
}

TEST(SmoothEvidence, OrthogonalNeighboursAndSingleNotes) {
    std::vector<FrameEvidence> list{with_class(0, true), with_class(1), with_class(2, true), with_class(3)};
    smooth_evidence(list, 1.0f);
    // Unlike neighbours are left out of the average, so the frame keeps its full weight in class 1
    // and takes nothing from class 0.
    EXPECT_EQ(list[1].pitch_classes[1], 1.0f);
    EXPECT_EQ(list[1].pitch_classes[0], 0.0f);
    // Four distinct strongest classes in the window: the single-note flag goes.
    EXPECT_FALSE(list[0].single_note);

    std::vector<FrameEvidence> two{with_class(0, true), with_class(0), with_class(7)};
    smooth_evidence(two, 1.0f);
    // The window has only two strongest classes, 0 and 7, and the flag survives. Smoothing does
    // not set it on the next frame either, which never had it.
    EXPECT_TRUE(two[0].single_note);
    EXPECT_FALSE(two[1].single_note);
}

TEST(SmoothEvidence, WindowOfTheFirstFrameReachesFiveFrames) {
    std::vector<FrameEvidence> list;
    for (int i = 0; i < 8; ++i) {
        FrameEvidence f = with_class(0);
        f.pitch_classes[4] = i == 5 ? 1.0f : 0.0f;
        // The changed frame keeps part of its weight in class 0. If it held class 4 alone, it
        // would be orthogonal to the first frame and contribute nothing.
        f.pitch_classes = f.pitch_classes.normalized();
        list.push_back(f);
    }
    list[6].pitch_classes = list[5].pitch_classes;
    smooth_evidence(list, 1.0f);
    // Frame 5 reaches frame 0, frame 6 does not.
    EXPECT_GT(list[0].pitch_classes[4], 0.0f);
}

// The whole-list computation the sliding window must match.
std::vector<FrameEvidence> reference_front_end(const harmony::TonalSpectralInput& in, const ChordAnalysisSettings& s) {
    const auto g = front_end_grid(in.sample_rate);
    const fft::FrameParams params{g.frame_len, g.hop, g.rate};
    auto plan = fft::StftPlan::create(g.frame_len);
    auto spectra = spectrum::stft(*plan, in.mono, params);
    // Tuning is an average over every fourth frame, weighted by the frame's summed magnitude. For
    // example, +10 cents at weight 3 and -10 at weight 1 give 5 cents. Frames at or below the
    // empty level have no say.
    float weighted = 0.0f, weight = 0.0f;
    for (std::size_t i = 0; i < spectra->size(); i += 4) {
        float m = -0.0f;
        for (float v : (*spectra)[i].magnitudes) m += v;
        m = std::max(m, 0.0f);
        if (m <= spectrum::empty_level) continue;
        if (auto t = spectrum::tuning_offset_cents((*spectra)[i].magnitudes, g.rate, g.frame_len)) {
            weighted += *t * m;
            weight += m;
        }
    }
    // Without any weight the tuning is 0, which also avoids dividing by zero. The limit of 50
    // cents is half a semitone, beyond which the next note would be nearer.
    const float tuning = weight > spectrum::empty_level ? std::clamp(weighted / weight, -50.0f, 50.0f) : 0.0f;
    const auto samples = fft::slice_frames(in.mono, params);
    std::vector<std::vector<float>> harmonic;
    for (std::size_t i = 0; i < spectra->size(); ++i) {
        // Harmonic parts are computed from the whole list of spectra, so the neighbours of any
        // frame are at hand. This is what the sliding window has to reproduce while holding fewer
        // frames.
        harmonic.push_back(chord::harmonic_persistence(*spectra, i, g.bin_lo, g.bin_hi));
    }
    std::optional<std::vector<fft::SpectrumFrame>> side_spectra;
    std::vector<std::vector<float>> side_harmonic;
    std::vector<fft::SignalFrame> side_samples;
    if (in.side) {
        side_spectra = *spectrum::stft(*plan, *in.side, params);
        for (std::size_t i = 0; i < side_spectra->size(); ++i) {
            side_harmonic.push_back(chord::harmonic_persistence(*side_spectra, i, g.bin_lo, g.bin_hi));
        }
        side_samples = fft::slice_frames(*in.side, params);
    }
    std::vector<FrameEvidence> out;
    FrameAnalysisContext ctx{{}, {}, {}, g.frame_len, g.hop, g.rate, tuning, in.duration, s.energy_floor};
    for (std::size_t i = 0; i < spectra->size(); ++i) {
        // A frame is kept only while its centre lies before the end of the recording; the
        // spectrum's time is the frame's start, so half a frame length is added.
        if (!(in.duration > (*spectra)[i].time + static_cast<float>(g.frame_len) / static_cast<float>(g.rate) * 0.5f)) continue;
        // The side lists are read with the mono index, so the side signal must yield at least as
        // many frames as the mono one.
        if (side_spectra) {
            ctx.side_magnitudes = (*side_spectra)[i].magnitudes;
            ctx.side_harmonic = side_harmonic[i];
            ctx.side_samples = side_samples[i].samples;
        }
        out.push_back(analyze_frame(ctx, i, (*spectra)[i], samples[i], harmonic[i]));
    }
    // Smoothing looks at later frames as well, so it can run only once the list is complete.
    smooth_evidence(out, s.smoothing_span);
    return out;
}

// Values are compared exactly, without a tolerance, so both computations must do their float
// arithmetic in the same order. The size check comes first because the loop indexes both lists by
// the length of one.
void expect_same(const std::vector<FrameEvidence>& a, const std::vector<FrameEvidence>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].time, b[i].time) << i;
        EXPECT_EQ(a[i].end, b[i].end) << i;
        EXPECT_EQ(a[i].pitch_classes, b[i].pitch_classes) << i;
        EXPECT_EQ(a[i].bass, b[i].bass) << i;
        EXPECT_EQ(a[i].energy, b[i].energy) << i;
        EXPECT_EQ(a[i].concentration, b[i].concentration) << i;
        EXPECT_EQ(a[i].single_note, b[i].single_note) << i;
    }
}

TEST(SpectralFrontEnd, SlidingWindowEqualsTheWholeListComputation) {
    std::vector<float> mono;
    chord_test::add_chord(mono, 22050, 0.0, 1.2, {48, 60, 64, 67});
    chord_test::add_chord(mono, 22050, 1.2, 1.0, {45, 57, 60, 64});
    // The last stretch has a single note, so the comparison also covers audio that is not a chord.
    // The three stretches follow one another for 3.1 s in total.
    chord_test::add_chord(mono, 22050, 2.2, 0.9, {43});
    std::vector<float> side;
    chord_test::add_chord(side, 22050, 0.0, 3.1, {53, 57, 60}, 0.05f);
    // Matches the side to the mono length, which the shared frame index in the reference needs.
    side.resize(mono.size());
    const ChordAnalysisSettings settings;
    // A duration shorter than the signal stops the list early.
    for (float duration : {static_cast<float>(mono.size()) / 22050.0f, 2.0f}) {
        const auto in = input_of(mono, 22050, duration);
        auto frames = spectral_front_end(in, settings);
        ASSERT_TRUE(frames);
        expect_same(*frames, reference_front_end(in, settings));
    }
    const auto with_side = input_of(mono, 22050, static_cast<float>(mono.size()) / 22050.0f, side);
    auto frames = spectral_front_end(with_side, settings);
    ASSERT_TRUE(frames);
    expect_same(*frames, reference_front_end(with_side, settings));
}

TEST(SpectralFrontEnd, TriadFramesNameItsPitchClasses) {
    std::vector<float> mono;
    chord_test::add_chord(mono, 44100, 0.0, 2.0, {48, 60, 64, 67});
    auto frames = spectral_front_end(input_of(mono, 44100, 2.0f), ChordAnalysisSettings{});
    ASSERT_TRUE(frames);
    ASSERT_FALSE(frames->empty());
    // A frame from the middle is well away from the start and end of the tone, where part of the
    // window would be empty.
    const auto& mid = (*frames)[frames->size() / 2];
    const float triad = mid.pitch_classes[0] + mid.pitch_classes[4] + mid.pitch_classes[7];
    EXPECT_GT(triad, 0.8f);
    EXPECT_GT(mid.bass[0], 0.5f);
    EXPECT_GT(mid.energy, 0.05f);
}

}  // namespace
}  // namespace velmora::chord
