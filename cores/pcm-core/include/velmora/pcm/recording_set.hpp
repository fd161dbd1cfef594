#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velmora/pcm/audio_buffer.hpp"

namespace velmora::pcm {

// A recording with its waveform overview (one peak per column, at most 1400 columns). Both are
// shared read-only: copying a clip copies two references, never samples.
class AudioClip {
public:
    const std::shared_ptr<const AudioBuffer>& audio() const { return audio_; }
    std::span<const float> overview() const { return *overview_; }
    // (sample rate in Hz, frames / rate in seconds); an odd stereo count drops the incomplete frame.
    std::pair<std::uint32_t, double> duration_seconds() const;

private:
    friend struct WaveformOverview;
    AudioClip(std::shared_ptr<const AudioBuffer> audio, std::shared_ptr<const std::vector<float>> overview)
        : audio_(std::move(audio)), overview_(std::move(overview)) {}
    std::shared_ptr<const AudioBuffer> audio_;
    std::shared_ptr<const std::vector<float>> overview_;
};

struct WaveformOverview {
    static constexpr std::uint64_t columns = 1400;
    // Takes the interleaved buffer over and builds its min(1400, max(frames, 1)) peak columns.
    static AudioClip from_audio(AudioBuffer audio);

    // Rewrites the samples in place through `rewrite` (a column's samples at a time, in any
    // order: a rewrite of each sample on its own), then `from_audio`. A long buffer is cut into
    // runs of whole columns on up to `threads` threads, the calling one among them; the samples
    // and the columns are those of one thread.
    using Rewrite = void (*)(void* context, std::span<float> samples);
    static AudioClip from_audio(AudioBuffer audio, std::size_t threads, Rewrite rewrite, void* context);
};

// Up to three recordings; the slot index is the recording kind of the bundle's asset table.
struct RecordingSet {
    std::optional<AudioClip> original;   // kind 0
    std::optional<AudioClip> keyboard;   // kind 1
    std::optional<AudioClip> backing;    // kind 2

    // The clip of kind 0, 1 or 2 when its slot is filled; nothing for any other kind.
    const AudioClip* clip(std::uint8_t kind) const;
    // The original if present, else the keyboard stem; the backing is never primary.
    const AudioClip* primary_clip() const;
};

}  // namespace velmora::pcm
