#pragma once

#include <expected>
#include <string_view>

namespace velmora::fx {

// The channel strip's compressor settings; validate() applies the strip's strict ranges.
struct CompressorSettings {
    float threshold = 0.0f;  // dB
    float ratio = 1.0f;
    float attack = 10.0f;    // ms
    float release = 100.0f;  // ms
    float knee = 0.0f;       // dB
    float makeup = 0.0f;     // dB
    bool enabled = false;    // the channel strip's switch; the gain stage ignores it

    // A copy of the settings, or the name of the first field (in declaration order) that is out
    // of range or not finite, e.g. "compressor ratio".
    std::expected<CompressorSettings, std::string_view> validate() const;

    friend bool operator==(const CompressorSettings&, const CompressorSettings&) = default;
};

}  // namespace velmora::fx
