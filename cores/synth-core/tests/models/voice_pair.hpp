#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::synth::test {

// One voice of a table: its settings at a rate, struck with a key and velocity.
template <class Settings>
struct VoiceCase {
    const char* name;
    Settings settings;
    float rate;
    std::uint8_t key;
    float velocity;
};

// Two copies of one voice played alike: `block` through its own render, `frames` through
// `Reference::render_by_frames`, the frame-by-frame law; their left outputs gathered for a
// comparison of bits (each render adds the same sample to both channels).
template <class Voice, class Reference>
struct VoicePair {
    Voice block;
    Voice frames;
    std::vector<float> a;
    std::vector<float> b;

    explicit VoicePair(const Voice& started) : block(started), frames(started) {}

    void run(std::size_t n) {
        std::vector<float> al(n, 0.0f), ar(n, 0.0f), bl(n, 0.0f), br(n, 0.0f);
        block.render(al.data(), ar.data(), n);
        Reference::render_by_frames(frames, bl.data(), br.data(), n);
        EXPECT_EQ(al, ar);
        EXPECT_EQ(bl, br);
        a.insert(a.end(), al.begin(), al.end());
        b.insert(b.end(), bl.begin(), bl.end());
    }
    // The same step on both copies.
    template <class Step>
    void both(Step&& step) {
        step(block);
        step(frames);
    }
    bool same_bits() const {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    }
    bool heard() const {
        for (float v : a) {
            if (v != 0.0f) return true;
        }
        return false;
    }
};

}  // namespace velmora::synth::test
