#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace velmora::synth::noise {

inline constexpr std::size_t max_noise_sections = 32;

// The raw colour request of a noise node, in node units (dB per octave and Hz).
struct NoiseSpectrumParams {
    float slope = -3.0103f;
    float range_start = 20.0f;
    float range_end = 20000.0f;
    float unity_frequency = 1000.0f;
    // Exact float comparison: a NaN field never compares equal.
    bool same_as(const NoiseSpectrumParams& o) const {
        return slope == o.slope && range_start == o.range_start && range_end == o.range_end &&
               unity_frequency == o.unity_frequency;
    }
};

// A request made safe for one sample rate: finite, clamped, lower <= upper.
struct NoiseSpectrumGeometry {
    float slope = 0.0f;
    float lower = 0.0f;
    float upper = 0.0f;
    float unity = 0.0f;

    static NoiseSpectrumGeometry resolve(const NoiseSpectrumParams& request, double sample_rate);
    friend bool operator==(const NoiseSpectrumGeometry&, const NoiseSpectrumGeometry&) = default;
};

// Per-pole values of the minimum-phase factor, kept so that a slope or unity change skips them.
struct NoisePoleCache {
    double t = 0.0;
    double h = 0.0;
    double q = 0.0;
    double l = 0.0;
};

// One second-order section; s1 and s2 are its memory, the rest its coefficients.
struct PhysicalNoiseSection {
    double a1 = 0.0;
    double a2 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
};

using NoisePoleTable = std::array<double, max_noise_sections>;
using NoisePoleCacheTable = std::array<NoisePoleCache, max_noise_sections>;
using PhysicalNoiseSections = std::array<PhysicalNoiseSection, max_noise_sections>;

// What a coefficient kernel computes from: poles in Hz, zero ratio g, unity term
// sin^2(pi * unity / rate), and whether the pole side must be computed and cached again.
struct NoiseRetuneJob {
    const NoisePoleTable* poles = nullptr;
    double sample_rate = 48000.0;
    double zero_ratio = 1.0;
    double unity_term = 0.0;
    std::uint64_t section_count = 1;
    bool poles_rebuilt = true;
};

enum class NoiseKernel : std::uint8_t { Scalar, Lanes4, Lanes8 };

// The coefficient kernels of the physical law. All three compute the same expressions in the
// same order, so they give the same bits; the wide ones finish a partial group with `retune`.
struct NoiseRetuner {
    static void retune(const NoiseRetuneJob& job, NoisePoleCacheTable& cache, PhysicalNoiseSections& sections,
                       std::size_t start);
    static void retune_all(const NoiseRetuneJob& job, NoisePoleCacheTable& cache, PhysicalNoiseSections& sections);
    // Callable only where the processor has AVX / AVX-512F.
    static void retune_avx(const NoiseRetuneJob& job, NoisePoleCacheTable& cache, PhysicalNoiseSections& sections);
    static void retune_avx512(const NoiseRetuneJob& job, NoisePoleCacheTable& cache,
                              PhysicalNoiseSections& sections);

    // The kernel for a section count under the active kernel tier.
    static NoiseKernel choose(std::size_t section_count);
    static void run(NoiseKernel kernel, const NoiseRetuneJob& job, NoisePoleCacheTable& cache,
                    PhysicalNoiseSections& sections);
};

// First-order shelving cascade on bilinear-prewarped frequencies.
class NoiseTilt {
public:
    struct Section {
        double b0 = 0.0;
        double b1 = 0.0;
        double a1 = 0.0;
        double state = 0.0;
    };

    NoiseTilt(float sample_rate, std::uint8_t section_count, const NoiseSpectrumParams& request);

    void retune(const NoiseSpectrumParams& request);
    float process(float x);
    void clear_memory();

    double sample_rate() const { return sample_rate_; }
    std::size_t section_count() const { return count_; }
    const NoiseSpectrumGeometry& geometry() const { return geometry_; }
    const NoisePoleTable& poles() const { return poles_; }
    const std::array<Section, max_noise_sections>& sections() const { return sections_; }

private:
    friend struct NoiseSource;
    friend struct NoiseLawTestAccess;
    void rebuild_poles();
    void compute_sections();

    std::array<Section, max_noise_sections> sections_{};
    NoiseSpectrumGeometry geometry_;
    NoiseSpectrumParams last_request_;
    double sample_rate_ = 48000.0;
    std::size_t count_ = 1;
    NoisePoleTable poles_{};
    double log_step_ = 0.0;
};

// Second-order cascade whose power response follows first-order analogue factors in Hz.
class PhysicalNoiseSpectrum {
public:
    PhysicalNoiseSpectrum(float sample_rate, std::uint8_t section_count, const NoiseSpectrumParams& request);

    void retune(const NoiseSpectrumParams& request);
    float process(float x);
    void clear_memory();

    NoiseKernel kernel() const { return kernel_; }
    double sample_rate() const { return sample_rate_; }
    std::size_t section_count() const { return count_; }
    const NoiseSpectrumGeometry& geometry() const { return geometry_; }
    const NoisePoleTable& poles() const { return poles_; }
    const PhysicalNoiseSections& sections() const { return sections_; }

private:
    friend struct NoiseSource;
    friend struct NoiseLawTestAccess;
    void rebuild_poles();
    void compute_sections(bool poles_rebuilt);

    NoiseKernel kernel_ = NoiseKernel::Scalar;
    double sample_rate_ = 48000.0;
    std::size_t count_ = 1;
    NoiseSpectrumGeometry geometry_;
    NoiseSpectrumParams last_request_;
    NoisePoleTable poles_{};
    double log_step_ = 0.0;
    NoisePoleCacheTable cache_{};
    PhysicalNoiseSections sections_{};
};

using NoiseSpectrumLaw = std::variant<NoiseTilt, PhysicalNoiseSpectrum>;

// Builds the chosen law once and forwards retuning to it.
struct NoiseColoring {
    static NoiseSpectrumLaw create(float sample_rate, std::uint8_t section_count, const NoiseSpectrumParams& request,
                                   bool physical);
    static void retune(NoiseSpectrumLaw& law, const NoiseSpectrumParams& request);
    static float process(NoiseSpectrumLaw& law, float x);
};

// A white generator (xoshiro256++ words) and the law that colours it.
struct NoiseSource {
    std::array<std::uint64_t, 4> state{};
    NoiseSpectrumLaw law;

    // Copies everything but the kernel choice; twins of different laws stop the program.
    static void copy_checkpoint(NoiseSource& target, const NoiseSource& source);
};

struct NoiseRng {
    // SplitMix64 fills the four words; the law's filter memory is cleared, its coefficients stay.
    static void seed(NoiseSource& source, std::uint64_t seed);
    // The next xoshiro256++ output mapped to -1 .. 1 - 2^-23 in steps of 2^-23.
    static float white(NoiseSource& source);
    // The seed a noise node uses: salt in the high word, the saturated seed parameter below.
    static std::uint64_t node_seed(std::uint32_t salt, float seed_value);
};

}  // namespace velmora::synth::noise
