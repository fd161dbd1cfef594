#pragma once

#include <cstdint>
#include <vector>

namespace velmora::fx {

// Keeps the pitch of playback that runs faster or slower: a two-tap delay-line shifter whose
// taps sweep a short ring of recent input at the pitch ratio, half a cycle apart, crossfaded
// with raised-cosine weights so that a tap's jump back to the other end of its sweep is silent.
// One instance per channel.
class PitchShifter {
public:
    // Control side; allocates the ring. A non-finite rate counts as 48000 Hz, any other is
    // clamped to 8000..384000 Hz.
    explicit PitchShifter(float sample_rate);

    // Audio thread, once per block; never allocates. Non-finite counts as 0, the rest is clamped
    // to -24..24. Changes under 0.001 semitone are ignored so a jittering control does not
    // retune every block.
    void set_semitones(float semitones) noexcept;

    // Audio thread, per sample; never allocates. Input and output are clamped to -1..1; a
    // non-finite input enters the ring as 0.
    float process(float input) noexcept;

    std::uint64_t window() const { return window_; }
    float sample_rate() const { return sample_rate_; }
    float semitones() const { return semitones_; }
    float ratio() const { return ratio_; }
    float step() const { return step_; }
    float phase() const { return phase_; }

private:
    float tap(float phase, std::uint64_t write_index) const noexcept;

    std::vector<float> ring_;     // 4 × window samples
    std::uint64_t window_;        // sweep length, samples
    std::uint64_t write_index_ = 0;
    float sample_rate_;
    float phase_ = 0.0f;          // 0..1
    float semitones_ = 0.0f;
    float ratio_ = 1.0f;
    float step_ = 0.0f;           // phase advance per sample
};

}  // namespace velmora::fx
