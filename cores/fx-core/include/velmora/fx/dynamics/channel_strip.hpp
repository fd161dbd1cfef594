#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "velmora/fx/dynamics/compressor.hpp"
#include "velmora/fx/filter/biquad.hpp"

namespace velmora::fx {

struct ChannelStrip;

struct ChannelStripSettings {
    std::uint32_t schema_version = 1;
    float low_shelf_gain = 0.0f;  // dB
    float middle_gain = 0.0f;     // dB
    float high_shelf_gain = 0.0f;  // dB
    CompressorSettings compressor{-18.0f, 4.0f, 10.0f, 120.0f, 6.0f, 0.0f, false};
    bool bypass = true;

    // Checks the settings and, when they pass, makes them the strip's new targets; the name of
    // the first bad field otherwise, with the strip left as it was.
    std::expected<void, std::string_view> validate(ChannelStrip& strip) const;

    friend bool operator==(const ChannelStripSettings&, const ChannelStripSettings&) = default;
};

// A smoothed f32 value.
struct Smoothed {
    float current = 0.0f;
    float target = 0.0f;
    float coefficient = 1.0f;
};

// A track's three-band equaliser and compressor with a faded bypass. Settings glide once per
// 16 frames; process_frame never allocates. The default settings are the neutral strip.
struct ChannelStrip {
    static constexpr std::uint64_t control_frames = 16;

    std::array<EqBand, 3> bands;  // low shelf 120 Hz, middle peak 1 kHz, high shelf 8 kHz
    Compressor compressor;
    std::array<Smoothed, 6> compressor_values;  // threshold, ratio, attack, release, knee, makeup
    std::uint64_t control_countdown = 0;
    float sample_rate = 48000.0f;
    std::array<Smoothed, 3> gains;
    Smoothed compressor_amount;
    Smoothed wet;
    ChannelStripSettings settings;
    bool idle = false;
    float control_decay = 0.0f;  // (1 − gain coefficient)^16, the glide over one control block

    static std::expected<ChannelStrip, std::string_view> create(float sample_rate, const ChannelStripSettings& settings);
    std::array<float, 2> process_frame(float in_left, float in_right);
    // Restarts at the stored settings: cleared filters and ballistics, glides at their targets.
    void update_eq();

private:
    void control_update();
    void design_compressor(const std::array<float, 6>& values);
};

}  // namespace velmora::fx
