#pragma once

#include <cstdint>
#include <string>

namespace velmora::pitch {

// One detected note, as every note model of this component reports it.
struct TranscribedNote {
    std::string source;          // which decoder made it: "basic-pitch", "piano-note"
    std::uint64_t start_ms = 0;  // from the beginning of the recording
    std::uint64_t end_ms = 0;
    float confidence = 0.0f;     // 0..1
    std::uint8_t pitch = 0;      // MIDI note, 21..108
    std::uint8_t velocity = 0;   // 0..127

    friend bool operator==(const TranscribedNote&, const TranscribedNote&) = default;
};

}  // namespace velmora::pitch
