#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velmora/bpm/tempo_types.hpp"

namespace velmora::beat_grid {

using tempo::BeatGrid;
using tempo::BeatMark;

// Beats at 0, 60/bpm, 2 × 60/bpm ... up to the end of the recording.
std::vector<BeatMark> uniform(std::uint64_t sample_count, std::uint32_t sample_rate, float bpm, float confidence);

// The cleaned grid: near duplicates dropped, and a uniform grid wherever the beats cannot
// be trusted. Never fails.
BeatGrid build(std::span<const BeatMark> beats, std::uint64_t sample_count, std::uint32_t sample_rate, float bpm,
               float confidence, bool corrected);

// 0..1: how closely consecutive beats keep the period.
float regularity(std::span<const BeatMark> beats, float period);

// Differences of consecutive beat times that are positive and finite.
std::vector<float> positive_intervals(std::span<const BeatMark> beats);

}  // namespace velmora::beat_grid
