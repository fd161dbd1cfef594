/*
 * Plays one piano note by reading a stereo recording at a variable step, then low-passing it,
 * adjusting its stereo width and scaling it by velocity, envelope and zone gain. A voice must be
 * prepared with a valid bank before anything else, because the step calculation reads the bank. A
 * strike picks the zone and fixes the filter cutoff; rendering then advances until the recording,
 * envelope or fade ends.
 */
#include "velmora/synth/instruments/piano/sampled_voice.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/synth/generation/cubic_read.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

// Requires at least one zone, audio on both channels and a full-size map whose entries all index a
// real zone, so later lookups can use the map without a null sample.
bool PianoBank::valid() const noexcept {
    if (zones.empty() || zone_map.size() != map_size) return false;
    for (const PianoZone& z : zones) {
        if (!z.sample || z.sample->left.empty() || z.sample->right.empty()) return false;
    }
    return std::all_of(zone_map.begin(), zone_map.end(), [&](std::uint16_t i) { return i < zones.size(); });
}

namespace {

float release_time(float ms) noexcept { return std::isfinite(ms) ? std::clamp(ms, 2.0f, 30000.0f) : 250.0f; }

}  // namespace

void SampledVoice::prepare(float sample_rate, const PianoSettings& settings, const PianoBank* bank) noexcept {
    if (bank == nullptr || !bank->valid()) fatal("validated piano bank and streaming runtime");
    // The bank and rate must be stored before set_settings(), since compute_step() uses both.
    bank_ = bank;
    rate_ = sample_rate;
    set_settings(settings);
    stop();
}

// Release time and tuning reach a sounding note at once, but brightness waits for the next strike,
// where the cutoff is computed.
void SampledVoice::set_settings(const PianoSettings& settings) noexcept {
    settings_ = settings;
    envelope_.set_times({0.5f, 1.0f, 1.0f, release_time(settings_.release_ms)}, rate_);
    compute_step();
}

// The step is the number of recording frames advanced per output frame. A 44100 Hz sample played
// 12 keys above its root at 48000 Hz, with no other tuning, gives 0.91875 * 2 = 1.8375.
void SampledVoice::compute_step() noexcept {
    const PianoZone& z = bank_->zones[zone_];
    const double cents = static_cast<double>(std::clamp(detune_cents_, -1200.0f, 1200.0f)) +
                         (static_cast<double>(key_) - static_cast<double>(z.root_key)) * 100.0 +
                         static_cast<double>(settings_.tune_cents) + static_cast<double>(z.fine_tune_cents);
    const double c = std::isfinite(cents) ? std::clamp(cents, -9600.0, 9600.0) : 0.0;
    step_ = static_cast<double>(z.sample->sample_rate) / static_cast<double>(rate_) * std::exp2(c / 1200.0);
}

void SampledVoice::stop() noexcept {
    envelope_.stop();
    position_ = 0.0;
    lowpass_ = {};
    zone_ = 0;
    key_ = 60;
    detune_cents_ = 0.0f;
    compute_step();
}

void SampledVoice::strike(std::uint8_t key, float detune_cents, float velocity) noexcept {
    const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    energy_ = v * v;
    if (energy_ == 0.0f) {
        if (sounding()) envelope_.release();
        return;
    }
    key_ = std::min<std::uint8_t>(key, 127);
    detune_cents_ = std::isfinite(detune_cents) ? detune_cents : 0.0f;
    const auto step = static_cast<std::size_t>(std::lround(v * 127.0f));
    // The map holds 128 velocity steps per key. Key 60 at velocity 0.5 rounds 63.5 up to 64,
    // giving index 60 * 128 + 64 = 7744.
    const std::size_t index = key_ * 128u + step;
    if (index >= bank_->zone_map.size() || bank_->zone_map[index] >= bank_->zones.size())
        fatal("validated piano bank and streaming runtime");
    zone_ = bank_->zone_map[index];
    position_ = 0.0;
    lowpass_ = {};
    // Must follow the zone choice, because the step depends on that zone's root key, fine tuning
    // and sample rate.
    compute_step();
    // Harder strikes open the filter further. Velocity 0.5 with brightness 0.5 gives (0.07 + 0.72)
    // * 0.5 = 0.395, a cutoff of 8310 Hz.
    const float opening = std::clamp((0.28f * energy_ + 0.72f) * settings_.brightness, 0.0f, 1.0f);
    const double cutoff = 1200.0 + 18000.0 * static_cast<double>(opening);
    lowpass_coefficient_ =
        static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / static_cast<double>(rate_)));
    envelope_.start();
}

void SampledVoice::render(float* left, float* right, std::size_t frames, VoiceFade& fade) noexcept {
    const PianoZone& z = bank_->zones[zone_];
    const std::span<const float> l(z.sample->left), r(z.sample->right);
    const float width = settings_.width;
    // Key 64 sits in the centre, with lower keys leaning left and higher ones right. Zero width
    // removes both this pan and the side signal, leaving mono.
    const float pan = (static_cast<float>(key_) - 64.0f) / 64.0f * 0.28f * width;
    const float gain_left = std::sqrt(std::max(0.1f, 1.0f - pan)), gain_right = std::sqrt(std::max(0.1f, 1.0f + pan));
    for (std::size_t i = 0; i < frames && sounding(); ++i) {
        if (position_ >= static_cast<double>(l.size())) {
            // stop() resets zone_ and position_ while z, l and r still refer to the old zone, so
            // the loop must be left straight away.
            stop();
            return;
        }
        const float in_left = interpolate_table_cubic(l, position_);
        const float in_right = interpolate_table_cubic(r, position_);
        position_ += step_;
        lowpass_[0] += lowpass_coefficient_ * (in_left - lowpass_[0]);
        lowpass_[1] += lowpass_coefficient_ * (in_right - lowpass_[1]);
        const float mid = (lowpass_[0] + lowpass_[1]) * 0.5f;
        const float side = (lowpass_[0] - lowpass_[1]) * 0.5f * width;
        const float a = energy_ * std::clamp(envelope_.next(), 0.0f, 1.0f) * z.gain;
        float out_left = gain_left * a * (mid + side);
        float out_right = gain_right * a * (mid - side);
        // Once the fade reports its end, the voice stops and this frame is not mixed in.
        if (fade.fading && !fade.apply(out_left, out_right)) {
            stop();
            return;
        }
        // Output is added, not assigned, so whatever the buffers already hold is kept.
        left[i] += out_left;
        right[i] += out_right;
    }
}

}  // namespace velmora::synth
