/*
 * Fills a NoiseSource's random state from one 64-bit seed and steps it to produce white samples.
 * Seeding also clears the memory of whichever law the source holds, so the same seed restarts the
 * same sequence of draws. Checkpoint copying moves state between two sources built with the same
 * law.
 */
#include <bit>
#include <cmath>

#include "velmora/synth/noise/noise_spectrum.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::noise {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t xoshiro256pp(std::array<std::uint64_t, 4>& s) {
    const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

}  // namespace

void NoiseRng::seed(NoiseSource& source, std::uint64_t seed) {
    std::uint64_t state = seed;
    for (std::uint64_t& word : source.state) {
        word = splitmix64(state);
    }
    std::visit([](auto& law) { law.clear_memory(); }, source.law);
}

float NoiseRng::white(NoiseSource& source) {
    const std::uint64_t r = xoshiro256pp(source.state);
    // The top 24 bits fit a float exactly, so the result lies in [-1, 1): 0 gives -1, 8388608
    // gives 0.
    return static_cast<float>(r >> 40) * 0x1p-23f - 1.0f;
}

std::uint64_t NoiseRng::node_seed(std::uint32_t salt, float seed_value) {
    std::uint32_t value = 0;
    // Clamping comes before the cast because converting an out-of-range float is undefined. NaN
    // fails both tests and yields 0, while 3.7 truncates to 3.
    if (seed_value >= 4294967295.0f) {
        value = 0xffffffffU;
    } else if (seed_value > 0.0f) {
        value = static_cast<std::uint32_t>(seed_value);
    }
    return (static_cast<std::uint64_t>(salt) << 32) | value;
}

void NoiseSource::copy_checkpoint(NoiseSource& target, const NoiseSource& source) {
    if (target.law.index() != source.law.index()) {
        fatal("internal error: entered unreachable code: checkpoint construction law");
    }
    target.state = source.state;
    if (auto* physical = std::get_if<PhysicalNoiseSpectrum>(&target.law)) {
        // The assignment replaces the whole spectrum, so the target's own kernel choice is saved
        // first and put back.
        const NoiseKernel kept = physical->kernel_;
        *physical = std::get<PhysicalNoiseSpectrum>(source.law);
        physical->kernel_ = kept;
        return;
    }
    std::get<NoiseTilt>(target.law) = std::get<NoiseTilt>(source.law);
}

}  // namespace velmora::synth::noise
