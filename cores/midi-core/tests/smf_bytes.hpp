#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// Raw MIDI file bytes for fixtures, written out by hand so the expectation does not come from
// the writer under test.
namespace velmora::smf_fixture {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, std::initializer_list<int> values) {
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
}
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes chunk(std::string_view id, const Bytes& body) {
    Bytes out;
    append(out, id);
    const auto n = static_cast<std::uint32_t>(body.size());
    append(out, {static_cast<int>(n >> 24), static_cast<int>((n >> 16) & 0xFF), static_cast<int>((n >> 8) & 0xFF),
                 static_cast<int>(n & 0xFF)});
    append(out, body);
    return out;
}

inline Bytes header(int format, int tracks, int division) {
    return chunk("MThd", Bytes{0, static_cast<std::uint8_t>(format), 0, static_cast<std::uint8_t>(tracks),
                               static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division & 0xFF)});
}

inline Bytes file(int format, int division, std::initializer_list<Bytes> track_bodies) {
    Bytes out = header(format, static_cast<int>(track_bodies.size()), division);
    for (const Bytes& body : track_bodies) append(out, chunk("MTrk", body));
    return out;
}

// A track body: the events given, then End of Track after `end_delta` ticks.
inline Bytes body(std::initializer_list<int> events, std::initializer_list<int> end_delta = {0}) {
    Bytes out;
    append(out, events);
    append(out, end_delta);
    append(out, {0xFF, 0x2F, 0x00});
    return out;
}

}  // namespace velmora::smf_fixture
