#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora {
class CancelFlag;
}

namespace velmora::tempo {

// Settings of the tempo and beat library; the defaults are the library's own.
struct TempoLibrarySettings {
    std::uint32_t window_frames = 1024;  // onset analysis window
    std::uint32_t hop_frames = 512;      // frames between two analysis steps
    float onset_threshold = 0.3f;
    float silence_db = -90.0f;
    bool report_candidates = false;  // also report the tracker's tempo readings as candidates
    const CancelFlag* cancel = nullptr;  // polled every 64 hops; once set the run stops and fails
};

struct LibraryCandidate {
    float bpm = 0.0f;
    float confidence = 0.0f;
    bool selected = false;
};

// What the library answers for one recording.
struct LibraryTempo {
    float bpm = 0.0f;
    float confidence = 0.0f;
    std::vector<float> beat_times;  // seconds
    float grid_confidence = 0.0f;
    std::vector<LibraryCandidate> candidates;
};

// A tempo and beat library; injectable so the checks on top of it can be tested alone.
class TempoLibrary {
public:
    virtual ~TempoLibrary() = default;
    // Fails with a displayable text.
    virtual std::expected<LibraryTempo, std::string> analyze(std::span<const float> mono, std::uint32_t sample_rate,
                                                             const TempoLibrarySettings& settings) const = 0;
};

// The library backed by aubio's tempo tracker; each call builds its own tracker. aubio plans
// its FFTs under its own lock, which does not cover FFTW plans made elsewhere in the process.
const TempoLibrary& aubio_tempo_library();

}  // namespace velmora::tempo
