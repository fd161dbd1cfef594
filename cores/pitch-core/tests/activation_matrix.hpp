#pragma once

#include <cstddef>
#include <vector>

#include "velmora/pitch/key_activations.hpp"

namespace velmora::pitch::test {

// A frames x 88 matrix for building activations by hand.
struct Matrix {
    explicit Matrix(std::size_t frame_count, float fill = 0.0f)
        : frames(frame_count), values(frame_count * key_count, fill) {}
    float& operator()(std::size_t frame, std::size_t key) { return values[frame * key_count + key]; }
    float operator()(std::size_t frame, std::size_t key) const { return values[frame * key_count + key]; }
    // Sets frames [begin, end) of one key.
    void fill(std::size_t key, std::size_t begin, std::size_t end, float v) {
        for (std::size_t f = begin; f < end; ++f) (*this)(f, key) = v;
    }
    std::size_t frames;
    std::vector<float> values;
};

inline KeyActivations activations(const Matrix& note, const Matrix& onset) {
    return KeyActivations{note.values, onset.values};
}

}  // namespace velmora::pitch::test
