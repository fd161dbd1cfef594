/*
 * Cuts a recording into time spans and reduces the tonal frames inside each one to a single
 * averaged record. Spans come from beat times or from a fixed step, and the summaries then select
 * frames by their time stamp, so spans and frames must use the same clock in seconds. Short and
 * long frames are averaged separately, because they feed different fields. The checked
 * construction of the spectral input stands apart from this path and reports failure as a value.
 * No state is kept between calls.
 */
#include "velmora/tonality/harmony_spans.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::harmony {

std::vector<Span> analysis_spans(const std::optional<std::vector<float>>& beat_times, float duration, float hop) {
    std::vector<Span> spans;
    if (beat_times && beat_times->size() >= 2) {
        const auto& beats = *beat_times;
        // Beats are taken as given, neither sorted nor checked. A repeated beat gives a
        // zero-length span, which span_summaries later drops. Time before the first beat gets no
        // span.
        for (std::size_t i = 0; i + 1 < beats.size(); ++i) spans.push_back({beats[i], beats[i + 1]});
        if (duration - beats.back() > 0.05f) spans.push_back({beats.back(), duration});
        return spans;
    }
    // Stepping towards an infinite duration never ends.
    if (std::isinf(duration)) return spans;
    const float step = std::max(hop, 0.5f);
    // Each start is computed from k instead of by repeated addition, so rounding errors do not
    // build up. With duration 1.2 and hop 0.25 the step is 0.5 and the spans are 0–0.5, 0.5–1.0
    // and 1.0–1.2.
    for (std::uint64_t k = 0;; ++k) {
        const float t = static_cast<float>(k) * step;
        // The negated comparison also ends the loop for a NaN duration, which leaves the list
        // empty.
        if (!(t < duration)) break;
        spans.push_back({t, std::min(t + step, duration)});
    }
    return spans;
}

std::vector<SpanSummary> span_summaries(std::span<const spectrum::TonalFrame> short_frames,
                                        std::span<const spectrum::TonalFrame> long_frames,
                                        std::span<const Span> spans) {
    std::vector<SpanSummary> out;
    out.reserve(spans.size());
    for (std::size_t index = 0; index < spans.size(); ++index) {
        const Span& span = spans[index];
        // A skipped span still uses up its index, so the output can be shorter than `spans`. Match
        // results to spans through the stored index, not by position. A NaN bound is skipped too.
        if (!(span.end - span.start > 0.001f)) continue;
        const auto longs = tonal::frames_in_span(long_frames, span.start, span.end);
        const auto shorts = tonal::frames_in_span(short_frames, span.start, span.end);
        SpanSummary s;
        s.index = index;
        s.start = span.start;
        s.end = span.end;

        spectrum::PitchClassVector chroma;
        for (const auto& f : longs) {
            for (std::size_t i = 0; i < 12; ++i) chroma[i] += f.chroma[i];
        }
        if (!longs.empty()) {
            for (float& v : chroma.bins) v /= static_cast<float>(longs.size());
        }
        s.chroma = chroma.normalized();

        std::array<float, 10> descriptor{};
        float rms = 0.0f, onset = 0.0f, low_band = 0.0f, centroid = 0.0f, rolloff = 0.0f, peakiness = 0.0f,
              percussive = 0.0f;
        for (const auto& f : shorts) {
            for (std::size_t i = 0; i < 10; ++i) descriptor[i] += f.descriptor[i];
            rms += f.rms;
            onset += f.onset;
            low_band += f.low_band;
            centroid += f.centroid;
            rolloff += f.rolloff;
            peakiness += f.peakiness;
            percussive += f.percussive_onset;
        }
        // A count of 1 for a span without short frames keeps the zero sums at zero instead of
        // dividing by zero.
        const float count = shorts.empty() ? 1.0f : static_cast<float>(shorts.size());
        for (float& v : descriptor) v /= count;
        std::copy_n(descriptor.begin(), 4, s.descriptor_a.begin());
        std::copy_n(descriptor.begin() + 4, 4, s.descriptor_b.begin());
        std::copy_n(descriptor.begin() + 8, 2, s.descriptor_c.begin());
        s.rms = rms / count;
        s.onset = onset / count;
        s.low_band = low_band / count;
        s.centroid = centroid / count;
        s.rolloff = rolloff / count;
        s.peakiness = peakiness / count;
        s.percussive_onset = percussive / count;
        // In this fallback the descriptors and the other scalars stay 0; a short span can fall
        // between two short frames and still hold a long one.
        if (shorts.empty() && !longs.empty()) {
            float long_rms = 0.0f, long_peakiness = 0.0f;
            for (const auto& f : longs) {
                long_rms += f.rms;
                long_peakiness += f.peakiness;
            }
            s.rms = long_rms / static_cast<float>(longs.size());
            s.peakiness = long_peakiness / static_cast<float>(longs.size());
        }
        out.push_back(s);
    }
    return out;
}

std::string message(const TonalSpectralError& error) {
    switch (error.code) {
        case TonalSpectralErrorCode::NonFiniteDuration:
            return "tonal spectral duration must be finite";
        case TonalSpectralErrorCode::SideLengthMismatch:
            return "tonal spectral side length " + std::to_string(error.side) + " differs from mono length " +
                   std::to_string(error.mono);
    }
    return "tonal spectral input is invalid";
}

std::expected<TonalSpectralInput, TonalSpectralError> TonalSpectralInput::create(
    std::vector<float> mono, std::optional<std::vector<float>> side, std::uint32_t sample_rate, float duration) {
    // The default-constructed error already carries the NonFiniteDuration code.
    if (!std::isfinite(duration)) return std::unexpected(TonalSpectralError{});
    // With an empty mono signal or a duration of zero or less, side samples of any length are
    // accepted.
    if (!mono.empty() && duration > 0.0f && side && side->size() != mono.size()) {
        return std::unexpected(
            TonalSpectralError{TonalSpectralErrorCode::SideLengthMismatch, side->size(), mono.size()});
    }
    return TonalSpectralInput{std::move(mono), std::move(side), sample_rate, duration};
}

}  // namespace velmora::harmony

namespace velmora::tonal {

std::vector<spectrum::TonalFrame> frames_in_span(std::span<const spectrum::TonalFrame> frames, float start, float end) {
    std::vector<spectrum::TonalFrame> out;
    for (const auto& f : frames) {
        // The half-open test puts a frame on a shared boundary into the later span, so adjoining
        // spans never count it twice.
        if (start <= f.time && f.time < end) out.push_back(f);
    }
    return out;
}

}  // namespace velmora::tonal
