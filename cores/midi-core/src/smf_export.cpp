/*
 * Turns note tracks, tempos and meters into the bytes of a format 1 MIDI file. `encode` checks the
 * meter changes and passes on to `encode_tracks`, which checks the remaining input before building
 * anything. It then builds one conductor track with the clock, followed by one track per note
 * track, and gives them to `write_file`. The track builders work with absolute ticks and leave it
 * to `push_event` to turn them into deltas, so they must supply events in tick order.
 */
#include "velmora/midi/smf_export.hpp"

#include <algorithm>

namespace velmora::smf {
namespace {

SmfExportError invalid(std::string_view rule) { return {SmfExportErrorCode::Invalid, std::string(rule)}; }
SmfExportError too_large() { return {SmfExportErrorCode::TooLarge, {}}; }

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, but 6 & 5 is 4.
// Zero needs its own test, as it would pass the mask.
bool power_of_two(std::uint8_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Gives the exponent a Time Signature event stores in place of the denominator: 8 is halved three
// times, giving 3. Exact for powers of two, which `representable` ensures beforehand.
std::uint8_t log2_of(std::uint8_t v) {
    std::uint8_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

bool representable(std::uint8_t beats, std::uint8_t unit) { return beats >= 1 && power_of_two(unit); }

}  // namespace

std::string message(const SmfExportError& error) {
    switch (error.code) {
    case SmfExportErrorCode::Invalid: return "invalid SMF export: " + error.detail;
    case SmfExportErrorCode::TooLarge: return "SMF export exceeds its supported size bounds";
    case SmfExportErrorCode::Encoding: return "SMF encoding failed: " + error.detail;
    }
    // Reached only if `code` holds a value outside the enumeration.
    return "SMF encoding failed: " + error.detail;
}

// Refuses unusable meter changes with an error, whereas `conductor_track` would silently leave out
// an unrepresentable one. The opening meter is not checked here, so an unrepresentable opening is
// simply omitted from the file.
std::expected<std::vector<std::uint8_t>, SmfExportError> encode(const SmfExportSettings& settings,
                                                                std::span<const SmfNoteTrack> note_tracks,
                                                                std::span<const project::Tempo> tempos,
                                                                std::optional<OpeningMeter> opening_meter,
                                                                std::span<const project::Meter> meter_changes) {
    // Starting from 0 with a strict comparison also rejects a change at tick 0, where the opening
    // meter belongs, as well as two changes on one tick.
    std::uint64_t previous = 0;
    for (const project::Meter& m : meter_changes) {
        if (m.tick <= previous || m.tick > settings.end_tick) {
            return std::unexpected(invalid("meter changes must follow the opening in tick order within the file"));
        }
        if (!representable(m.beats, m.unit)) return std::unexpected(invalid("unrepresentable time signature"));
        previous = m.tick;
    }
    return encode_tracks(settings, note_tracks, tempos, opening_meter, meter_changes);
}

// The track builders rely on these limits: their masks then change no value, and note ticks fit
// the compact sort key.
std::expected<void, SmfExportError> check_bounds(const SmfExportSettings& settings,
                                                 std::span<const SmfNoteTrack> note_tracks) {
    // Read as signed, a PPQ of 0x8000 or more turns negative and fails together with 0. Bit 15
    // must stay clear because in the file's division field it marks timecode timing.
    if (static_cast<std::int16_t>(settings.ppq) < 1 || settings.micros < 1 || settings.micros > project::max_micros) {
        return std::unexpected(invalid("tempo or PPQ outside SMF bounds"));
    }
    if (note_tracks.empty() || note_tracks.size() > max_note_tracks || settings.end_tick >= (std::uint64_t{1} << 32)) {
        return std::unexpected(too_large());
    }
    std::size_t total = 0;
    for (const SmfNoteTrack& track : note_tracks) {
        total += track.notes.size();
        // The running total is tested before the notes are walked, so an oversized request stops
        // early.
        if (total > max_export_notes || track.name.size() > max_track_name_bytes) return std::unexpected(too_large());
        if (track.channel > 15 || (track.program && *track.program > 127)) {
            return std::unexpected(invalid("channel or program outside MIDI bounds"));
        }
        for (const SmfNote& n : track.notes) {
            // Velocity 0 is refused because MIDI treats a Note On with it as a Note Off. Since
            // `start < end <= end_tick`, no note reaches past the end of its track.
            if (n.start >= n.end || n.end > settings.end_tick || n.pitch > 127 || n.velocity == 0 || n.velocity > 127) {
                return std::unexpected(invalid("invalid note pitch, velocity or tick interval"));
            }
        }
    }
    return {};
}

// Validates, builds and serialises in that order. An empty tempo list is allowed and means that
// `settings.micros` applies throughout.
std::expected<std::vector<std::uint8_t>, SmfExportError> encode_tracks(const SmfExportSettings& settings,
                                                                      std::span<const SmfNoteTrack> note_tracks,
                                                                      std::span<const project::Tempo> tempos,
                                                                      std::optional<OpeningMeter> opening_meter,
                                                                      std::span<const project::Meter> meter_changes) {
    if (auto ok = check_bounds(settings, note_tracks); !ok) return std::unexpected(std::move(ok.error()));
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        const project::Tempo& t = tempos[i];
        if (t.micros < 1 || t.micros > project::max_micros) {
            return std::unexpected(invalid("tempo outside 1..=0xffffff"));
        }
        if (t.tick > settings.end_tick) return std::unexpected(invalid("a tempo change lies past the end of the file"));
        // Strict order rules out two tempos on one tick and ensures that the deltas computed later
        // cannot wrap below zero.
        if (i > 0 && t.tick <= tempos[i - 1].tick) return std::unexpected(invalid("a tempo map is not in tick order"));
    }
    if (!tempos.empty() && tempos.front().tick != 0) {
        return std::unexpected(invalid("a tempo map opens at the first tick"));
    }

    // The events hold views of the note tracks' names, so `note_tracks` must stay alive until
    // `write_file` has copied the text.
    std::vector<Track> tracks;
    tracks.reserve(note_tracks.size() + 1);
    tracks.push_back(conductor_track(settings, tempos, opening_meter, meter_changes));
    for (const SmfNoteTrack& t : note_tracks) tracks.push_back(note_track(t, settings.end_tick));
    auto bytes = write_file(1, static_cast<std::uint16_t>(settings.ppq & 0x7FFF), tracks);
    if (!bytes) return std::unexpected(SmfExportError{SmfExportErrorCode::Encoding, std::move(bytes.error())});
    return std::move(*bytes);
}

// `tick` must not be below `previous_tick`, or the unsigned difference wraps. Gaps longer than one
// delta can hold are bridged with empty Text events: 300,000,000 ticks become a filler at
// 268,435,455 and the event 31,564,545 later.
void push_event(Track& track, std::uint64_t previous_tick, std::uint64_t tick, const Event& event) {
    std::uint64_t delta = tick - previous_tick;
    while (delta > max_delta) {
        track.events.push_back({max_delta, Event::text_event({})});
        delta -= max_delta;
    }
    track.events.push_back({static_cast<std::uint32_t>(delta), event});
}

Track conductor_track(const SmfExportSettings& settings, std::span<const project::Tempo> tempos,
                      std::optional<OpeningMeter> opening_meter, std::span<const project::Meter> meter_changes) {
    Track track;
    track.events.reserve(4 + tempos.size() + meter_changes.size());
    track.events.push_back({0, Event::track_name("Tempo")});
    // The first tempo is written here at tick 0, which is why the loop below starts at index 1.
    const std::uint32_t opening = tempos.empty() ? settings.micros : tempos.front().micros;
    track.events.push_back({0, Event::set_tempo(opening & 0xFF'FFFF)});
    if (opening_meter && representable(opening_meter->beats, opening_meter->unit)) {
        track.events.push_back({0, Event::time_signature(opening_meter->beats, log2_of(opening_meter->unit))});
    }
    std::vector<std::pair<std::uint64_t, Event>> changes;
    changes.reserve(tempos.size() + meter_changes.size());
    for (std::size_t i = 1; i < tempos.size(); ++i) {
        changes.emplace_back(tempos[i].tick, Event::set_tempo(tempos[i].micros & 0xFF'FFFF));
    }
    for (const project::Meter& m : meter_changes) {
        if (!representable(m.beats, m.unit)) continue;
        changes.emplace_back(m.tick, Event::time_signature(m.beats, log2_of(m.unit)));
    }
    // Tempos were added before meters, and the stable sort keeps that order where both change on
    // the same tick.
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::uint64_t previous = 0;
    for (const auto& [tick, event] : changes) {
        push_event(track, previous, tick, event);
        previous = tick;
    }
    // End of Track carries the remaining time, so the track lasts until the end tick even when the
    // last change comes earlier.
    push_event(track, previous, std::max(previous, settings.end_tick), Event::end_of_track());
    return track;
}

Track note_track(const SmfNoteTrack& source, std::uint64_t end_tick) {
    Track track;
    const std::uint8_t channel = source.channel & 0x0F;
    track.events.reserve(3 + 2 * source.notes.size());
    track.events.push_back({0, Event::track_name(source.name)});
    if (source.program) track.events.push_back({0, Event::program_change(channel, *source.program & 0x7F)});

    // One 64-bit key per event: tick, then priority (Note Off 0 before Note On 1), then the
    // note index, so that a plain sort of distinct keys gives the stable order. The checked
    // bounds (ticks below 2^32, at most 2^18 notes) leave room; larger requests use wide keys.
    const std::size_t count = source.notes.size();
    // Both ends are examined because this function does not itself check that a note ends after it
    // starts.
    std::uint64_t max_tick = 0;
    for (const SmfNote& n : source.notes) max_tick = std::max({max_tick, n.start, n.end});
    const auto emit = [&](std::uint64_t& previous, std::uint64_t tick, bool on, std::size_t index) {
        const SmfNote& n = source.notes[index];
        // The masks keep data bytes within seven bits, even for a source that has not been through
        // `check_bounds`.
        const Event e = on ? Event::note_on(channel, n.pitch & 0x7F, n.velocity & 0x7F) : Event::note_off(channel, n.pitch & 0x7F);
        push_event(track, previous, tick, e);
        previous = tick;
    };
    std::uint64_t previous = 0;
    if (max_tick < (std::uint64_t{1} << 32) && count <= (std::size_t{1} << 18)) {
        std::vector<std::uint64_t> keys;
        keys.reserve(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            // Bits 0–17 hold the index, bit 18 the priority and the tick starts at bit 19. If note
            // 0 ends at 480 and note 1 starts there, the keys are 251658240 and 251920385, so the
            // key is released before it is struck again.
            keys.push_back(source.notes[i].start << 19 | std::uint64_t{1} << 18 | i);
            keys.push_back(source.notes[i].end << 19 | i);
        }
        std::sort(keys.begin(), keys.end());
        for (const std::uint64_t k : keys) emit(previous, k >> 19, ((k >> 18) & 1) != 0, k & 0x3FFFF);
    } else {
        struct Wide {
            std::uint64_t tick;
            std::uint64_t order;  // priority, then note index
        };
        std::vector<Wide> keys;
        keys.reserve(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            // Same ordering as the compact key, with the priority in bit 63 and the tick in a
            // field of its own, so neither tick nor index is squeezed.
            keys.push_back({source.notes[i].start, std::uint64_t{1} << 63 | i});
            keys.push_back({source.notes[i].end, i});
        }
        std::sort(keys.begin(), keys.end(), [](const Wide& x, const Wide& y) {
            return x.tick != y.tick ? x.tick < y.tick : x.order < y.order;
        });
        for (const Wide& k : keys) emit(previous, k.tick, (k.order >> 63) != 0, k.order & ~(std::uint64_t{1} << 63));
    }
    // The maximum guards against an `end_tick` before the last event, which would make the delta
    // wrap.
    push_event(track, previous, std::max(previous, end_tick), Event::end_of_track());
    return track;
}

}  // namespace velmora::smf
