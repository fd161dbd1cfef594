/*
 * Rates how well a 12-bin pitch-class profile fits each major and minor key and picks the best
 * one. Every score adds a weighted sum over the scale notes, which grows with the level of the
 * profile, to a cosine similarity, which depends on its shape alone. The ranking runs through all
 * 24 keys and turns the lead of the winner over the runner-up into a confidence.
 */
#include "velmora/tonality/key_estimate.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::key {

namespace {

constexpr float empty_level = 1.1920929e-7f;  // 2^-23

// Krumhansl–Kessler probe-tone profiles, index = semitones above the tonic.
constexpr std::array<float, 12> major_profile{6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f,
                                              2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f};
constexpr std::array<float, 12> minor_profile{6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f,
                                              2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f};

struct TemplateRow {
    std::uint64_t offset;
    float weight;
};
// Offsets are semitones above the tonic and cover the seven scale notes. Tonic, third and fifth
// carry nearly all the weight, so the third (4 here, 3 in minor) is what mainly separates the two
// modes.
constexpr std::array<TemplateRow, 7> major_template{
    {{0, 1.0f}, {2, 0.20f}, {4, 0.90f}, {5, 0.18f}, {7, 0.95f}, {9, 0.16f}, {11, 0.14f}}};
constexpr std::array<TemplateRow, 7> minor_template{
    {{0, 1.0f}, {2, 0.18f}, {3, 0.90f}, {5, 0.18f}, {7, 0.95f}, {8, 0.14f}, {10, 0.16f}}};

}  // namespace

KeyEstimate KeyEstimate::none(std::string source) { return KeyEstimate{std::move(source), 0.0f, KeyMode::None, 0}; }

float KeyProfile::score(std::span<const float, 12> p, std::uint64_t tonic, KeyMode mode) {
    if (mode != KeyMode::Major && mode != KeyMode::Minor) return 0.0f;
    const std::uint64_t t = tonic % 12;
    const auto& rows = mode == KeyMode::Major ? major_template : minor_template;
    const auto& profile = mode == KeyMode::Major ? major_profile : minor_profile;

    float weighted = 0.0f;
    for (const TemplateRow& row : rows) weighted += row.weight * p[(t + row.offset) % 12];
    const float template_term = 0.65f * weighted;

    std::array<float, 12> rotated{};
    // Moves the tonic's value to bin t: for t = 2, profile[0] lands in bin 2 and profile[11] wraps
    // round to bin 1.
    for (std::uint64_t i = 0; i < 12; ++i) rotated[(t + i) % 12] = profile[i];
    float a = 0.0f, b = 0.0f, dot = 0.0f;
    for (std::size_t i = 0; i < 12; ++i) a += rotated[i] * rotated[i];
    for (std::size_t i = 0; i < 12; ++i) b += p[i] * p[i];
    float cosine_term = 0.0f;
    // An all-zero profile has no direction, so the cosine is left at 0 instead of dividing by
    // zero.
    if (a > empty_level && b > empty_level) {
        for (std::size_t i = 0; i < 12; ++i) dot += rotated[i] * p[i];
        cosine_term = 0.35f * dot / (std::sqrt(a) * std::sqrt(b));
    }
    return template_term + cosine_term;
}

KeyEstimate KeyRanking::best_two(std::span<const float, 12> profile, std::string source) {
    float best = 0.0f, second = 0.0f;
    std::uint8_t tonic = 0;
    KeyMode mode = KeyMode::None;
    for (std::uint8_t t = 0; t < 12; ++t) {
        for (const KeyMode m : {KeyMode::Major, KeyMode::Minor}) {
            const float s = KeyProfile::score(profile, t, m);
            // The displaced best becomes the runner-up. An equal score fails this test and lands
            // in `second`, so a tie gives confidence 0.
            if (s > best) {
                second = best;
                best = s;
                tonic = t;
                mode = m;
            } else if (s > second) {
                second = s;
            }
        }
    }
    if (!(best > empty_level)) return KeyEstimate{std::move(source), 0.0f, KeyMode::None, 0};
    // For example, a best score of 0.8 and a second of 0.6 give 0.2 / 0.8 = 0.25.
    const float confidence = std::min(std::max(best - second, 0.0f) / best, 1.0f);
    return KeyEstimate{std::move(source), confidence, mode, tonic};
}

}  // namespace velmora::key
