#include "velmora/engine/chords_from_notes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "domain/harmony/chord_append.hpp"
#include "domain/harmony/tonal_key.hpp"
#include "velmora/harmony/chord_symbol.hpp"
#include "velmora/harmony/chord_template.hpp"

namespace velmora::harmony {
namespace {

using project::Chord;
using project::Note;

constexpr float min_template_score = 0.3f;
constexpr float class_floor = 0.2f;
constexpr float bass_overlap = 0.25f;

// Presence counts over the 256 values of a byte, with a mask of the values present so the
// largest and smallest are found in a few word operations.
class ByteCounts {
public:
    void add(std::uint8_t v) {
        if (counts_[v]++ == 0) mask_[v >> 6] |= bit(v);
    }
    void remove(std::uint8_t v) {
        if (--counts_[v] == 0) mask_[v >> 6] &= ~bit(v);
    }
    int highest() const {
        for (int word = 3; word >= 0; --word) {
            if (mask_[word] != 0) return word * 64 + 63 - std::countl_zero(mask_[word]);
        }
        return -1;
    }
    int lowest() const {
        for (int word = 0; word < 4; ++word) {
            if (mask_[word] != 0) return word * 64 + std::countr_zero(mask_[word]);
        }
        return -1;
    }

private:
    static std::uint64_t bit(std::uint8_t v) { return std::uint64_t{1} << (v & 63); }
    std::array<std::uint32_t, 256> counts_{};
    std::array<std::uint64_t, 4> mask_{};
};

struct WindowEvent {
    std::int64_t window = 0;
    std::uint32_t note = 0;
    friend bool operator<(const WindowEvent& a, const WindowEvent& b) {
        return a.window != b.window ? a.window < b.window : a.note < b.note;
    }
};

struct WindowChord {
    std::string label;
    float confidence = 0.0f;
    bool present = false;
};

float velocity_weight(std::uint8_t velocity) { return static_cast<float>(velocity) / 640.0f + 0.8f; }

// A window's evidence: the largest weight per pitch class and the lowest pitch that sounds for at
// least a quarter of the window (-1 for none).
struct WindowProfile {
    PitchProfile profile{};
    int bass = -1;
    friend bool operator==(const WindowProfile&, const WindowProfile&) = default;
};

WindowChord chord_of(const WindowProfile& evidence) {
    const auto strong = std::count_if(evidence.profile.begin(), evidence.profile.end(),
                                      [](float v) { return v >= class_floor; });
    if (strong < 3) return {};
    const ProfileChord best = chord_template::best_for_profile(evidence.profile, min_template_score);
    if (best.quality == ChordQuality::NoChord) return {};
    std::uint8_t bass = no_bass;
    if (evidence.bass >= 0) {
        const int bass_class = evidence.bass % 12;
        for (const QualityTone& tone : chord_quality_tones(best.quality)) {
            if ((best.root + tone.interval) % 12 == bass_class) {
                bass = static_cast<std::uint8_t>(bass_class);
                break;
            }
        }
    }
    auto label = chord_symbol::format(best.root, static_cast<std::uint8_t>(best.quality), bass);
    if (!label) return {};
    return {std::move(*label), best.confidence, true};
}

// Removes a chord of at most one quarter that sits between two equal chords, together with the
// following one, extending the previous; the same position is then tested again.
std::vector<Chord> remove_sandwiches(std::vector<Chord> chords, std::uint64_t ppq) {
    if (chords.size() < 3) return chords;
    std::vector<Chord> out;
    out.reserve(chords.size());
    out.push_back(std::move(chords[0]));
    std::size_t i = 1;
    while (i < chords.size()) {
        if (i + 1 < chords.size()) {
            Chord& previous = out.back();
            const Chord& current = chords[i];
            const Chord& next = chords[i + 1];
            if (current.end - current.start <= ppq && previous.end == current.start && current.end == next.start &&
                previous.label == next.label) {
                previous.end = next.end;
                previous.confidence = std::min(previous.confidence, next.confidence);
                i += 2;
                continue;
            }
        }
        out.push_back(std::move(chords[i]));
        ++i;
    }
    return out;
}

std::optional<project::TonalKey> key_of_notes(const std::vector<Note>& notes) {
    std::array<std::uint64_t, 12> ticks{};
    for (const Note& n : notes) {
        if (n.end > n.start) ticks[n.pitch % 12] += n.end - n.start;
    }
    std::array<float, 12> profile{};
    for (std::size_t c = 0; c < 12; ++c) profile[c] = static_cast<float>(ticks[c]);
    return tonal_key_of(rank_notes_key(profile));
}

}  // namespace

void chords_from_notes(project::Project& project) {
    const std::vector<Note>& notes = project.notes;
    const std::uint64_t ppq = project.clock.ppq();
    const std::uint64_t w = std::max<std::uint64_t>(ppq / 2, 1);
    const std::uint64_t end_tick = project.end_tick;
    // Windows 0 .. total-1; the first `full` of them have the whole length w.
    const auto total = static_cast<std::int64_t>(end_tick / w + (end_tick % w != 0 ? 1 : 0));
    const auto full = static_cast<std::int64_t>(end_tick / w);

    // A note is active in windows fa..la. Inside a..b it covers the whole window, so its weight
    // depends on its velocity alone and it is kept in the running counts; in its other active
    // windows (at most two) it is handled one by one.
    std::vector<WindowEvent> adds, removes, partials;
    adds.reserve(notes.size());
    removes.reserve(notes.size());
    partials.reserve(notes.size() * 2);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        if (n.end <= n.start || n.start >= end_tick) continue;
        const auto idx = static_cast<std::uint32_t>(i);
        const auto fa = static_cast<std::int64_t>(n.start / w);
        const auto la = std::min(static_cast<std::int64_t>(n.end / w + (n.end % w != 0 ? 1 : 0)), total) - 1;
        const auto a = static_cast<std::int64_t>(n.start / w + (n.start % w != 0 ? 1 : 0));
        const auto b = std::min(static_cast<std::int64_t>(n.end / w), full) - 1;
        if (a <= b) {
            adds.push_back({a, idx});
            removes.push_back({b + 1, idx});
            for (std::int64_t k = fa; k < a && k <= la; ++k) partials.push_back({k, idx});
            for (std::int64_t k = b + 1; k <= la; ++k) partials.push_back({k, idx});
        } else {
            for (std::int64_t k = fa; k <= la; ++k) partials.push_back({k, idx});
        }
    }
    std::sort(adds.begin(), adds.end());
    std::sort(removes.begin(), removes.end());
    std::sort(partials.begin(), partials.end());

    std::array<ByteCounts, 12> velocities;  // covering notes per pitch class
    ByteCounts pitches;                     // covering notes by pitch
    std::size_t next_add = 0, next_remove = 0, next_partial = 0;

    const auto covering_profile = [&] {
        WindowProfile p;
        for (std::size_t c = 0; c < 12; ++c) {
            const int v = velocities[c].highest();
            if (v >= 0) p.profile[c] = 1.0f * velocity_weight(static_cast<std::uint8_t>(v));
        }
        p.bass = pitches.lowest();
        return p;
    };

    std::vector<Chord> chords;
    WindowProfile cached_profile;
    WindowChord cached_chord;
    bool cache_valid = false;
    const auto emit = [&](const WindowProfile& evidence, std::uint64_t start, std::uint64_t end) {
        if (!cache_valid || !(evidence == cached_profile)) {
            cached_profile = evidence;
            cached_chord = chord_of(evidence);
            cache_valid = true;
        }
        if (cached_chord.present) append_chord(chords, start, end, cached_chord.label, cached_chord.confidence);
    };
    const auto next_window = [&] {
        std::int64_t k = total;
        if (next_add < adds.size()) k = std::min(k, adds[next_add].window);
        if (next_remove < removes.size()) k = std::min(k, removes[next_remove].window);
        if (next_partial < partials.size()) k = std::min(k, partials[next_partial].window);
        return k;
    };

    for (std::int64_t k = next_window(); k < total;) {
        while (next_add < adds.size() && adds[next_add].window <= k) {
            const Note& n = notes[adds[next_add++].note];
            velocities[n.pitch % 12].add(n.velocity);
            pitches.add(n.pitch);
        }
        while (next_remove < removes.size() && removes[next_remove].window <= k) {
            const Note& n = notes[removes[next_remove++].note];
            velocities[n.pitch % 12].remove(n.velocity);
            pitches.remove(n.pitch);
        }
        const WindowProfile covering = covering_profile();
        WindowProfile evidence = covering;
        const std::uint64_t ws = static_cast<std::uint64_t>(k) * w;
        const std::uint64_t we = std::min(ws + w, end_tick);
        while (next_partial < partials.size() && partials[next_partial].window == k) {
            const Note& n = notes[partials[next_partial++].note];
            const std::uint64_t overlap_ticks = std::min(we, n.end) - std::max(n.start, ws);
            const float overlap = static_cast<float>(overlap_ticks) / static_cast<float>(w);
            float& slot = evidence.profile[n.pitch % 12];
            slot = std::max(slot, overlap * velocity_weight(n.velocity));
            if (overlap >= bass_overlap && (evidence.bass < 0 || n.pitch < evidence.bass)) evidence.bass = n.pitch;
        }
        emit(evidence, ws, we);

        // Until the next window in which a note starts, ends or changes cover, every window
        // sees exactly the covering notes: one run, one chord.
        const std::int64_t next = next_window();
        if (next > k + 1) {
            const std::uint64_t run_start = static_cast<std::uint64_t>(k + 1) * w;
            const std::uint64_t run_end = std::min(static_cast<std::uint64_t>(next) * w, end_tick);
            emit(covering, run_start, run_end);
        }
        k = next;
    }

    project.chords = remove_sandwiches(std::move(chords), ppq);
    project.key = key_of_notes(notes);
}

}  // namespace velmora::harmony
