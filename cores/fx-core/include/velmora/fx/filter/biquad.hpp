#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora::fx {

// A second-order section normalised by a0; the identity is (1, 0, 0, 0, 0).
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

// Direct-form-I history of two channels: per channel x[n-1], x[n-2], y[n-1], y[n-2].
struct FilterState {
    std::array<double, 8> values{};

    void clear() { values.fill(0.0); }
    // Histories below 1e-24 in magnitude become 0. Without it a decaying section can run on
    // subnormals or circle among the smallest ones for ever and never read as silent; the
    // output changes only below about -480 dB.
    void flush_tiny() {
        for (double& v : values)
            if (std::fabs(v) < 1e-24) v = 0.0;
    }
    // -0 counts as zero.
    bool is_zero() const;

    // One sample of one channel (0 left, 1 right). Audio thread; never allocates.
    double process(const BiquadCoefficients& c, std::size_t channel, double x) {
        double* h = values.data() + 4 * channel;
        const double y = c.b0 * x + c.b1 * h[0] + c.b2 * h[1] - c.a1 * h[2] - c.a2 * h[3];
        h[1] = h[0];
        h[0] = x;
        h[3] = h[2];
        h[2] = y;
        return y;
    }
};

// The audio-EQ cookbook designs. Non-finite frequency, rate or q (and gain, for the gain
// designs) give the identity; otherwise the frequency is clamped to
// [max(1e-6·fs, 1e-4), 0.499·fs], q to [1e-4, 1e4] and the gain to [-120, 120] dB.
struct Biquad {
    static BiquadCoefficients peaking(double frequency, double gain_db, double sample_rate, double q);
    static BiquadCoefficients low_shelf(double frequency, double gain_db, double sample_rate, double q);
    static BiquadCoefficients high_shelf(double frequency, double gain_db, double sample_rate, double q);
    static BiquadCoefficients lowpass(double frequency, double sample_rate, double q);
    static BiquadCoefficients highpass(double frequency, double sample_rate, double q);
};

// The second byte of an EQ-band node kind; any other value designs a peak.
enum class EqShape : std::uint8_t { Peak = 0, LowShelf = 1, HighShelf = 2, LowPass = 3, HighPass = 4 };

struct EqSettings {
    double frequency = 1000.0;  // Hz
    double gain_db = 0.0;       // ignored by LowPass and HighPass
    double q = 0.707;
    EqShape shape = EqShape::Peak;
};

// One designed stereo section with its state. Designs run on the control side and never
// allocate; process runs per frame on the audio thread.
struct EqBand {
    FilterState state;
    double sample_rate = 48000.0;  // fixed at creation, in [8000, 384000]
    BiquadCoefficients coefficients;
    double frequency = 1000.0;  // the clamped values last designed
    double gain_db = 0.0;
    double q = 0.707;
    EqShape shape = EqShape::Peak;

    static BiquadCoefficients design(double frequency, double gain_db, double q, EqShape shape, double sample_rate);

    // A non-finite rate counts as 48000, others are clamped to [8000, 384000]; frequency to
    // [20, 0.45·rate] (1000 when not finite), gain to ±24 dB (0), q to [0.1, 24] (0.707).
    static EqBand create(float sample_rate, const EqSettings& settings);

    // Designs again when a clamped value or the shape changed; the state is kept as it is.
    void update(const EqSettings& settings);

    std::array<double, 2> process(double left, double right) {
        return {state.process(coefficients, 0, left), state.process(coefficients, 1, right)};
    }
};

}  // namespace velmora::fx
