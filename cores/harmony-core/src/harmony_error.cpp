/*
 * Builds the readable message for a HarmonyError by putting a fixed prefix for its code before the
 * stored text: InvalidRoot with "H7" gives "invalid root: H7".
 */
#include "velmora/harmony/harmony_error.hpp"

namespace velmora::harmony {

std::string message(const HarmonyError& error) {
    // Stays empty for a value outside the enum, so the text alone is returned.
    const char* prefix = "";
    switch (error.code) {
    case HarmonyErrorCode::InvalidRoot: prefix = "invalid root: "; break;
    case HarmonyErrorCode::InvalidChordName: prefix = "invalid chord name: "; break;
    case HarmonyErrorCode::UnsupportedQuality: prefix = "unsupported chord quality: "; break;
    case HarmonyErrorCode::InvalidDegree: prefix = "invalid degree: "; break;
    case HarmonyErrorCode::InvalidScale: prefix = "invalid scale: "; break;
    case HarmonyErrorCode::InvalidPitch: prefix = "invalid pitch: "; break;
    case HarmonyErrorCode::InvalidMelodyTargets: prefix = "invalid melody targets: "; break;
    }
    return prefix + error.text;
}

}  // namespace velmora::harmony
