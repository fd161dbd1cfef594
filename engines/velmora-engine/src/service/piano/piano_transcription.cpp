/*
 * Builds one note list from a full mix and a separated stem. A classifier first marks which time
 * frames of the mix are piano frames; inside those the notes found in the mix win, and outside
 * them the notes found in the stem count. The stem notes are judged against the audio and come out
 * confirmed, uncertain or dropped. The mix pass then lets strong mix notes rescue uncertain ones,
 * removes duplicates and sorts the result. An existing take enters directly at the mix pass, with
 * its notes taken as confirmed.
 */
#include "velmora/engine/piano_transcription.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/fft/radix.hpp"

namespace velmora::piano {
namespace {

using pitch::TranscribedNote;
using Notes = std::vector<TranscribedNote>;

constexpr std::uint64_t frame_ms = 480;
constexpr std::uint64_t frame_centre_ms = 240;
constexpr std::size_t spectrum_window = 2048;
constexpr std::size_t cancel_every_notes = 32;

// Onset threshold T of the stem pass; its confidence bar is T + 0.08.
float stem_threshold(float sensitivity) { return 0.6f - 0.36f * (clamp_sensitivity(sensitivity) - 0.5f); }
// Onset threshold of the mix pass: sensitivity 0 gives 0.6, 0.5 gives 0.45 and 1 gives 0.3, so a
// higher sensitivity admits weaker onsets.
float mix_threshold(float sensitivity) { return 0.45f - 0.3f * (clamp_sensitivity(sensitivity) - 0.5f); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The comparison subtracts from the maximum instead of adding, because the sum itself could
    // wrap around.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// floor(ms × rate / 1000) without overflow for any time a recording can have.
std::uint64_t sample_position(std::uint64_t ms, std::uint32_t rate) {
    // Whole seconds and the remaining milliseconds are scaled apart to keep the products small.
    // For 1500 ms at 44100 Hz this gives 44100 + 22050 = 66150.
    const std::uint64_t whole = ms / 1000;
    const std::uint64_t part = ms % 1000;
    if (whole > std::numeric_limits<std::uint64_t>::max() / std::max<std::uint32_t>(rate, 1)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return saturating_add(whole * rate, part * rate / 1000);
}

void sort_by_start_then_pitch(Notes& notes) {
    std::stable_sort(notes.begin(), notes.end(), [](const TranscribedNote& a, const TranscribedNote& b) {
        if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
        return a.pitch < b.pitch;
    });
}

std::vector<float> power_spectrum(std::span<const float> window) {
    std::vector<float> power = spectrum::padded_fft(window, spectrum_window);
    for (float& v : power) v *= v;
    return power;
}

// Confirmed notes go on to the merge, while an Uncertain one survives only if the mix pass finds a
// strong matching note.
enum class Verdict : std::uint8_t { Drop, Confirmed, Uncertain };

// Holds references, so the buffers, activity and mask must outlive it. chunk_samples must equal
// the chunk length used by stem_activity, since judge uses it to index the activity.
struct StemEvidence {
    const pcm::AudioBuffer& mix;
    const pcm::AudioBuffer& stem;
    const std::vector<bool>& activity;
    const PianoMask& mask;
    std::uint64_t chunk_samples;
    float threshold;
};

// Runs the cheap checks on mask and activity first, and only then compares spectra. The last step
// weighs the stem's share of the note's harmonic energy against the activity and the note's
// confidence.
Verdict judge(const StemEvidence& e, const TranscribedNote& note) {
    if (in_piano_frame(e.mask, note.start_ms)) return Verdict::Drop;  // the mix pass covers it
    const std::uint64_t position = sample_position(note.start_ms, e.stem.sample_rate);
    const std::uint64_t chunk = position / e.chunk_samples;
    if (chunk >= e.activity.size()) return Verdict::Drop;
    const bool active = e.activity[chunk];
    // Looks at up to four chunks on either side, cut off at the ends of the recording, so the
    // first chunk sees five chunks and one in the middle sees nine.
    const std::uint64_t first = chunk >= 4 ? chunk - 4 : 0;
    const std::uint64_t last = std::min<std::uint64_t>(chunk + 4, e.activity.size() - 1);
    std::uint64_t counted = 0;
    std::uint64_t active_count = 0;
    for (std::uint64_t c = first; c <= last; ++c) {
        ++counted;
        if (e.activity[c]) ++active_count;
    }
    // Tests for at least three fifths active in whole numbers: 6 of 9 chunks pass (30 >= 27), 5 of
    // 9 do not (25 < 27).
    const bool wide = 5 * active_count >= 3 * counted;
    if (!active && !wide) return Verdict::Drop;

    const std::size_t shorter = std::min(e.mix.samples.size(), e.stem.samples.size());
    if (position >= shorter) return Verdict::Drop;
    const auto begin = static_cast<std::size_t>(position);
    const std::size_t length = std::min(spectrum_window, shorter - begin);
    const std::span<const float> stem_window(e.stem.samples.data() + begin, length);
    std::vector<float> residual(length);
    // Mix minus stem is what the stem leaves behind, and it serves as the rival source for the
    // note's energy.
    for (std::size_t i = 0; i < length; ++i) residual[i] = e.mix.samples[begin + i] - e.stem.samples[begin + i];
    // Equal temperament with pitch 69 at 440 Hz; pitch 81, twelve steps higher, gives 880 Hz.
    const double f0 = 440.0 * std::pow(2.0, (static_cast<double>(note.pitch) - 69.0) / 12.0);
    const double rate = static_cast<double>(e.stem.sample_rate);
    const double s = harmonic_energy(power_spectrum(stem_window), f0, rate);
    const double b = harmonic_energy(power_spectrum(residual), f0, rate);
    // Share of the energy held by the stem, from 0 to 1. The small constant keeps the division
    // defined when both windows are silent, and r is then 0.
    const double r = s / (s + b + 1e-12);

    if (r >= 0.75 && active) return Verdict::Confirmed;
    // Past this line wide always holds, since an inactive chunk without it was dropped earlier.
    if (r < 0.75 && !wide) return Verdict::Drop;
    // With sensitivity 0.5 the threshold is 0.6 and the bar 0.68. A note with r = 0.3 then passes
    // at confidence 0.7 but not at 0.65, whereas r = 0.5 needs no such confidence.
    if (r >= 0.12 && (r >= 0.5 || note.confidence >= e.threshold + 0.08f)) return Verdict::Confirmed;
    if (active && note.confidence >= 0.7f && r >= 0.04) return Verdict::Uncertain;
    return Verdict::Drop;
}

}  // namespace

float clamp_sensitivity(float sensitivity) {
    // std::clamp would hand NaN through to the thresholds, so it becomes the middle setting here.
    if (std::isnan(sensitivity)) return 0.5f;
    return std::clamp(sensitivity, 0.0f, 1.0f);
}

// Frame 0 takes in everything up to 719 ms, and from there on each frame spans 480 ms: 720 ms
// gives (720 - 240) / 480 = 1.
std::uint64_t mask_frame(std::uint64_t start_ms) {
    return (start_ms > frame_centre_ms ? start_ms - frame_centre_ms : 0) / frame_ms;
}

bool in_piano_frame(const PianoMask& mask, std::uint64_t start_ms) {
    const std::uint64_t frame = mask_frame(start_ms);
    // A time beyond the end of the mask counts as outside the piano frames.
    return frame < mask.size() && mask[static_cast<std::size_t>(frame)] == 1;
}

// Requires sorted to be in order of start_ms, because the search begins with a binary search. Both
// ends of the tolerance are included: a candidate at 1000 ms with tolerance 40 accepts starts from
// 960 to 1040 ms.
bool has_matching_note(std::span<const TranscribedNote> sorted, const TranscribedNote& candidate,
                       std::uint64_t tolerance_ms, float min_confidence) {
    const std::uint64_t lower = candidate.start_ms > tolerance_ms ? candidate.start_ms - tolerance_ms : 0;
    const std::uint64_t upper = saturating_add(candidate.start_ms, tolerance_ms);
    auto it = std::lower_bound(sorted.begin(), sorted.end(), lower,
                               [](const TranscribedNote& n, std::uint64_t ms) { return n.start_ms < ms; });
    for (; it != sorted.end() && it->start_ms <= upper; ++it) {
        if (it->pitch == candidate.pitch && it->confidence >= min_confidence) return true;
    }
    return false;
}

std::vector<bool> stem_activity(const pcm::AudioBuffer& mix, const pcm::AudioBuffer& stem) {
    // A quarter of a second in samples, and at least 1, because the loop below would not advance
    // with a chunk of 0.
    const std::size_t chunk = std::max<std::size_t>(stem.sample_rate / 4, 1);
    const std::size_t shorter = std::min(mix.samples.size(), stem.samples.size());
    std::vector<bool> activity;
    activity.reserve(shorter / chunk + 1);
    for (std::size_t begin = 0; begin < shorter; begin += chunk) {
        const std::size_t end = std::min(shorter, begin + chunk);
        double stem_sum = 0.0;
        double mix_sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            stem_sum += static_cast<double>(stem.samples[i]) * stem.samples[i];
            mix_sum += static_cast<double>(mix.samples[i]) * mix.samples[i];
        }
        const auto n = static_cast<double>(end - begin);
        // A chunk is active when the stem's mean square reaches a thousandth of the mix's, which
        // is 30 dB below it, and also the absolute floor of 6.25e-6, an rms of 0.0025. The floor
        // keeps chunks inactive when both signals are almost silent.
        activity.push_back(stem_sum / n >= std::max(0.001 * (mix_sum / n), 6.25e-6));
    }
    return activity;
}

double harmonic_energy(std::span<const float> power, double f0, double sample_rate) {
    double total = 0.0;
    for (int h = 1; h <= 4; ++h) {
        // Nearest bin of harmonic h in a transform of spectrum_window samples. At 44100 Hz, 440 Hz
        // falls at 20.43, so bins 19 to 21 are summed, and the second harmonic centres on bin 41.
        const double bin = std::round(h * f0 * static_cast<double>(spectrum_window) / sample_rate);
        // The negated comparison also skips NaN, and the second test keeps the upper neighbour b +
        // 1 inside the spectrum.
        if (!(bin >= 0.0) || bin + 1.0 >= static_cast<double>(power.size())) continue;
        const auto b = static_cast<std::size_t>(bin);
        double energy = 0.0;
        for (std::size_t k = b > 0 ? b - 1 : 0; k <= b + 1; ++k) energy += power[k];
        total += energy / h;
    }
    return total;
}

std::expected<std::vector<TranscribedNote>, engine::EngineError> transcribe(
    const pcm::AudioBuffer& mix, const pcm::AudioBuffer& stem, const OnnxRuntimeIdentity& runtime,
    float sensitivity, const CancelFlag& cancel, engine::JobProgress& progress, const PianoModels& models) {
    auto mask = models.classify(mix, runtime, cancel);
    if (!mask) return std::unexpected(std::move(mask.error()));

    const std::vector<bool> activity = stem_activity(mix, stem);
    Notes confirmed;
    Notes uncertain;
    // A stem without one active chunk skips the stem model, and the mix pass starts from two empty
    // lists.
    if (std::find(activity.begin(), activity.end(), true) != activity.end()) {
        const float threshold = stem_threshold(sensitivity);
        auto notes = models.infer(stem, runtime, threshold, cancel, [&progress](float x) {
            // This stage runs from 0.45 to 0.63 as x goes from 0 to 1, just short of the 0.64 at
            // which the mix pass begins.
            progress.set(engine::stage::recognising_notes, 0.45f + 0.18f * x);
        });
        if (!notes) return std::unexpected(std::move(notes.error()));
        const StemEvidence evidence{mix, stem, activity, *mask, std::max<std::uint64_t>(stem.sample_rate / 4, 1),
                                    threshold};
        for (std::size_t i = 0; i < notes->size(); ++i) {
            if (i % cancel_every_notes == 0) {
                if (auto ok = engine::check_cancel(cancel); !ok) return std::unexpected(std::move(ok.error()));
            }
            TranscribedNote& note = (*notes)[i];
            switch (judge(evidence, note)) {
                case Verdict::Confirmed: confirmed.push_back(std::move(note)); break;
                case Verdict::Uncertain: uncertain.push_back(std::move(note)); break;
                case Verdict::Drop: break;
            }
        }
    }
    return mix_pass(mix, std::move(confirmed), std::move(uncertain), *mask, runtime, sensitivity, cancel, progress,
                    models);
}

std::expected<std::vector<TranscribedNote>, engine::EngineError> refine_take(
    const pcm::AudioBuffer& mix, std::vector<TranscribedNote> notes, const OnnxRuntimeIdentity& runtime,
    float sensitivity, const CancelFlag& cancel, engine::JobProgress& progress, const PianoModels& models) {
    auto mask = models.classify(mix, runtime, cancel);
    if (!mask) return std::unexpected(std::move(mask.error()));
    return mix_pass(mix, std::move(notes), {}, *mask, runtime, sensitivity, cancel, progress, models);
}

std::expected<std::vector<TranscribedNote>, engine::EngineError> mix_pass(
    const pcm::AudioBuffer& mix, std::vector<TranscribedNote> confirmed, std::vector<TranscribedNote> uncertain,
    const PianoMask& mask, const OnnxRuntimeIdentity& runtime, float sensitivity, const CancelFlag& cancel,
    engine::JobProgress& progress, const PianoModels& models) {
    // With no piano frame and nothing uncertain, the mix could not change the outcome, so its
    // model is not run and the confirmed notes return in the order they came.
    if (!pitch::mask::any_set(mask) && uncertain.empty()) return confirmed;

    auto mix_notes = models.infer(mix, runtime, mix_threshold(sensitivity), cancel, [&progress](float x) {
        progress.set(engine::stage::recognising_notes, 0.64f + 0.18f * x);
    });
    if (!mix_notes) return std::unexpected(std::move(mix_notes.error()));
    // has_matching_note needs this order, both here and for the piano notes, which are filtered
    // from this list without reordering.
    sort_by_start_then_pitch(*mix_notes);

    for (TranscribedNote& note : uncertain) {
        // An uncertain note needs a mix note of the same pitch within 35 ms and with confidence
        // 0.82 or more. This has to happen before the next loop moves notes out of mix_notes.
        if (has_matching_note(*mix_notes, note, 35, 0.82f)) confirmed.push_back(std::move(note));
    }

    Notes result;
    for (TranscribedNote& note : *mix_notes) {
        if (in_piano_frame(mask, note.start_ms)) result.push_back(std::move(note));
    }
    const std::size_t mix_piano_count = result.size();
    const std::span<const TranscribedNote> mix_piano(result.data(), mix_piano_count);
    // Kept apart from result because mix_piano points into result's storage, which appending could
    // reallocate.
    Notes remaining;
    for (TranscribedNote& note : confirmed) {
        if (in_piano_frame(mask, note.start_ms)) continue;
        // Catches duplicates across a frame border. If frame 1 is a piano frame and frame 0 is
        // not, a mix note at 725 ms removes a confirmed note of the same pitch at 700 ms, whatever
        // the mix note's confidence.
        if (has_matching_note(mix_piano, note, 40, -std::numeric_limits<float>::infinity())) continue;
        remaining.push_back(std::move(note));
    }
    result.insert(result.end(), std::make_move_iterator(remaining.begin()), std::make_move_iterator(remaining.end()));
    sort_by_start_then_pitch(result);
    return result;
}

}  // namespace velmora::piano
