/*
 * Turns the bytes of a Standard MIDI File into note tracks plus a tempo and meter clock.
 * validate_import walks the tracks twice: the first pass finds damage and collects tempos, meters
 * and the length, and the second, made only after the header has been accepted, goes through
 * extract_track. That function pairs Note Ons with releases and hands the notes of each channel to
 * channel_track, so one chunk can yield several tracks. Event deltas are summed into absolute
 * ticks, counted from zero in each chunk.
 */
#include "velmora/midi/smf_import.hpp"

#include <algorithm>
#include <array>

#include "velmora/base/utf8.hpp"
#include "velmora/midi/smf_file.hpp"

namespace velmora::smf {
namespace {

using project::MidiError;

std::string_view frame_rate_name(FrameRate rate) {
    switch (rate) {
    case FrameRate::Fps24: return "Fps24";
    case FrameRate::Fps25: return "Fps25";
    case FrameRate::Fps29: return "Fps29";
    case FrameRate::Fps30: return "Fps30";
    }
    // Reached only for a value that matches none of the enumerators above.
    return "Fps24";
}

}  // namespace

// Valid sequences are copied unchanged and an undecodable stretch becomes one U+FFFD. On failure
// the decoder's error value is the number of bytes to skip, so it must be at least 1 or the loop
// would not end.
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto scalar = base::utf8::decode(bytes);
        if (scalar) {
            out.append(bytes.substr(0, scalar->length));
        } else {
            out += "\xEF\xBF\xBD";
        }
        bytes.remove_prefix(scalar ? scalar->length : scalar.error());
    }
    return out;
}

ImportedTrack channel_track(std::vector<ImportedNote> notes, const std::optional<std::string>& name,
                            std::uint8_t channel, std::optional<std::uint8_t> program) {
    // Notes arrive in the order they ended, not the order they began: a note 480 to 600 is stored
    // before one held from 0 to 960. Sorting restores start order, with the lower pitch first on a
    // shared tick.
    std::stable_sort(notes.begin(), notes.end(), [](const ImportedNote& a, const ImportedNote& b) {
        return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
    });
    ImportedTrack track;
    track.notes = std::move(notes);
    track.name = name;
    track.channel = channel;
    track.program = program;
    // Channels count from 0 here, so 9 is the General MIDI percussion channel, usually called
    // channel 10.
    track.is_drum = channel == 9;
    return track;
}

std::expected<std::vector<ImportedTrack>, std::string> extract_track(std::span<const std::uint8_t> track_chunk) {
    struct Sounding {
        std::uint64_t start = 0;
        std::uint8_t velocity = 0;  // 0 when the slot is empty
    };
    // One slot per channel and key, indexed channel * 128 + key: channel 1, key 60 is slot 188.
    // The index stays in range only while the channel is below 16 and the key below 128.
    std::vector<Sounding> slots(16 * 128);
    std::array<std::vector<ImportedNote>, 16> lists;
    std::array<std::optional<std::uint8_t>, 16> programs;
    std::array<bool, 16> seen{};
    std::vector<std::uint8_t> first_note_order;
    std::optional<std::string> name;

    TrackReader reader(track_chunk);
    TimedEvent te;
    std::uint64_t now = 0;
    for (;;) {
        auto more = reader.next(te);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        // The delta is added before the kind is looked at, so events that are otherwise ignored
        // still move time forward.
        now += te.delta;
        const Event& e = te.event;
        switch (e.kind) {
        case EventKind::NoteOn:
        case EventKind::NoteOff: {
            Sounding& slot = slots[std::size_t{e.channel} * 128 + e.data1];
            // Either kind of event closes a key that is already sounding, so a repeated Note On
            // cuts the earlier note. On at 0, On at 480 and Off at 1440 give 0 to 480 and 480 to
            // 1440. A release on an empty slot adds nothing.
            if (slot.velocity != 0) lists[e.channel].push_back({slot.start, now, e.data1, slot.velocity});
            // A Note On with velocity 0 counts as a release and falls to the else branch.
            if (e.kind == EventKind::NoteOn && e.data2 >= 1) {
                slot = {now, e.data2};
                if (!seen[e.channel]) {
                    seen[e.channel] = true;
                    first_note_order.push_back(e.channel);
                }
            } else {
                slot.velocity = 0;
            }
            break;
        }
        case EventKind::ProgramChange:
            // The first program change on a channel wins, even if it comes after notes; later ones
            // are dropped.
            if (!programs[e.channel]) programs[e.channel] = e.data1;
            break;
        case EventKind::TrackName:
            if (!name) name = decode_utf8_lossy(e.text);
            break;
        default: break;
        }
    }
    // Keys still held when the track ends are closed at its last tick. A filled slot implies its
    // channel is already in first_note_order, so these notes always reach a track.
    for (std::size_t c = 0; c < 16; ++c) {
        for (std::size_t k = 0; k < 128; ++k) {
            const Sounding& slot = slots[c * 128 + k];
            if (slot.velocity != 0) {
                lists[c].push_back({slot.start, now, static_cast<std::uint8_t>(k), slot.velocity});
            }
        }
    }
    std::vector<ImportedTrack> tracks;
    // A chunk without notes still yields one track, which keeps the name but not any program
    // change.
    if (first_note_order.empty()) {
        ImportedTrack empty;
        empty.name = std::move(name);
        tracks.push_back(std::move(empty));
        return tracks;
    }
    tracks.reserve(first_note_order.size());
    for (const std::uint8_t c : first_note_order) {
        // Moving the list out is fine because seen lets a channel into first_note_order only once.
        tracks.push_back(channel_track(std::move(lists[c]), name, c, programs[c]));
    }
    return tracks;
}

std::expected<ImportedSmf, project::MidiError> validate_import(std::span<const std::uint8_t> bytes) {
    const auto reader_failure = [](const std::string& text) {
        return std::unexpected(MidiError::parse("invalid SMF data: " + text));
    };
    auto file = read_file(bytes);
    if (!file) return reader_failure(file.error());

    // One full read of every track first, so that any damage is reported before the header's
    // own refusals, and the clock points and the length come out of the same pass.
    std::vector<project::Tempo> tempos;
    std::vector<project::Meter> meters;
    std::uint64_t length = 0;
    for (const auto& chunk : file->tracks) {
        TrackReader reader(chunk);
        TimedEvent te;
        std::uint64_t now = 0;
        for (;;) {
            auto more = reader.next(te);
            if (!more) return reader_failure(more.error());
            if (!*more) break;
            now += te.delta;
            // A tempo of zero is skipped, so the previous tempo stays in force. Tempo and meter
            // events are taken from every track, not just the first.
            if (te.event.kind == EventKind::SetTempo && te.event.micros != 0) {
                tempos.push_back({now, te.event.micros});
            } else if (te.event.kind == EventKind::TimeSignature) {
                const std::uint8_t numerator = te.event.data1;
                if (numerator == 0) {
                    meters.push_back({now, 4, 4});
                } else {
                    // The file stores the note unit as a power of two: 2 means 4, 3 means 8. The
                    // cap at 7 gives 128; an exponent of 8 would give 256, which becomes 0 in
                    // eight bits.
                    const auto unit = static_cast<std::uint8_t>(1u << std::min<std::uint8_t>(te.event.data2, 7));
                    meters.push_back({now, numerator, unit});
                }
            }
        }
        length = std::max(length, now);
    }

    if (file->format == 2) {
        return std::unexpected(MidiError::parse(
            "SMF format 2 (sequential independent tracks) is not supported; re-export as format 0 or 1"));
    }
    if (!file->timing.metrical) {
        return std::unexpected(MidiError::parse(
            "SMPTE timecode division (" + std::string(frame_rate_name(file->timing.frame_rate)) + ", " +
            std::to_string(file->timing.subframes) +
            " subframes) is not supported; only metrical ticks-per-beat files can be imported"));
    }
    if (file->timing.ticks_per_quarter == 0) {
        return std::unexpected(MidiError::parse("metrical division declares zero ticks per beat"));
    }
    const auto by_tick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // Stable sorting keeps changes on the same tick in file order, earlier tracks first.
    std::stable_sort(tempos.begin(), tempos.end(), by_tick);
    std::stable_sort(meters.begin(), meters.end(), by_tick);
    auto clock = project::TempoMap::build(file->timing.ticks_per_quarter, tempos, meters);
    if (!clock) return std::unexpected(std::move(clock.error()));

    ImportedSmf result{std::move(*clock), {}, length};
    for (const auto& chunk : file->tracks) {
        auto tracks = extract_track(chunk);
        if (!tracks) return reader_failure(tracks.error());
        for (auto& t : *tracks) result.tracks.push_back(std::move(t));
    }
    return result;
}

}  // namespace velmora::smf
