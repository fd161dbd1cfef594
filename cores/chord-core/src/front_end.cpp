/*
 * Turns a mono signal, plus an optional side signal, into a time-ordered list of pitch-class and
 * bass evidence. The entry point, spectral_front_end, derives a frame grid from the sample rate,
 * estimates one tuning offset in a sparse first pass, then walks the frames again with that offset
 * fixed. On this second walk a sliding window supplies spectra and their harmonic part,
 * analyze_frame turns them into evidence and may blend in the side signal, and smooth_evidence
 * finally averages similar neighbours. The context's side spans borrow buffers of the walk, so
 * they hold for one frame at a time.
 */
#include "velmora/chord/front_end.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <compare>
#include <limits>
#include <optional>

#include "velmora/spectrum/spectral_measures.hpp"
#include "velmora/tonality/harmony_spans.hpp"
#include "velmora/tonality/pitch_evidence.hpp"

namespace velmora::chord {
namespace {

using spectrum::empty_level;
using spectrum::PitchClassVector;

// Negative, zero and NaN inputs all fail the first test and give 0. Casting a float outside the
// integer range is undefined in C++, so values from 2^64 upward return the maximum instead.
std::uint64_t to_unsigned_saturated(float x) {
    if (!(x > 0.0f)) return 0;
    if (x >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// The spectra of one signal frame by frame, keeping only frames e−3..e+3 of the frame in hand.
class SpectrumWindow {
public:
    SpectrumWindow(const fft::StftPlan& plan, std::span<const float> signal, const fft::FrameParams& params)
        : plan_(plan), signal_(signal), params_(params), count_(fft::frame_count(signal.size(), params)) {}

    std::uint64_t count() const { return count_; }

    // Moves the window to frame e; the spectra it holds are those of frames base()..
    std::expected<void, fft::StftError> advance_to(std::uint64_t e) {
        // Frame 10 needs frames 7 to 13, frame 0 just 0 to 3; hi is exclusive and stops at the end
        // of the signal.
        const std::uint64_t lo = e >= 3 ? e - 3 : 0;
        const std::uint64_t hi = std::min(count_, e + 4);
        while (base_ < lo && !frames_.empty()) {
            frames_.erase(frames_.begin());
            ++base_;
        }
        // If the target lies beyond everything held, the loop above empties the list and base_
        // jumps straight to lo, so skipped frames are not transformed here. base_ never moves
        // back, so callers must ask for frames in ascending order.
        if (frames_.empty()) base_ = std::max(base_, lo);
        while (base_ + frames_.size() < hi) {
            const std::uint64_t i = base_ + frames_.size();
            const std::uint64_t start = fft::copy_frame(signal_, params_, i, scratch_);
            auto mags = plan_.frame_magnitudes(scratch_, params_.frame_len);
            if (!mags) return std::unexpected(std::move(mags.error()));
            frames_.push_back(fft::SpectrumFrame{std::move(*mags), fft::frame_time(start, params_.sample_rate)});
        }
        return {};
    }

    // Needs a successful advance_to(e) first, with e below count(). The reference lasts until the
    // next advance_to, which may erase or reallocate the frames.
    const fft::SpectrumFrame& frame(std::uint64_t e) const { return frames_[e - base_]; }

    // The harmonic spectrum of frame e; identical to the one over the whole list because the
    // median only reaches three frames either side.
    std::vector<float> harmonic(std::uint64_t e, std::uint64_t bin_lo, std::uint64_t bin_hi) const {
        return chord::harmonic_persistence(frames_, e - base_, bin_lo, bin_hi);
    }

private:
    // Borrowed, as is the data behind signal_: both must outlive the window.
    const fft::StftPlan& plan_;
    std::span<const float> signal_;
    fft::FrameParams params_;
    std::uint64_t count_ = 0;
    // Signal index of frames_[0]; it must rise by one with each erase at the front, or lookups by
    // e - base_ return the wrong frame.
    std::uint64_t base_ = 0;
    std::vector<fft::SpectrumFrame> frames_;
    std::vector<float> scratch_;
};

// Adds strictly left to right, since float addition is not associative and another order could
// change the last bits. Negative zero is the exact neutral start; an empty span returns it.
float sum_in_order(std::span<const float> values) {
    float s = -0.0f;
    for (float v : values) s += v;
    return s;
}

float squared_length(const PitchClassVector& p) {
    float s = 0.0f;
    for (float v : p.bins) s += v * v;
    return s;
}

float dot(const PitchClassVector& a, const PitchClassVector& b) {
    float s = 0.0f;
    for (std::size_t k = 0; k < 12; ++k) s += a[k] * b[k];
    return s;
}

// Index of the largest entry in the total order of floats; the last index wins ties.
std::size_t strongest(const PitchClassVector& p) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < 12; ++k) {
        // strong_order also ranks NaN and signed zeros, so no pair is left unordered. An all-zero
        // vector yields 11 through the tie rule.
        if (std::strong_order(p[k], p[best]) >= 0) best = k;
    }
    return best;
}

}  // namespace

// At 44100 Hz this gives frames of 16384 samples, a hop of 4410 and bins 14 to 2044, roughly 40 to
// 5500 Hz. A rate of 0 becomes 1 so that the divisions below stay defined.
FrontEndGrid front_end_grid(std::uint32_t sample_rate) {
    FrontEndGrid g;
    g.rate = sample_rate == 0 ? 1 : sample_rate;
    g.frame_len = sample_rate < 32000 ? 8192 : 16384;
    const float r = static_cast<float>(g.rate);
    const auto hop = static_cast<std::uint64_t>(std::round(r / 10.0f));
    // The hop aims at a tenth of a second but stays between 256 samples and one frame, so
    // consecutive frames leave no samples uncovered.
    g.hop = hop < 256 ? 256 : std::min(hop, g.frame_len);
    const float n = static_cast<float>(g.frame_len);
    g.bin_lo = to_unsigned_saturated(std::floor(40.0f * n / r));
    g.bin_hi = to_unsigned_saturated(std::ceil(n * 5500.0f / r));
    return g;
}

// Measures how far the three strongest classes stand out: their sum, less 0.45 of the rest,
// relative to that sum. A top of 0.8 and a rest of 0.2 give 0.71 / 0.8 = 0.8875, while twelve
// equal bins give 0. Energy acts just as a gate against near-silent frames.
float concentration(const PitchClassVector& p, float energy) {
    if (energy <= empty_level) return 0.0f;
    float sum = 0.0f;
    for (float v : p.bins) sum += v;
    if (sum <= empty_level) return 0.0f;
    auto sorted = p.bins;
    std::stable_sort(sorted.begin(), sorted.end(), std::greater<>());
    float top = 0.0f;
    float rest = 0.0f;
    for (std::size_t k = 0; k < 12; ++k) (k < 3 ? top : rest) += sorted[k];
    return std::clamp(std::max(top - 0.45f * rest, 0.0f) / std::max(top, empty_level), 0.0f, 1.0f);
}

FrameEvidence analyze_frame(const FrameAnalysisContext& ctx, std::uint64_t index, const fft::SpectrumFrame& spectrum,
                            const fft::SignalFrame& frame, std::span<const float> harmonic) {
    (void)index;
    const float r = static_cast<float>(ctx.rate);
    const float t0 = frame.time;
    const float centre = static_cast<float>(ctx.frame_len) / r * 0.5f + t0;
    const auto evidence = chord::frame_bass_evidence(harmonic, spectrum.magnitudes, ctx.rate, ctx.frame_len,
                                                     ctx.tuning_cents);
    FrameEvidence out;
    out.pitch_classes = evidence.pitch_classes;
    out.bass = evidence.bass;
    out.single_note = evidence.single_note;

    // Both offsets count samples from the frame start: c is the frame's middle, e the end of the
    // input. The range spans half a hop either side of c, cut at e, so loudness describes the
    // frame's own time slot rather than the whole long frame. At 44100 Hz it runs from 5987 to
    // 10397.
    const std::uint64_t c = to_unsigned_saturated(std::round((centre - t0) * r));
    const std::uint64_t e = to_unsigned_saturated(std::round((ctx.duration - t0) * r));
    const std::uint64_t half = ctx.hop / 2;
    const std::uint64_t limit = std::min<std::uint64_t>(frame.samples.size(), e);
    const std::uint64_t lo = std::min(limit, c >= half ? c - half : 0);
    const std::uint64_t hi = std::min(limit, c + half);
    const auto window = [&](std::span<const float> s) {
        // An empty range, or one reaching past a shorter side buffer, yields an empty span instead
        // of an out-of-bounds view.
        return lo < hi && hi <= s.size() ? s.subspan(lo, hi - lo) : std::span<const float>{};
    };
    out.energy = spectrum::rms(window(frame.samples));

    if (!ctx.side_magnitudes.empty() && !ctx.side_samples.empty()) {
        const float side_energy = spectrum::rms(window(ctx.side_samples));
        const auto side = chord::frame_bass_evidence(ctx.side_harmonic, ctx.side_magnitudes, ctx.rate, ctx.frame_len,
                                                     ctx.tuning_cents);
        // The side signal counts when it exceeds 2% of the main level, is above the absolute floor
        // and does not look like a single note.
        if (side_energy > 0.02f * out.energy && !side.single_note && side_energy > ctx.energy_floor) {
            const float m = concentration(side.pitch_classes, side_energy);
            // The side share grows from 0 at concentration 0.45 to at most 0.85 at 0.8; a
            // concentration of 0.625 gives 0.425. Bass and energy stay those of the main signal.
            const float a = std::clamp((m - 0.45f) / 0.35f, 0.0f, 1.0f) * 0.85f;
            if (a > 0.0f) {
                PitchClassVector mixed;
                for (std::size_t k = 0; k < 12; ++k) {
                    mixed[k] = a * side.pitch_classes[k] + (1.0f - a) * out.pitch_classes[k];
                }
                out.pitch_classes = mixed.normalized();
                out.single_note = false;
            }
        }
    }
    out.time = centre;
    const float end = centre + 0.1f;
    // std::min would pass a NaN end through, so that case falls back to the duration explicitly.
    out.end = std::isnan(end) ? ctx.duration : std::min(end, ctx.duration);
    out.concentration = concentration(out.pitch_classes, out.energy);
    return out;
}

// The span is converted at ten frames per second and halved into a radius: 0.5 s gives 2.5,
// rounded to 3, so up to seven frames take part. A NaN span becomes radius 1, because casting NaN
// to an integer is undefined.
void smooth_evidence(std::vector<FrameEvidence>& evidence, float span_seconds) {
    const float radius_f = std::clamp(std::round(span_seconds * 10.0f * 0.5f), 1.0f, 10.0f);
    const std::size_t radius = std::isnan(radius_f) ? 1 : static_cast<std::size_t>(radius_f);
    // Reading from an untouched copy keeps already smoothed frames from leaking into later ones.
    const std::vector<FrameEvidence> copy = evidence;
    const std::size_t n = copy.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t lo = k >= radius ? k - radius : 0;
        const std::size_t hi = std::min(n - 1, k + radius);
        const float a = squared_length(copy[k].pitch_classes);
        PitchClassVector pcs;
        PitchClassVector bass;
        float total = 0.0f;
        for (std::size_t j = lo; j <= hi; ++j) {
            const float b = squared_length(copy[j].pitch_classes);
            const float d = std::sqrt(b * a);
            // The weight is the cosine similarity to frame k raised to the eighth power, which
            // keeps a chord change from smearing: 0.9 still counts 0.43, 0.5 just 0.004. Frames
            // with an almost empty vector get 0, and frame k itself exactly 1.
            float w = 0.0f;
            if (d > 1e-8f && j == k) {
                w = 1.0f;
            } else if (d > 1e-8f) {
                const float cosine = std::clamp(dot(copy[k].pitch_classes, copy[j].pitch_classes) / d, 0.0f, 1.0f);
                const float c2 = cosine * cosine;
                const float c4 = c2 * c2;
                w = c4 * c4;
            }
            total += w;
            for (std::size_t p = 0; p < 12; ++p) {
                pcs[p] += w * copy[j].pitch_classes[p];
                bass[p] += w * copy[j].bass[p];
            }
        }
        // If frame k is almost empty all weights are 0, and this floor prevents a division by
        // zero.
        const float W = std::max(total, 1e-8f);
        for (std::size_t p = 0; p < 12; ++p) {
            pcs[p] /= W;
            bass[p] /= W;
        }
        FrameEvidence& out = evidence[k];
        out.pitch_classes = pcs.normalized();
        out.bass = bass.normalized();
        out.concentration = concentration(out.pitch_classes, out.energy);
        // Smoothing can clear the single-note flag but not set it. The flag survives while the
        // strongest classes in the range take at most two different values; three or more suggest
        // a moving line.
        bool single = false;
        if (copy[k].single_note) {
            std::array<bool, 12> seen{};
            int distinct = 0;
            for (std::size_t j = lo; j <= hi; ++j) {
                const std::size_t s = strongest(copy[j].pitch_classes);
                if (!seen[s]) {
                    seen[s] = true;
                    ++distinct;
                }
            }
            single = distinct < 3;
        }
        out.single_note = single;
    }
}

// Returns an empty list for a duration that is zero, negative or NaN, or for no samples. The first
// failed transform ends the run with its error, and evidence gathered so far is dropped.
std::expected<std::vector<FrameEvidence>, fft::StftError> spectral_front_end(const harmony::TonalSpectralInput& input,
                                                                            const ChordAnalysisSettings& settings) {
    std::vector<FrameEvidence> evidence;
    if (!(input.duration > 0.0f) || input.mono.empty()) return evidence;
    const FrontEndGrid grid = front_end_grid(input.sample_rate);
    const fft::FrameParams params{grid.frame_len, grid.hop, grid.rate};
    auto plan = fft::StftPlan::create(grid.frame_len);
    if (!plan) return std::unexpected(std::move(plan.error()));

    // Tuning from every fourth frame, one spectrum at a time.
    const std::uint64_t count = fft::frame_count(input.mono.size(), params);
    float tuning_weighted = 0.0f;
    float tuning_weight = 0.0f;
    {
        std::vector<float> samples;
        for (std::uint64_t i = 0; i < count; i += 4) {
            fft::copy_frame(input.mono, params, i, samples);
            auto mags = plan->frame_magnitudes(samples, params.frame_len);
            if (!mags) return std::unexpected(std::move(mags.error()));
            const float m = std::max(sum_in_order(*mags), 0.0f);
            if (!(m > empty_level)) continue;
            const auto t = spectrum::tuning_offset_cents(*mags, grid.rate, grid.frame_len);
            if (!t) continue;
            // Louder frames weigh more: +10 cents at weight 3 and -20 at weight 1 average to 2.5.
            tuning_weighted += *t * m;
            tuning_weight += m;
        }
    }
    const float tuning =
        tuning_weight > empty_level ? std::clamp(tuning_weighted / tuning_weight, -50.0f, 50.0f) : 0.0f;

    SpectrumWindow mono(*plan, input.mono, params);
    std::optional<SpectrumWindow> side;
    if (input.side) side.emplace(*plan, *input.side, params);

    FrameAnalysisContext ctx;
    ctx.frame_len = grid.frame_len;
    ctx.hop = grid.hop;
    ctx.rate = grid.rate;
    ctx.tuning_cents = tuning;
    ctx.duration = input.duration;
    ctx.energy_floor = settings.energy_floor;

    const float half_frame = static_cast<float>(grid.frame_len) / static_cast<float>(grid.rate) * 0.5f;
    fft::SignalFrame frame;
    fft::SignalFrame side_frame;
    std::vector<float> side_harmonic;
    for (std::uint64_t i = 0; i < count; ++i) {
        const float start_time = fft::frame_time(i * grid.hop, grid.rate);
        // Skips frames whose middle is at or past the duration, as their evidence would start
        // after the end.
        if (!(input.duration > start_time + half_frame)) continue;
        if (auto moved = mono.advance_to(i); !moved) return std::unexpected(std::move(moved.error()));
        const auto harmonic = mono.harmonic(i, grid.bin_lo, grid.bin_hi);
        frame.index = i;
        frame.start = fft::copy_frame(input.mono, params, i, frame.samples);
        frame.time = fft::frame_time(frame.start, grid.rate);
        // Cleared every round because the side signal may have fewer frames; otherwise old spans
        // would point at the previous frame's buffers, or at spectra the window has since erased.
        ctx.side_magnitudes = {};
        ctx.side_harmonic = {};
        ctx.side_samples = {};
        if (side && i < side->count()) {
            if (auto moved = side->advance_to(i); !moved) return std::unexpected(std::move(moved.error()));
            side_harmonic = side->harmonic(i, grid.bin_lo, grid.bin_hi);
            side_frame.start = fft::copy_frame(*input.side, params, i, side_frame.samples);
            ctx.side_magnitudes = side->frame(i).magnitudes;
            ctx.side_harmonic = side_harmonic;
            ctx.side_samples = side_frame.samples;
        }
        evidence.push_back(analyze_frame(ctx, i, mono.frame(i), frame, harmonic));
    }
    smooth_evidence(evidence, settings.smoothing_span);
    return evidence;
}

}  // namespace velmora::chord
