#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Standard MIDI File container: chunks, variable-length delta times, channel messages with
// running status, meta and system-exclusive events. Only what the export writes and the import
// reads has its own event kind; everything else is read past.
namespace velmora::smf {

enum class EventKind : std::uint8_t {
    NoteOff,
    NoteOn,
    ProgramChange,
    OtherChannel,  // key pressure, controllers, channel pressure, pitch bend
    TrackName,
    Text,
    SetTempo,
    TimeSignature,
    EndOfTrack,
    OtherMeta,
    SysEx,
};

struct Event {
    EventKind kind = EventKind::EndOfTrack;
    std::uint8_t channel = 0;  // 0..15 for channel messages
    std::uint8_t data1 = 0;    // key, program, or time-signature numerator
    std::uint8_t data2 = 0;    // velocity, or time-signature denominator exponent
    std::uint32_t micros = 0;  // Set Tempo, 24 bits
    // Track Name and Text bytes. Written events refer to text their caller keeps alive; read
    // events point into the file's bytes.
    std::string_view text;

    static Event note_on(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
        return {EventKind::NoteOn, channel, key, velocity, 0, {}};
    }
    static Event note_off(std::uint8_t channel, std::uint8_t key) { return {EventKind::NoteOff, channel, key, 0, 0, {}}; }
    static Event program_change(std::uint8_t channel, std::uint8_t program) {
        return {EventKind::ProgramChange, channel, program, 0, 0, {}};
    }
    static Event track_name(std::string_view name) { return {EventKind::TrackName, 0, 0, 0, 0, name}; }
    static Event text_event(std::string_view text) { return {EventKind::Text, 0, 0, 0, 0, text}; }
    static Event set_tempo(std::uint32_t micros) { return {EventKind::SetTempo, 0, 0, 0, micros, {}}; }
    static Event time_signature(std::uint8_t numerator, std::uint8_t denominator_exponent) {
        return {EventKind::TimeSignature, 0, numerator, denominator_exponent, 0, {}};
    }
    static Event end_of_track() { return {}; }
};

struct TimedEvent {
    std::uint32_t delta = 0;  // ticks since the previous event of the track, below 2^28
    Event event;
};

struct Track {
    std::vector<TimedEvent> events;
};

// Largest delta a four-byte variable-length quantity holds.
inline constexpr std::uint32_t max_delta = 0x0FFF'FFFF;

// Serialises a whole file: "MThd" with `format`, the track count and `division`, then one
// "MTrk" per track. Fails with a lower-case reason for a delta, text or track the format
// cannot hold.
std::expected<std::vector<std::uint8_t>, std::string> write_file(std::uint16_t format, std::uint16_t division,
                                                                 std::span<const Track> tracks);

enum class FrameRate : std::uint8_t { Fps24, Fps25, Fps29, Fps30 };

struct Timing {
    bool metrical = true;
    std::uint16_t ticks_per_quarter = 0;  // 15 bits, when metrical
    FrameRate frame_rate = FrameRate::Fps24;
    std::uint8_t subframes = 0;  // per frame, when timecode
};

// A file's header and the bytes of its track chunks, pointing into the input.
struct FileView {
    std::uint16_t format = 0;
    Timing timing;
    std::vector<std::span<const std::uint8_t>> tracks;
};

// Checks the chunk structure: the header, every chunk length against the bytes present and the
// declared track count. Chunks of other types are skipped. Events are read by `TrackReader`.
std::expected<FileView, std::string> read_file(std::span<const std::uint8_t> bytes);

// Reads the events of one track chunk in order, checking every length and the running-status
// rule as it goes. Never reads outside the chunk.
class TrackReader {
public:
    explicit TrackReader(std::span<const std::uint8_t> chunk) : data_(chunk) {}

    // Reads the next event into `out`; false after End of Track. An error stays: later calls
    // return it again.
    std::expected<bool, std::string> next(TimedEvent& out);

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint8_t running_status_ = 0;  // 0 when no channel message may repeat
    bool ended_ = false;
    std::string error_;
};

}  // namespace velmora::smf
