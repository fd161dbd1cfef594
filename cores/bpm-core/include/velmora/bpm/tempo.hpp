#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmora/bpm/tempo_library.hpp"
#include "velmora/bpm/tempo_types.hpp"

namespace velmora::tempo {

enum class TempoErrorCode : std::uint8_t {
    EmptyAudio,
    LibraryFailed,  // detail: the library's own text
    Cancelled,
};

struct TempoError {
    TempoErrorCode code;
    std::string detail;
};

std::string message(const TempoError& error);

// Tempo and beat grid of a mono recording, checked for half and double tempo errors.
// Runs on the calling thread; a set `cancel` stops the library's run with Cancelled.
std::expected<TempoAnalysis, TempoError> analyze(std::span<const float> mono, std::uint32_t sample_rate,
                                                 TempoRange range, const CancelFlag* cancel = nullptr);
std::expected<TempoAnalysis, TempoError> analyze(std::span<const float> mono, std::uint32_t sample_rate,
                                                 TempoRange range, const TempoLibrary& library,
                                                 const CancelFlag* cancel = nullptr);

std::vector<TempoCandidate> library_candidates(std::span<const LibraryCandidate> candidates);
std::vector<BeatMark> library_beats(std::span<const float> beat_times, float grid_confidence);

// A candidate from the median interval between envelope peaks of the raw signal.
void onset_interval_candidate(std::vector<TempoCandidate>& candidates, std::span<const float> mono,
                              std::uint32_t sample_rate);
// Intervals in seconds between consecutive peak offsets (in samples) longer than 0.05 s.
std::vector<float> long_intervals(std::span<const std::uint64_t> peak_offsets, std::uint32_t sample_rate);

void metrical_alternatives(std::vector<TempoCandidate>& candidates, float bpm, float confidence, TempoRange range);

struct OnsetCorrection {
    float bpm = 0.0f;
    float confidence = 0.0f;
    bool corrected = false;
};
OnsetCorrection onset_correction(float bpm, float confidence, std::span<const TempoCandidate> candidates,
                                 TempoRange range);

void mark_selected_correction(std::vector<TempoCandidate>& candidates, float bpm, float confidence);

}  // namespace velmora::tempo
