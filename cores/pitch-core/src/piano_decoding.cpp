/*
 * Turns the piano model's onset, offset, frame and velocity matrices into notes with a small state
 * machine per key. The state lives in PianoDecoder and outlasts a call, so a note may begin in one
 * segment and end in another; segments must therefore arrive in time order. After the last one,
 * finish_notes() closes what still sounds and hands over the sorted notes.
 */
#include "velmora/pitch/piano_decoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/pitch/note_decoding.hpp"

namespace velmora::pitch::piano {
namespace {

constexpr std::uint64_t max_ms = std::numeric_limits<std::uint64_t>::max();

// h + shift, saturating at 0 and at the largest time.
std::uint64_t shifted(std::uint64_t h, int shift_ms) {
    if (shift_ms < 0) {
        const auto back = static_cast<std::uint64_t>(-shift_ms);
        return h < back ? 0 : h - back;
    }
    const auto ahead = static_cast<std::uint64_t>(shift_ms);
    return h > max_ms - ahead ? max_ms : h + ahead;
}

std::uint64_t since(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

// Scales by 128 and keeps the result within 1 to 127, so 0.5 becomes 64 and 1.0 becomes 127.
std::uint8_t note_velocity(float output) {
    const float v = std::round(output * 128.0f);
    if (!(v >= 1.0f)) return 1;  // also when the output is not a number
    if (v >= 127.0f) return 127;
    return static_cast<std::uint8_t>(v);
}

// Adds the key's current note unless it lasts dropped_ms or less. The state is left alone, so the
// caller must start a new note or set the key to Idle.
void emit(PianoDecoder& decoder, std::size_t key, std::uint64_t end_ms) {
    const PianoNoteState& state = decoder.keys[key];
    if (since(end_ms, state.start_ms) <= dropped_ms) return;
    decoder.notes.push_back({"piano-note", state.start_ms, end_ms, state.confidence,
                             static_cast<std::uint8_t>(key + lowest_key_midi), state.velocity});
}

}  // namespace

// Returns the peak's offset from frame f in milliseconds, from -5 to 5, or nothing when f is no
// peak. Values must not rise while moving away from f, for neighbourhood frames on each side or up
// to the matrix edge.
std::optional<int> regression_peak(const KeyMatrix& r, std::size_t f, std::size_t k, float threshold,
                                   unsigned neighbourhood) {
    const std::size_t frames = r.frames;
    if (f >= frames || k >= key_count) return std::nullopt;
    const std::size_t last = frames - 1;
    const float v = r.at(f, k);
    if (!(v > threshold)) return std::nullopt;
    if (f > 0 && r.at(f - 1, k) > v) return std::nullopt;
    if (f < last && r.at(f + 1, k) > v) return std::nullopt;
    for (std::size_t i = 1; i < neighbourhood; ++i) {
        if (f > i && r.at(f - i - 1, k) > r.at(f - i, k)) return std::nullopt;
        if (f + i < last && r.at(f + i + 1, k) > r.at(f + i, k)) return std::nullopt;
    }
    float m = v;
    float o = v;
    if (f > 0) {
        m = r.at(f - 1, k);
        if (f < last) o = r.at(f + 1, k);
        // A value equal to its left neighbour is refused, so a flat top counts once, at its first
        // frame.
        if (v == m) return std::nullopt;
    } else if (frames > 1) {
        o = r.at(1, k);
    }
    if (std::isnan(m)) m = o;
    const float delta = v - std::fmin(m, o);
    // Places the peak between frames, leaning towards the higher neighbour. For 0.2, 0.8, 0.6
    // delta is 0.6, the shift is 0.4 / 1.2 = 0.33 and the result is 3 ms.
    float shift = delta > 0.0f ? (o - m) / (2.0f * delta) : 0.0f;
    if (std::isnan(shift)) return 0;
    shift = std::fmax(-0.5f, std::fmin(0.5f, shift));
    return static_cast<int>(std::round(shift * 10.0f));
}

void decode_notes(PianoDecoder& decoder, const SegmentOutputs& out, std::uint64_t segment_start, std::size_t first,
                  std::size_t end) {
    const std::size_t frames = std::min({out.reg_onset.frames, out.reg_offset.frames, out.frame.frames,
                                         out.velocity.frames});
    end = std::min(end, frames);
    // The range limits only which frames are decoded; peak tests still look at neighbours outside
    // it.
    for (std::size_t f = first; f < end; ++f) {
        const std::uint64_t h = (segment_start + f) * frame_ms;
        for (std::size_t k = 0; k < key_count; ++k) {
            PianoNoteState& key = decoder.keys[k];
            const bool sounding = key.phase != PianoNotePhase::Idle;
            if (const auto onset = regression_peak(out.reg_onset, f, k, decoder.onset_threshold, onset_neighbourhood)) {
                const std::uint64_t t = shifted(h, *onset);
                // A new onset on a sounding key ends the old note at the moment the new one
                // starts.
                if (sounding) emit(decoder, k, t);
                key.phase = PianoNotePhase::Sounding;
                key.start_ms = t;
                key.confidence = out.reg_onset.at(f, k);
                key.velocity = note_velocity(out.velocity.at(f, k));
                continue;
            }
            if (!sounding) continue;
            // Only the first offset peak is kept, because the phase change stops further
            // searching.
            if (key.phase == PianoNotePhase::Sounding) {
                if (const auto offset = regression_peak(out.reg_offset, f, k, offset_threshold, offset_neighbourhood)) {
                    key.phase = PianoNotePhase::SoundingOffsetFound;
                    key.offset_ms = shifted(h, *offset);
                }
            }
            if (out.frame.at(f, k) <= note_off_level) {
                std::uint64_t end_ms = h;
                if (key.phase == PianoNotePhase::SoundingOffsetFound) {
                    const std::uint64_t o = key.offset_ms;
                    // The offset peak counts only if it lies further from the start than from this
                    // frame. With start 1000 and h 1400, an offset at 1300 is used (300 > 100),
                    // but one at 1050 is not (50 < 350), and the note ends at 1400.
                    if (since(o, key.start_ms) > since(h, o)) end_ms = o;
                }
                emit(decoder, k, end_ms);
                key.phase = PianoNotePhase::Idle;
            }
        }
    }
}

// Notes still sounding end at end_ms, even if an offset peak was found. The note list is moved
// out, so this is the decoder's last step.
std::vector<TranscribedNote> finish_notes(PianoDecoder& decoder, std::uint64_t end_ms) {
    for (std::size_t k = 0; k < key_count; ++k) {
        if (decoder.keys[k].phase == PianoNotePhase::Idle) continue;
        emit(decoder, k, end_ms);
        decoder.keys[k].phase = PianoNotePhase::Idle;
    }
    decoder::sort_notes(decoder.notes);
    return std::move(decoder.notes);
}

}  // namespace velmora::pitch::piano
