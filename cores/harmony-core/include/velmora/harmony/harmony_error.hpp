#pragma once

#include <cstdint>
#include <string>

namespace velmora::harmony {

enum class HarmonyErrorCode : std::uint8_t {
    InvalidRoot,
    InvalidChordName,
    UnsupportedQuality,
    InvalidDegree,
    InvalidScale,
    InvalidPitch,
    InvalidMelodyTargets,
};

// The failure of a chord-symbol or harmony routine: the variant and the text it was given.
struct HarmonyError {
    HarmonyErrorCode code;
    std::string text;
};

// "invalid root: " + text, "unsupported chord quality: " + text, …
std::string message(const HarmonyError& error);

}  // namespace velmora::harmony
