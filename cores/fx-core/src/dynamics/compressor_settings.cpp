/*
 * Accepts or rejects compressor settings against fixed inclusive ranges, without altering them.
 */
#include "velmora/fx/dynamics/compressor_settings.hpp"

namespace velmora::fx {

namespace {

// Inclusive; NaN compares false and the finite bounds reject infinities.
bool within(float x, float lo, float hi) { return x >= lo && x <= hi; }

}  // namespace

// Stops at the first field out of range and names it; success returns a copy. These ranges lie
// inside the limits Compressor clamps to, so accepted settings pass through that clamp unchanged.
std::expected<CompressorSettings, std::string_view> CompressorSettings::validate() const {
    if (!within(threshold, -60.0f, 0.0f)) return std::unexpected("compressor threshold");
    if (!within(ratio, 1.0f, 20.0f)) return std::unexpected("compressor ratio");
    if (!within(attack, 0.1f, 200.0f)) return std::unexpected("compressor attack");
    if (!within(release, 1.0f, 2000.0f)) return std::unexpected("compressor release");
    if (!within(knee, 0.0f, 24.0f)) return std::unexpected("compressor knee");
    if (!within(makeup, -12.0f, 12.0f)) return std::unexpected("compressor makeup gain");
    return *this;
}

}  // namespace velmora::fx
