/*
 * Writes and reads the Standard MIDI File container. `write_file` serialises tracks into one
 * buffer and fills in each chunk's length once its events are written. For reading, `read_file`
 * checks the header and chunk lengths and returns views into the input without looking at events.
 * A `TrackReader` then decodes one such view event by event, carrying its position, running
 * status, end flag and first error from call to call. The input bytes must therefore outlive the
 * view, the reader and the text in its events.
 */
#include "velmora/midi/smf_file.hpp"

#include <cstdio>

namespace velmora::smf {
namespace {

// The format stores multi-byte numbers with the high byte first, whatever the host's byte order.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Overwrites four bytes that must already exist at `at`; it does not extend the buffer.
void put_u32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

// `v` must not exceed `max_delta`: the buffer holds four groups of seven bits, and a larger value
// would need a fifth.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t buf[4];
    int n = 0;
    // Groups are collected from the low end and emitted in reverse, so the one without the
    // continuation bit comes last: 480 becomes 0x83 0x60.
    buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
    while ((v >>= 7) != 0) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(buf[--n]);
}

void put_meta(std::vector<std::uint8_t>& out, std::uint8_t type, std::string_view data) {
    out.push_back(0xFF);
    out.push_back(type);
    // The caller keeps `data` within `max_delta` bytes, as the length is stored as a
    // variable-length quantity too.
    put_vlq(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// Writes exactly the events it is given, so each track must bring its own End of Track. An error
// at any point discards the whole buffer.
std::expected<std::vector<std::uint8_t>, std::string> write_file(std::uint16_t format, std::uint16_t division,
                                                                 std::span<const Track> tracks) {
    if (tracks.size() > 0xFFFF) return std::unexpected(std::string("too many tracks for one file"));
    // Fourteen header bytes, eight per chunk header and roughly four per event. This only sizes
    // the reservation; long text just makes the vector grow.
    std::size_t estimate = 14;
    for (const Track& t : tracks) estimate += 8 + t.events.size() * 4;
    std::vector<std::uint8_t> out;
    out.reserve(estimate);
    out.insert(out.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
    put_u16(out, format);
    put_u16(out, static_cast<std::uint16_t>(tracks.size()));
    put_u16(out, division);

    for (const Track& track : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
        // The four length bytes written just before this offset stay zero until the body size is
        // known.
        const std::size_t body = out.size();
        // Zero is never a status byte, so the first channel message always writes its own.
        std::uint8_t running = 0;
        for (const TimedEvent& te : track.events) {
            if (te.delta > max_delta) return std::unexpected(std::string("delta time exceeds 28 bits"));
            put_vlq(out, te.delta);
            const Event& e = te.event;
            const auto channel_message = [&](std::uint8_t kind_bits, std::uint8_t d1, const std::uint8_t* d2) {
                const auto status = static_cast<std::uint8_t>(kind_bits | (e.channel & 0x0F));
                // Running status: a message with the same status as the previous one omits it. Two
                // Note Ons on channel 0 spend one 0x90 between them, and a Note Off in between
                // makes both write it.
                if (status != running) out.push_back(status);
                running = status;
                out.push_back(d1 & 0x7F);
                if (d2 != nullptr) out.push_back(*d2 & 0x7F);
            };
            switch (e.kind) {
            case EventKind::NoteOff: {
                const std::uint8_t zero = 0;
                channel_message(0x80, e.data1, &zero);
                break;
            }
            case EventKind::NoteOn: channel_message(0x90, e.data1, &e.data2); break;
            case EventKind::ProgramChange: channel_message(0xC0, e.data1, nullptr); break;
            case EventKind::TrackName:
            case EventKind::Text:
                if (e.text.size() > max_delta) return std::unexpected(std::string("meta event text too long"));
                put_meta(out, e.kind == EventKind::TrackName ? 0x03 : 0x01, e.text);
                // Meta events cancel running status, so the next channel message must write its
                // status byte again.
                running = 0;
                break;
            case EventKind::SetTempo: {
                // Three bytes, high one first: 500,000 microseconds per quarter note is 0x07 0xA1
                // 0x20. Bits above 24 are dropped.
                const char data[3] = {static_cast<char>(e.micros >> 16), static_cast<char>(e.micros >> 8),
                                      static_cast<char>(e.micros)};
                put_meta(out, 0x51, std::string_view(data, 3));
                running = 0;
                break;
            }
            case EventKind::TimeSignature: {
                // `data2` is already the denominator's exponent, so 6/8 is stored as 6 and 3. The
                // fixed 24 and 8 are MIDI clocks per metronome click and thirty-second notes per
                // quarter.
                const char data[4] = {static_cast<char>(e.data1), static_cast<char>(e.data2), 24, 8};
                put_meta(out, 0x58, std::string_view(data, 4));
                running = 0;
                break;
            }
            case EventKind::EndOfTrack:
                put_meta(out, 0x2F, {});
                running = 0;
                break;
            // The reader keeps no payload for these kinds, so there is nothing from which to write
            // them back.
            case EventKind::OtherChannel:
            case EventKind::OtherMeta:
            case EventKind::SysEx: return std::unexpected(std::string("event kind cannot be written"));
            }
        }
        const std::size_t length = out.size() - body;
        if (length > 0xFFFF'FFFFu) return std::unexpected(std::string("track chunk exceeds 32-bit length"));
        put_u32_at(out, body - 4, static_cast<std::uint32_t>(length));
    }
    return out;
}

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Returns spans into `bytes` rather than copies. Reading stops once the declared number of tracks
// is found, so whatever follows the last one is ignored.
std::expected<FileView, std::string> read_file(std::span<const std::uint8_t> bytes) {
    const auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    if (bytes.size() < 8 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd') {
        return fail("missing MThd header chunk");
    }
    const std::uint32_t header_length = be32(bytes.data() + 4);
    // With at least six header bytes required here and their presence checked next, the three
    // fields at offsets 8 to 13 can be read without further tests.
    if (header_length < 6) return fail("header chunk length " + std::to_string(header_length) + " is below 6");
    if (header_length > bytes.size() - 8) return fail("header chunk runs past the end of the file");
    FileView view;
    view.format = be16(bytes.data() + 8);
    const std::uint16_t declared = be16(bytes.data() + 10);
    const std::uint16_t division = be16(bytes.data() + 12);
    if (view.format > 2) return fail("unknown file format " + std::to_string(view.format));
    if (view.format == 0 && declared != 1) return fail("format 0 file declares " + std::to_string(declared) + " tracks");
    // Bit 15 selects the meaning of the division: clear for ticks per quarter note, set for
    // timecode.
    if ((division & 0x8000) == 0) {
        view.timing.metrical = true;
        view.timing.ticks_per_quarter = division;
    } else {
        view.timing.metrical = false;
        // The high byte is the negated frame rate. 0xE728 gives 0xE7, which is -25 as a signed
        // byte, so 25 frames with 0x28 = 40 subframes each.
        const auto fps = static_cast<std::int8_t>(division >> 8);
        switch (fps) {
        case -24: view.timing.frame_rate = FrameRate::Fps24; break;
        case -25: view.timing.frame_rate = FrameRate::Fps25; break;
        case -29: view.timing.frame_rate = FrameRate::Fps29; break;
        case -30: view.timing.frame_rate = FrameRate::Fps30; break;
        default: return fail("unknown timecode frame rate " + std::to_string(-static_cast<int>(fps)));
        }
        view.timing.subframes = static_cast<std::uint8_t>(division & 0xFF);
    }
    view.tracks.reserve(declared);
    // Uses the stated header length, not 6, so extra bytes in a longer header are stepped over.
    std::size_t pos = 8 + std::size_t{header_length};
    while (view.tracks.size() < declared) {
        // `pos` never exceeds the size, so this subtraction cannot wrap; the length check below
        // preserves that for the next round.
        if (bytes.size() - pos < 8) {
            return fail("file declares " + std::to_string(declared) + " tracks but holds " +
                        std::to_string(view.tracks.size()));
        }
        const std::uint8_t* id = bytes.data() + pos;
        const std::uint32_t length = be32(id + 4);
        pos += 8;
        if (length > bytes.size() - pos) return fail("chunk length runs past the end of the file");
        // Chunks of another type are passed over without counting towards the declared tracks.
        if (id[0] == 'M' && id[1] == 'T' && id[2] == 'r' && id[3] == 'k') {
            view.tracks.push_back(bytes.subspan(pos, length));
        }
        pos += length;
    }
    return view;
}

// Decodes a delta, a status and the payload that the status calls for. `out` may be partly
// overwritten when an error is returned, so use it only after `true`.
std::expected<bool, std::string> TrackReader::next(TimedEvent& out) {
    // Repeating the stored error matters because the position may lie in the middle of an event,
    // from where decoding would yield nonsense.
    if (!error_.empty()) return std::unexpected(error_);
    if (ended_) return false;
    const auto fail = [&](std::string text) {
        error_ = std::move(text);
        return std::unexpected(error_);
    };
    const std::size_t size = data_.size();
    // Reads at most four bytes of seven bits each, stopping at the first without the high bit:
    // 0x83 0x60 gives 3 * 128 + 96 = 480.
    const auto read_vlq = [&](std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= size) return false;
            const std::uint8_t b = data_[pos_++];
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        // Four groups yield at most 28 bits, so this value cannot come from data and tells callers
        // apart an overlong quantity and a chunk that ran out.
        value = 0xFFFF'FFFF;  // a fifth continuation byte
        return false;
    };

    if (pos_ >= size) return fail("track ends without End of Track");
    std::uint32_t delta = 0;
    if (!read_vlq(delta)) {
        return fail(delta == 0xFFFF'FFFF ? "variable-length quantity longer than 4 bytes" : "track ends inside a delta time");
    }
    out.delta = delta;
    // Clears fields left by the previous event, such as text, when the caller reuses `out`.
    out.event = Event{};
    if (pos_ >= size) return fail("track ends before an event's status");
    std::uint8_t status = data_[pos_];
    // A byte below 0x80 is already the first data byte, so it is not consumed and the last channel
    // status is applied again.
    if (status < 0x80) {
        if (running_status_ == 0) return fail("data byte without a running status");
        status = running_status_;
    } else {
        ++pos_;
    }

    if (status < 0xF0) {
        running_status_ = status;
        const std::uint8_t high = status & 0xF0;
        // Program Change and channel pressure carry one data byte; the other channel messages
        // carry two.
        const int data_count = (high == 0xC0 || high == 0xD0) ? 1 : 2;
        if (size - pos_ < static_cast<std::size_t>(data_count)) return fail("track ends inside a channel message");
        const std::uint8_t d1 = data_[pos_];
        const std::uint8_t d2 = data_count == 2 ? data_[pos_ + 1] : 0;
        // A high bit here means that a status byte sits where data belongs, so the message is
        // incomplete.
        if (d1 > 0x7F || d2 > 0x7F) return fail("channel message data byte above 127");
        pos_ += static_cast<std::size_t>(data_count);
        Event& e = out.event;
        e.channel = status & 0x0F;
        e.data1 = d1;
        e.data2 = d2;
        switch (high) {
        case 0x80: e.kind = EventKind::NoteOff; break;
        // A Note On with velocity 0 is reported unchanged; treating it as a release is left to the
        // caller.
        case 0x90: e.kind = EventKind::NoteOn; break;
        case 0xC0: e.kind = EventKind::ProgramChange; break;
        default: e.kind = EventKind::OtherChannel; break;
        }
        return true;
    }

    // The format says system-exclusive and meta events cancel running status, so a conforming
    // file never has a data byte there; the status is kept anyway for writers that rely on it.
    if (status == 0xF0 || status == 0xF7) {
        std::uint32_t length = 0;
        if (!read_vlq(length)) return fail("system-exclusive length is malformed or cut off");
        // Comparing against the bytes left avoids adding an untested length to the position. The
        // payload is then skipped, not returned.
        if (length > size - pos_) return fail("system-exclusive data runs past the end of the track");
        pos_ += length;
        out.event.kind = EventKind::SysEx;
        return true;
    }
    if (status != 0xFF) {
        char text[48];
        std::snprintf(text, sizeof text, "status byte 0x%02X is not allowed in a file", status);
        return fail(text);
    }
    if (pos_ >= size) return fail("track ends inside a meta event");
    const std::uint8_t type = data_[pos_++];
    std::uint32_t length = 0;
    if (!read_vlq(length)) return fail("meta event length is malformed or cut off");
    if (length > size - pos_) return fail("meta event data runs past the end of the track");
    const std::uint8_t* data = data_.data() + pos_;
    // Moves past the payload before it is interpreted, so the next call starts at the following
    // event whatever the type.
    pos_ += length;
    Event& e = out.event;
    switch (type) {
    case 0x01:
    case 0x03:
        e.kind = type == 0x03 ? EventKind::TrackName : EventKind::Text;
        e.text = std::string_view(reinterpret_cast<const char*>(data), length);
        break;
    case 0x51:
        // The exact length is required before indexing, as `data` may have fewer bytes behind it
        // at the end of the chunk.
        if (length != 3) return fail("set tempo event does not hold 3 bytes");
        e.kind = EventKind::SetTempo;
        e.micros = (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
        break;
    case 0x58:
        if (length != 4) return fail("time signature event does not hold 4 bytes");
        e.kind = EventKind::TimeSignature;
        e.data1 = data[0];
        e.data2 = data[1];
        break;
    case 0x2F:
        if (length != 0) return fail("end of track event holds data");
        // Bytes after End of Track inside the chunk are padding some writers leave; they are not read.
        e.kind = EventKind::EndOfTrack;
        // End of Track is itself delivered with `true`, so its delta still counts towards the
        // track's length; the call after it returns `false`.
        ended_ = true;
        break;
    // An unknown type is no error: its length has been checked and its data passed, so reading can
    // go on.
    default: e.kind = EventKind::OtherMeta; break;
    }
    return true;
}

}  // namespace velmora::smf
