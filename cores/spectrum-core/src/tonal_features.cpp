/*
 * Turns a mono signal into a list of per-frame tonal features. For a whole signal,
 * spectral_features copies out one frame at a time, has the FrameExtractor compute its magnitudes,
 * and passes both to features_with along with the previous frame's magnitudes. Frequency-dependent
 * values come from BinTables, built once from the first frame and reused for the later ones.
 * Onsets need the largest flux of the recording, so a second pass fills them in after the last
 * frame. frame_features runs the same kernel on a single frame, without that second pass.
 */
#include "velmora/spectrum/tonal_features.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/base/fatal.hpp"
#include "bin_math.hpp"
#include "velmora/fft/mel_bands.hpp"
#include "velmora/spectrum/spectral_measures.hpp"

namespace velmora::spectrum {

std::string message(const TonalFeatureError& error) { return "analysis failed: " + error.detail; }

namespace {

// Runs inside the constructor's initializer list, so a FrameExtractor cannot come into being
// without a plan. The dereference at the end relies on base::fatal not returning.
fft::StftPlan plan_or_stop(std::uint64_t frame_len) {
    auto plan = fft::StftPlan::create(frame_len);
    if (!plan) {
        const std::string text =
            "feature extraction requires a nonzero FFT frame size: " + fft::debug_form(plan.error());
        base::fatal(text);
    }
    return std::move(*plan);
}

// What every frame of one extraction needs per bin, computed once: the per-bin logarithms would
// otherwise dominate the cost of a frame.
struct BinTables {
    // Its size is also the bin count the tables were made for, which features_with compares with
    // the spectrum it is given.
    std::vector<float> freq;
    std::vector<std::int8_t> chroma;  // pitch class, or -1 outside 20..5000 Hz
    std::vector<std::int8_t> mel;     // band, or -1 outside the mel range
    std::vector<float> cents;         // tuning deviation, NaN outside 50..5000 Hz
    std::vector<std::uint8_t> low;    // 1 inside 20..250 Hz
    bool usable = false;              // rate, frame length and bin count all nonzero
    // Bin ranges [lo, hi) of the chroma, tuning and low bands: frequencies rise with the bin, so
    // each band is one run of bins.
    std::size_t chroma_lo = 0, chroma_hi = 0, cents_lo = 0, cents_hi = 0, low_lo = 0, low_hi = 0;
};

// hi doubles as the marker for nothing found yet, since it is at least 1 after the first hit. Hits
// at bins 2 to 4 give lo 2 and hi 5; no hit leaves the empty range 0, 0, and loops over it do
// nothing. A gap between hits would be included in the range, so inside has to hold for one
// unbroken run.
void find_run(std::size_t bins, std::size_t& lo, std::size_t& hi, auto&& inside) {
    lo = hi = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        if (!inside(k)) continue;
        if (hi == 0) lo = k;
        hi = k + 1;
    }
}

BinTables make_tables(std::size_t bins, std::uint32_t sample_rate, std::uint64_t frame_len) {
    BinTables t;
    t.usable = bins != 0 && sample_rate != 0 && frame_len != 0;
    if (!t.usable) return t;
    t.freq.resize(bins);
    t.chroma.resize(bins);
    t.mel.resize(bins);
    t.cents.resize(bins);
    t.low.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const float f = detail::bin_frequency(k, sample_rate, frame_len);
        t.freq[k] = f;
        t.chroma[k] = static_cast<std::int8_t>(k == 0 ? -1 : detail::chroma_class(f));
        t.mel[k] = static_cast<std::int8_t>(mel::band_of_bin(k, sample_rate, frame_len));
        t.cents[k] = k == 0 ? std::nanf("") : detail::tuning_deviation(f);
        // The limit has to stay equal to the default upper_hz of low_band_ratio for both to give
        // the same share.
        t.low[k] = detail::in_low_band(f, 250.0f) ? 1 : 0;
    }
    // At 44100 Hz and a frame length of 2048 a bin is about 21.53 Hz wide: the chroma run is bins
    // 1 to 232, the tuning run starts at bin 3 (64.6 Hz), and the low run is bins 1 to 11.
    find_run(bins, t.chroma_lo, t.chroma_hi, [&](std::size_t k) { return t.chroma[k] >= 0; });
    find_run(bins, t.cents_lo, t.cents_hi, [&](std::size_t k) { return !std::isnan(t.cents[k]); });
    find_run(bins, t.low_lo, t.low_hi, [&](std::size_t k) { return t.low[k] != 0; });
    return t;
}

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// One pass over all bins gathers the sums of centroid, power (with its running total for the
// roll-off) and flux, so that their chains of additions overlap; the band sums run over their
// own bins only. Each sum still runs over its bins in order, as the single measures do.
TonalFrame features_with(const BinTables& t, float time, std::span<const float> samples, std::span<const float> m,
                         std::optional<std::span<const float>> previous, std::uint32_t sample_rate,
                         std::vector<float>& running_power) {
    TonalFrame out;
    out.time = time;
    out.rms = rms(samples);
    // Without matching tables only the flux can be computed, as it needs no frequencies; the other
    // spectral fields keep their zeros.
    if (!(t.usable && t.freq.size() == m.size())) {
        out.flux = previous ? positive_flux(*previous, m) : 0.0f;
    } else {
        float weighted_f = 0.0f, total_m = 0.0f, total_p = 0.0f, low_p = 0.0f, tune_w = 0.0f, tune_t = 0.0f;
        float flux = 0.0f;
        PitchClassVector chroma;
        const std::size_t n = m.size();
        // Stays 0 when there is no previous frame, which also keeps the loop below from reading
        // through the null prev.
        const std::size_t flux_bins = previous ? std::min(previous->size(), n) : 0;
        const float* prev = previous ? previous->data() : nullptr;
        // The buffer is reused between frames; old contents do not matter because the loop
        // overwrites all n entries.
        running_power.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const float mk = m[k];
            if (k < flux_bins) flux += std::max(mk - prev[k], 0.0f);
            weighted_f += t.freq[k] * mk;
            total_m += mk;
            const float p = mk * mk;
            total_p += p;
            // Kept per bin because the roll-off target depends on the total, which is known only
            // after the loop.
            running_power[k] = total_p;
        }
        for (std::size_t k = t.low_lo; k < t.low_hi; ++k) low_p += m[k] * m[k];
        for (std::size_t k = t.cents_lo; k < t.cents_hi; ++k) {
            const float w = std::max(m[k], 0.0f);
            tune_w += t.cents[k] * w;
            tune_t += w;
        }
        // Bins of one note are neighbours: the current class's sum stays in a register.
        int pitch_class = -1;
        float class_sum = 0.0f;
        for (std::size_t k = t.chroma_lo; k < t.chroma_hi; ++k) {
            const int pc = t.chroma[k];
            if (pc != pitch_class) {
                if (pitch_class >= 0) chroma.bins[static_cast<std::size_t>(pitch_class)] = class_sum;
                pitch_class = pc;
                // A class comes back an octave higher, so its earlier sum has to be reloaded:
                // starting from 0 at 440 Hz would lose what the bins around 220 Hz gave to class
                // 9.
                class_sum = chroma.bins[static_cast<std::size_t>(pc)];
            }
            class_sum += std::max(m[k], 0.0f);
        }
        // The loop stores a sum only when the class changes, so the last one is still waiting
        // here.
        if (pitch_class >= 0) chroma.bins[static_cast<std::size_t>(pitch_class)] = class_sum;
        out.flux = flux_bins == 0 ? 0.0f : flux / static_cast<float>(flux_bins);
        out.centroid = total_m > empty_level ? weighted_f / total_m : 0.0f;
        out.low_band = total_p > empty_level ? std::clamp(low_p / total_p, 0.0f, 1.0f) : 0.0f;
        if (total_p > empty_level) {
            // The factor matches the default fraction of rolloff_hz, and the half-rate fallback
            // below is the same as there.
            const float target = 0.85f * total_p;
            out.rolloff = static_cast<float>(sample_rate) * 0.5f;
            for (std::size_t k = 0; k < n; ++k) {
                if (running_power[k] >= target) {
                    out.rolloff = t.freq[k];
                    break;
                }
            }
        }
        // A frame without tuning energy gets 0 and so looks like one that is exactly on the grid,
        // unlike the empty optional of tuning_offset_cents.
        out.tuning = tune_t > empty_level ? std::clamp(tune_w / tune_t, -50.0f, 50.0f) : 0.0f;
        out.chroma = chroma.normalized();
        out.mel = mel::bands_from_table(m, t.mel);
    }

    float chroma_sum = 0.0f, chroma_max = 0.0f;
    for (const float v : out.chroma.bins) {
        chroma_sum += v;
        chroma_max = std::max(chroma_max, v);
    }
    // A frame with silent samples keeps a peakiness of 0 whatever its chroma holds.
    if (out.rms > empty_level && chroma_sum > empty_level) {
        // Measures how far the strongest class stands above the mean, relative to itself. A flat
        // chroma gives 0, two equal classes give (0.5 - 0.083) / 0.5 = 0.83, and a single class
        // gives 11/12, the largest value for a normalised vector.
        const float spread = std::max(chroma_max - chroma_sum / 12.0f, 0.0f);
        out.peakiness = std::clamp(spread / std::max(chroma_max, empty_level), 0.0f, 1.0f);
    }

    const float high = (out.mel[12] + out.mel[13] + out.mel[14] + out.mel[15]) / 4.0f;
    const float low = (out.mel[0] + out.mel[1] + out.mel[2] + out.mel[3]) / 4.0f;
    // The sign is dropped, so a frame heavy in the top four bands and one equally heavy in the
    // bottom four get the same tilt.
    const float tilt = std::min(std::fabs(high - low), 1.0f);
    const float level = clamp01(out.rms);
    const float low_share = clamp01(out.low_band);
    // Entries 0 and 3 wait for spectral_features, as they depend on the whole recording. The Hz
    // values are scaled into 0..1 and capped: a centroid of 2000 Hz becomes 0.25, and so does a
    // roll-off of 4000 Hz.
    out.descriptor = {0.0f,
                      level,
                      low_share,
                      0.0f,
                      level,
                      clamp01(out.centroid / 8000.0f),
                      low_share,
                      clamp01(out.rolloff / 16000.0f),
                      out.peakiness,
                      tilt};
    return out;
}

}  // namespace

FrameExtractor::FrameExtractor(const fft::FrameParams& params) : params_(params), plan_(plan_or_stop(params.frame_len)) {}

std::expected<std::vector<float>, std::string> FrameExtractor::magnitudes(std::span<const float> frame_samples) const {
    auto mags = plan_.frame_magnitudes(frame_samples, params_.frame_len);
    // Only the text of the STFT error is passed on; callers cannot tell error codes apart.
    if (!mags) return std::unexpected(fft::message(mags.error()));
    return std::move(*mags);
}

}  // namespace velmora::spectrum

namespace velmora::tonal {

using spectrum::TonalFrame;

// Builds the tables afresh on every call, including the per-bin logarithms, so looping over a long
// signal with it costs much more than spectral_features.
TonalFrame frame_features(float time, std::span<const float> samples, std::span<const float> magnitudes,
                          std::optional<std::span<const float>> previous, const fft::FrameParams& params) {
    const auto tables = spectrum::make_tables(magnitudes.size(), params.sample_rate, params.frame_len);
    std::vector<float> running_power;
    return spectrum::features_with(tables, time, samples, magnitudes, previous, params.sample_rate, running_power);
}

std::expected<std::vector<TonalFrame>, spectrum::TonalFeatureError> spectral_features(
    const spectrum::FrameExtractor& extractor, std::span<const float> mono) {
    const fft::FrameParams& params = extractor.params();
    if (extractor.plan().frame_len() < params.frame_len) {
        const fft::StftError e{fft::StftErrorCode::InputLimitExceedsPlan, params.frame_len, extractor.plan().frame_len(), {}};
        return std::unexpected(spectrum::TonalFeatureError{fft::message(e)});
    }
    // A count of 0 skips both passes and returns an empty list, not an error.
    const std::uint64_t count = fft::frame_count(mono.size(), params);
    std::vector<TonalFrame> frames;
    frames.reserve(count);
    spectrum::BinTables tables;
    std::vector<float> samples, previous, running_power;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = fft::copy_frame(mono, params, i, samples);
        auto mags = extractor.magnitudes(samples);
        if (!mags) return std::unexpected(spectrum::TonalFeatureError{std::move(mags.error())});
        // The bin count is taken from the first spectrum. A later frame with another count would
        // fall into the flux-only branch of features_with.
        if (i == 0) tables = spectrum::make_tables(mags->size(), params.sample_rate, params.frame_len);
        std::optional<std::span<const float>> prev;
        // The first frame has nothing to compare with, so its flux, and later its onset, is 0.
        if (i > 0) prev = std::span<const float>(previous);
        frames.push_back(spectrum::features_with(tables, fft::frame_time(start, params.sample_rate), samples, *mags, prev,
                                                 params.sample_rate, running_power));
        // Has to come after features_with, which still reads the old contents through prev.
        previous = std::move(*mags);
    }

    float largest = 0.0f;
    for (const auto& f : frames) largest = std::max(largest, f.flux);
    // With no real flux in the recording the onsets keep their 0, which avoids dividing by zero or
    // blowing rounding noise up to full scale.
    if (largest > spectrum::empty_level) {
        for (auto& f : frames) {
            // Fluxes of 0, 0.2 and 0.4 become onsets of 0, 0.5 and 1.
            f.onset = std::clamp(f.flux / largest, 0.0f, 1.0f);
            // Tonal frames are damped: an onset of 0.5 with a peakiness of 0.8 gives (1 - 0.36) *
            // 0.5 = 0.32.
            f.percussive_onset = std::clamp((1.0f - 0.45f * f.peakiness) * f.onset, 0.0f, 1.0f);
            f.descriptor[0] = f.onset;
            f.descriptor[3] = f.percussive_onset;
        }
    }
    return frames;
}

}  // namespace velmora::tonal
