#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velmora/chord/candidates.hpp"
#include "velmora/chord/posterior.hpp"

namespace velmora::harmony {
struct TonalSpectralInput;
}

// Chord recognition from audio: the run from the front end to merged chord segments.
namespace velmora::chord {

inline constexpr const char* spectral_method = "chord-nnls-hmm-v3";
inline constexpr const char* hybrid_method = "chord-btc-170-hybrid-v1";

// One recognised chord, or a stretch without one, in time order.
struct ChordSegment {
    std::vector<ChordCandidate> alternatives;  // best first, never no chord
    std::string method;
    std::optional<std::string> degree;         // scale-degree label in the segment's key region
    float start = 0.0f;                        // seconds
    float end = 0.0f;
    float confidence = 0.0f;
    std::uint8_t root = 0;                     // 0 for no chord
    std::uint8_t bass = 12;                    // 12 = no bass
    ChordQuality quality = ChordQuality::NoChord;
};

struct ChordAnalysis {
    std::vector<ChordSegment> segments;
    std::vector<ChordCandidate> preview;
};

// Segments and preview of a recording; the front end's error unchanged. `posteriors` is the
// validated model output, empty for the spectral method.
std::expected<ChordAnalysis, fft::StftError> analyze(const harmony::TonalSpectralInput& input,
                                                     const ChordAnalysisSettings& settings,
                                                     std::span<const key::KeyRegion> regions,
                                                     std::span<const PosteriorFrame> posteriors);

// The chord's scale degree and quality suffix in the region's key ("57" for G7 in C major).
std::optional<std::string> degree_label(std::uint8_t root, ChordQuality quality, const key::KeyRegion& region);

// Steadies the bass over runs of the same chord, in place.
void stabilize_bass(std::vector<ChordSegment>& segments, float shortest);

}  // namespace velmora::chord
