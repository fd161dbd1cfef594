// Project notes to synthesizer notes for the score and the audition, the click and the level
// processing of a render.
#include "velmora/engine/sound_notes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

namespace velmora::sound {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t group_reach = 529;  // frames, about 12 ms

// Tests before adding, since the unsigned sum would wrap round to a small frame.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

}  // namespace

// Rounds to the nearest frame. Negative seconds and NaN both fail the comparison and become 0. A
// product of 2^64 or more is caught before the cast, which would be undefined for it.
std::uint64_t frame_of(double seconds) {
    const double s = seconds > 0.0 ? seconds : 0.0;
    const double f = std::round(s * sound_rate);
    if (f >= 18446744073709551616.0) return u64_max;
    return static_cast<std::uint64_t>(f);
}

// Gives one entry per project note in the same order; humanise uses that index for its variation.
// The end is at least one frame past the start, so later code can subtract start from end without
// wrapping.
std::vector<TimedNote> timed_notes(const project::Project& project) {
    std::vector<TimedNote> out;
    out.reserve(project.notes.size());
    for (const project::Note& n : project.notes) {
        TimedNote t;
        t.start = frame_of(project.clock.seconds_at_tick(n.start));
        t.end = std::max(frame_of(project.clock.seconds_at_tick(n.end)), add_saturating(t.start, 1));
        t.key = n.pitch;
        t.velocity = std::clamp<std::uint8_t>(n.velocity, 1, 127);
        out.push_back(t);
    }
    return out;
}

std::vector<ChordSpan> chord_spans(const project::Project& project) {
    std::vector<ChordSpan> out;
    out.reserve(project.chords.size());
    for (const project::Chord& c : project.chords)
        out.push_back({frame_of(project.clock.seconds_at_tick(c.start)), frame_of(project.clock.seconds_at_tick(c.end))});
    return out;
}

// The audition's path: times stay as they are and velocity is only scaled, so 127 becomes 1.0.
std::vector<SynthNote> plain_notes(std::span<const TimedNote> notes) {
    std::vector<SynthNote> out;
    out.reserve(notes.size());
    for (const TimedNote& n : notes)
        out.push_back({n.start, std::max<std::uint64_t>(n.end - n.start, 1), 0.0f, static_cast<float>(n.velocity / 127.0), n.key});
    return out;
}

// Shapes each note from its neighbours in time: onset and loudness from the notes starting close
// by, length from the chord it falls in and the next start of its key. It walks the notes by start
// but writes results at their input index. The spans must be sorted by start for the binary search
// below.
std::expected<std::vector<SynthNote>, engine::EngineError> humanise(std::span<const TimedNote> notes,
                                                            std::span<const ChordSpan> spans,
                                                            std::uint64_t project_end, const CancelFlag* cancel) {
    const std::size_t n = notes.size();
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return notes[a].start < notes[b].start; });

    // Each key's starts in rising order, for the next start of the same key.
    std::array<std::vector<std::uint64_t>, 256> starts_by_key;
    // Filled in start order, so each list is sorted, as the upper_bound further down needs.
    for (const std::uint32_t i : order) starts_by_key[notes[i].key].push_back(notes[i].start);

    std::vector<SynthNote> out(n);
    // Key counts of the notes whose start lies within 529 frames of the current one.
    std::array<std::uint32_t, 256> in_window{};
    std::uint32_t window_size = 0;
    std::size_t lo = 0, hi = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k % 4096 == 0)
            if (auto c = engine::check_cancel(cancel); !c) return std::unexpected(c.error());
        const std::uint32_t i = order[k];
        const TimedNote& note = notes[i];
        // Together the two loops keep a window reaching 529 frames to either side of the note. The
        // note itself is always inside, so hi is never behind k and lo stops at k at the latest;
        // neither unsigned difference can wrap.
        while (hi < n && notes[order[hi]].start - note.start <= group_reach) {
            ++in_window[notes[order[hi]].key];
            ++window_size;
            ++hi;
        }
        while (note.start - notes[order[lo]].start > group_reach) {
            --in_window[notes[order[lo]].key];
            --window_size;
            ++lo;
        }
        std::uint32_t lower = 0;
        for (std::size_t key = 0; key < note.key; ++key) lower += in_window[key];
        bool higher = false;
        for (std::size_t key = note.key + 1u; key < 256 && !higher; ++key) higher = in_window[key] != 0;
        const std::uint32_t group = window_size;

        // Rolls chords of three or more from the bottom up. A triad 60, 64, 67 struck together
        // starts at +0, +110 and +220 frames; from five lower notes on, the delay stays at 441.
        const std::uint64_t onset =
            group < 3 ? note.start : add_saturating(note.start, std::min<std::uint64_t>(110ull * lower, 441));
        double scale = 0.0;
        // The top note of its window, from key 60 up, is lifted as melody; keys under 52 are held
        // back. The rest are quieter in a group of three or more than alone or in a pair.
        if (note.key >= 60 && !higher) scale = 1.08;
        else if (note.key < 52) scale = 0.84;
        else scale = group <= 2 ? 0.94 : 0.88;

        // A tail of 1600 frames plus half the note's length, the half capped at 5015. A note of
        // 4000 frames rings 3600 longer, one of 20000 rings 6615 longer.
        std::uint64_t release =
            add_saturating(add_saturating(note.end, 1600), std::min<std::uint64_t>((note.end - note.start) / 2, 5015));
        const auto span = std::upper_bound(spans.begin(), spans.end(), note.start,
                                           [](std::uint64_t s, const ChordSpan& c) { return s < c.start; });
        // A note starting inside a chord rings on to the chord's end, but at most 50715 frames
        // past its own. The outer max means a chord can lengthen the release but not shorten it.
        if (span != spans.begin() && note.start < std::prev(span)->end)
            release = std::max(release, std::min(add_saturating(note.end, 50715), std::prev(span)->end));
        // The tail is cut at the project's end, unless the note itself ends later.
        std::uint64_t stop = std::min(release, std::max(note.end, project_end));
        const auto& same = starts_by_key[note.key];
        // The next strictly later start of this key, so notes doubled on one frame do not cut each
        // other. The 793 frames leave a gap before the key is struck again.
        const auto later = std::upper_bound(same.begin(), same.end(), note.start);
        if (later != same.end()) stop = std::min(stop, *later > 793 ? *later - 793 : 0);

        // The delayed onset can lie at or past the stop, so the length is held to at least one
        // frame.
        const std::uint64_t duration = std::max<std::uint64_t>(stop > onset ? stop - onset : 0, 1);
        // A repeatable variation: 37 * i % 7 runs through 0 to 6 over seven notes, giving factors
        // from 0.976 to 1.024. Note 0 at velocity 127 and scale 1.08 would reach about 1.05 and is
        // clamped to 0.96.
        const double variation = 1.0 + 0.008 * (static_cast<double>((37ull * i) % 7) - 3.0);
        const double velocity = std::clamp(variation * (note.velocity / 127.0) * scale, 0.14, 0.96);
        out[i] = {onset, duration, 0.0f, static_cast<float>(velocity), note.key};
    }
    return out;
}

float audition_gain(project::Patch patch) {
    switch (patch) {
        case project::Patch::Acoustic: return 1.55f;
        case project::Patch::Electric: return 1.35f;
        case project::Patch::Synth: return 1.25f;
    }
    return 1.0f;
}

double normalisation_gain(std::span<const float> samples) {
    double sum = 0.0;
    std::uint64_t count = 0;
    for (const float x : samples) {
        if (!(std::fabs(x) > 0.0001f)) continue;
        sum += static_cast<double>(x) * static_cast<double>(x);
        ++count;
    }
    if (count == 0) return 1.0;
    const double rms = std::sqrt(sum / static_cast<double>(count));
    return std::clamp(0.2 / std::max(rms, 0.0001), 0.75, 3.2);
}

// Leaves samples up to 0.82 alone and bends louder ones towards 0.95. The curve has slope 1 where
// it begins, so there is no kink: 1.0 becomes about 0.935. The sign is kept.
float soft_limit(float x) {
    const float a = std::fabs(x);
    if (!(a > 0.82f)) return x;
    return std::copysign(0.82f + 0.13f * std::tanh((a - 0.82f) / 0.13f), x);
}

// Adds a short decaying sine, higher on the first beat. It is mixed into what is there, so clicks
// closer than 918 frames overlap, and it is cut at the end of the buffer.
void add_click(std::span<float> buffer, std::uint64_t frame, bool first_beat) {
    if (frame >= buffer.size()) return;
    const double omega = 2.0 * std::numbers::pi * (first_beat ? 1580.0 : 980.0);
    const std::size_t n = std::min<std::uint64_t>(918, buffer.size() - frame);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / sound_rate;
        buffer[frame + k] += static_cast<float>(0.38 * std::sin(omega * t) * std::exp(-240.0 * t));
    }
}

std::expected<std::vector<float>, engine::EngineError> click_track(const project::Project& project, const CancelFlag* cancel) {
    const project::ClockData& clock = project.clock;
    // The extra 0.1 s leaves room for a click on a beat just before the end. An empty project
    // still gets one sample.
    std::vector<float> buffer(std::max<std::uint64_t>(1, frame_of(clock.seconds_at_tick(project.end_tick) + 0.1)), 0.0f);
    const std::uint64_t whole = static_cast<std::uint64_t>(clock.ppq()) * 4;
    for (const project::Measure& m : project.measures()) {
        if (auto c = engine::check_cancel(cancel); !c) return std::unexpected(c.error());
        if (m.meter.unit == 0) continue;
        const std::uint64_t stop = std::min(project.end_tick, m.end);
        for (std::uint64_t b = 0; b < m.meter.beats; ++b) {
            // Multiplies before dividing so that fractions do not add up. In 6/8 with 480 ticks
            // per quarter, whole is 1920 and beat 5 falls 5 * 1920 / 8 = 1200 ticks into the
            // measure.
            const std::uint64_t tick = m.start + b * whole / m.meter.unit;
            if (tick >= stop) break;
            add_click(buffer, frame_of(clock.seconds_at_tick(tick)), b == 0);
        }
    }
    return buffer;
}

}  // namespace velmora::sound
