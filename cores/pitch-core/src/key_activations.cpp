/*
 * Holds note and onset activations as flat rows of one value per key, and guards the shape of
 * both. from_outputs() refuses unequal lengths or a partial row, while at() reads a single onset
 * value by frame and MIDI note.
 */
#include "velmora/pitch/key_activations.hpp"

#include <string>

namespace velmora::pitch {

std::optional<float> KeyActivations::at(std::size_t frame, int midi_note) const {
    if (midi_note < lowest_key_midi || midi_note >= lowest_key_midi + static_cast<int>(key_count)) {
        return std::nullopt;
    }
    const auto key = static_cast<std::size_t>(midi_note - lowest_key_midi);
    // frame * 88 + key < size, without overflow.
    if (key >= onset.size() || frame > (onset.size() - 1 - key) / key_count) return std::nullopt;
    return onset[frame * key_count + key];
}

std::expected<KeyActivations, PitchError> KeyActivations::from_outputs(std::vector<float> note,
                                                                       std::vector<float> onset) {
    if (note.size() != onset.size()) {
        return std::unexpected(PitchError::analysis_failed(
            "Basic Pitch note/onset activation lengths differ: " + std::to_string(note.size()) +
            " != " + std::to_string(onset.size())));
    }
    // Two empty vectors pass both tests and give an object without frames.
    if (note.size() % key_count != 0) {
        return std::unexpected(PitchError::analysis_failed(
            "Basic Pitch activations contain " + std::to_string(note.size()) +
            " values, which is not divisible by " + std::to_string(key_count) + " pitch bins"));
    }
    return KeyActivations{std::move(note), std::move(onset)};
}

}  // namespace velmora::pitch
