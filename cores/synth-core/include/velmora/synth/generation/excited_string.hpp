#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::synth {

// A delay-line string: a filtered noise burst circulates through a lowpass, a DC blocker and a
// first-order allpass, scaled by a feedback gain chosen so that the loop sounds at the requested
// pitch and decays by 60 dB in the decay time. All arithmetic is binary32. Only the constructor
// allocates.
class ExcitedString {
public:
    static constexpr std::uint32_t default_seed = 795749149u;

    // A non-finite rate plays at 48000 Hz, the rate is clamped to 8000..384000 and the lowest
    // frequency (non-finite: 20 Hz) to 5..rate/8; a seed of 0 takes the default seed.
    ExcitedString(float sample_rate, float lowest_frequency, std::uint32_t seed);

    // Derives delay, DC blocker, allpass coefficient and feedback from rate, frequency, decay time
    // and damping. Owners call it after changing the decay time or the damping.
    void retune() noexcept;
    // Adds a fresh burst on top of what the line holds. Non-finite inputs play 220 Hz, amplitude 1,
    // brightness 0.8, position 0.2; the last three are clamped to 0..1.
    void excite(float frequency, float amplitude, float brightness, float position) noexcept;
    float render_sample() noexcept;
    // Silence: zero lines, index, filter states and energy, and the generator back at its seed.
    void reset() noexcept;
    // A new noise seed (0 takes the default seed); the generator restarts from it.
    void reseed(std::uint32_t seed) noexcept {
        seed_ = seed == 0 ? default_seed : seed;
        noise_state_ = seed_;
    }

    // Owners keep the decay time within 0.05..20 s and call retune afterwards.
    void set_decay_time(float seconds) noexcept { decay_time_ = seconds; }
    void set_damping(float damping) noexcept { damping_ = damping; }

    std::size_t line_length() const noexcept { return line_.size(); }
    float sample_rate() const noexcept { return sample_rate_; }
    float lowest_frequency() const noexcept { return lowest_frequency_; }
    float frequency() const noexcept { return frequency_; }
    float delay() const noexcept { return delay_; }
    float decay_time() const noexcept { return decay_time_; }
    float damping() const noexcept { return damping_; }
    float dc_pole() const noexcept { return dc_pole_; }
    float allpass_coefficient() const noexcept { return allpass_coefficient_; }
    float feedback() const noexcept { return feedback_; }
    float energy() const noexcept { return energy_; }
    std::uint32_t noise_state() const noexcept { return noise_state_; }
    std::uint32_t seed() const noexcept { return seed_; }
    std::span<const float> line() const noexcept { return line_; }

private:
    std::vector<float> line_;
    std::vector<float> scratch_;
    std::size_t write_index_ = 0;
    float sample_rate_ = 48000.0f;
    float lowest_frequency_ = 20.0f;
    float delay_ = 2.0f;
    float frequency_ = 220.0f;
    float decay_time_ = 2.5f;
    float damping_ = 0.21f;
    float lowpass_ = 0.0f;
    float dc_pole_ = 0.0f;
    float dc_gain_ = 1.0f;
    float dc_previous_input_ = 0.0f;
    float dc_previous_output_ = 0.0f;
    float allpass_coefficient_ = 0.0f;
    float allpass_previous_input_ = 0.0f;
    float allpass_previous_output_ = 0.0f;
    float feedback_ = 0.0f;
    float energy_coefficient_ = 0.0f;
    float energy_ = 0.0f;
    std::uint32_t noise_state_ = default_seed;
    std::uint32_t seed_ = default_seed;
};

}  // namespace velmora::synth
