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
    // Onset analysis window and the frames between two analysis steps. Both 0 (the default)
    // scales the library's own 1024 and 512 frames at 44,100 Hz to the sample rate: its beat
    // tracker counts its preferred and longest periods in steps, so the same frame counts at
    // half the rate look for beats twice as long.
    std::uint32_t window_frames = 0;
    std::uint32_t hop_frames = 0;
    float onset_threshold = 0.3f;
    float silence_db = -90.0f;
    bool report_candidates = false;  // also report the tracker's tempo readings as candidates
    const CancelFlag* cancel = nullptr;  // polled every 64 hops; once set the run stops and fails
};

struct AnalysisFrames {
    std::uint32_t window = 0;
    std::uint32_t hop = 0;
};
// The window and hop the library runs with at `sample_rate`: the settings' own when either is
// set, else 512 frames at 44,100 Hz scaled to the rate and rounded to a power of two (at least
// 16), and a window of twice the hop.
AnalysisFrames analysis_frames(const TempoLibrarySettings& settings, std::uint32_t sample_rate);

struct LibraryCandidate {
    float bpm = 0.0f;
    float confidence = 0.0f;
    bool selected = false;
};

// What the library answers for one recording.
struct LibraryTempo {
    float bpm = 0.0f;
    float confidence = 0.0f;  // of the stretch of the recording the tempo was read from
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
