#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::fx {

// One factor-of-two half-band stage: a 47-tap half-band low-pass whose even taps are 0 but the
// centre (0.5), so each output sums only the 24 odd taps.
struct HalfbandStage {
    std::array<float, 64> decimation{};
    std::array<float, 32> interpolation{};
    std::uint64_t interpolation_index = 0;  // 0..31
    std::uint64_t decimation_index = 0;     // 0..63

    using Taps = std::array<float, 24>;

    // Two outputs per input, (interpolated, delayed input), for min(in.size(), out.size() / 2)
    // inputs.
    void upsample(const Taps& c, std::span<const float> in, std::span<float> out);

    // One input into each of N stages: its two outputs.
    template <std::size_t N>
    static void upsample_one(const Taps& c, const std::array<HalfbandStage*, N>& s, const std::array<float, N>& x,
                             std::array<std::array<float, 2>, N>& out) {
        std::array<float, N> sum{};
        for (std::size_t i = 0; i < N; ++i) {
            s[i]->interpolation_index = (s[i]->interpolation_index + 1) & 31;
            s[i]->interpolation[s[i]->interpolation_index] = x[i];
            sum[i] = c[0] * x[i];
        }
        for (std::uint64_t k = 1; k < 24; ++k)
            for (std::size_t i = 0; i < N; ++i)
                sum[i] += c[k] * s[i]->interpolation[(s[i]->interpolation_index - k) & 31];
        for (std::size_t i = 0; i < N; ++i)
            out[i] = {2.0f * sum[i], s[i]->interpolation[(s[i]->interpolation_index - 11) & 31]};
    }

    // decimate() of N stages at once, at decimation write indexes a.
    template <std::size_t N>
    static std::array<float, N> decimate_at(const Taps& c, const std::array<const HalfbandStage*, N>& s,
                                            const std::array<std::uint64_t, N>& a) {
        std::array<float, N> y{};
        for (std::size_t i = 0; i < N; ++i) y[i] = 0.5f * s[i]->decimation[(a[i] - 23) & 63];
        for (std::uint64_t k = 0; k < 24; ++k)
            for (std::size_t i = 0; i < N; ++i) y[i] += c[k] * s[i]->decimation[(a[i] - 2 * k) & 63];
        return y;
    }

    // The decimated sample at the decimation write index; the caller writes the history and moves
    // the index.
    float decimate(const Taps& c) const;
};

// Four-times oversampling around a caller's shaping function: two half-band interpolations up,
// one half-band decimation and a 79-tap low-pass down. With the identity as shaper the path is
// linear-phase with a delay of exactly 42 base-rate samples. All signal arithmetic is f32; the
// sums run in tap order. Built on the control side (the one allocation is the FIR's taps); the
// step runs per sample and never allocates.
struct Oversampler {
    static constexpr std::uint64_t delay = 42;

    std::vector<float> fir;  // 79 taps
    std::array<float, 128> fir_history{};
    std::uint64_t fir_index = 0;  // 0..127
    HalfbandStage::Taps halfband{};
    HalfbandStage first;   // base rate to twice the rate
    HalfbandStage second;  // twice to four times the rate

    static Oversampler create();

    // x at four times the rate, in time order.
    std::array<float, 4> upsample(float x);
    // Four shaped samples back to one base-rate sample.
    float downsample(const std::array<float, 4>& w);

    template <typename Shape>
    float step(float x, Shape&& shape) {
        std::array<float, 1> y{x};
        step_channels<1>({this}, y, shape);
        return y[0];
    }

    // The four-times step of N channels at once, each with its own oversampler; x holds the
    // inputs and receives the outputs. Every sum runs in tap order per channel, so each channel
    // gets the bits it gets on its own; interleaving the channels overlaps their long add chains.
    template <std::size_t N, typename Shape>
    static void step_channels(const std::array<Oversampler*, N>& o, std::array<float, N>& x, Shape&& shape) {
        std::array<std::array<float, 4>, N> t{};
        upsample_channels<N>(o, x, t);
        for (auto& four : t)
            for (float& v : four) v = shape(v);
        downsample_channels<N>(o, t, x);
    }

    template <std::size_t N>
    static void upsample_channels(const std::array<Oversampler*, N>& o, const std::array<float, N>& x,
                                  std::array<std::array<float, 4>, N>& t);
    template <std::size_t N>
    static void downsample_channels(const std::array<Oversampler*, N>& o, const std::array<std::array<float, 4>, N>& w,
                                    std::array<float, N>& y);

    // Every history and index zero; the taps stay.
    void reset();

    // The histories a signal can reach: the FIR's, the first stage's interpolation and both of
    // the second stage's (the first stage never decimates).
    bool is_idle() const;
};

template <std::size_t N>
void Oversampler::upsample_channels(const std::array<Oversampler*, N>& o, const std::array<float, N>& x,
                                    std::array<std::array<float, 4>, N>& t) {
    std::array<HalfbandStage*, N> first_stages{}, second_stages{};
    for (std::size_t i = 0; i < N; ++i) {
        first_stages[i] = &o[i]->first;
        second_stages[i] = &o[i]->second;
    }
    const HalfbandStage::Taps& c = o[0]->halfband;
    std::array<std::array<float, 2>, N> u{}, pair{};
    HalfbandStage::upsample_one<N>(c, first_stages, x, u);
    for (std::size_t half = 0; half < 2; ++half) {
        std::array<float, N> in{};
        for (std::size_t i = 0; i < N; ++i) in[i] = u[i][half];
        HalfbandStage::upsample_one<N>(c, second_stages, in, pair);
        for (std::size_t i = 0; i < N; ++i) {
            t[i][2 * half] = pair[i][0];
            t[i][2 * half + 1] = pair[i][1];
        }
    }
}

template <std::size_t N>
void Oversampler::downsample_channels(const std::array<Oversampler*, N>& o,
                                      const std::array<std::array<float, 4>, N>& w, std::array<float, N>& y) {
    // The four shaped samples go in first: neither decimation reads the slots written after it.
    std::array<const HalfbandStage*, N> stages{};
    std::array<std::uint64_t, N> at_p{}, at_q{};
    for (std::size_t i = 0; i < N; ++i) {
        HalfbandStage& s = o[i]->second;
        const std::uint64_t a = s.decimation_index;
        for (std::uint64_t k = 0; k < 4; ++k) s.decimation[(a + 1 + k) & 63] = w[i][k];
        s.decimation_index = (a + 4) & 63;
        at_p[i] = (a + 1) & 63;
        at_q[i] = (a + 3) & 63;
        stages[i] = &s;
    }
    const HalfbandStage::Taps& c = o[0]->halfband;
    const std::array<float, N> p = HalfbandStage::decimate_at<N>(c, stages, at_p);
    const std::array<float, N> q = HalfbandStage::decimate_at<N>(c, stages, at_q);
    const std::vector<float>& h = o[0]->fir;
    for (std::size_t i = 0; i < N; ++i) {
        Oversampler& v = *o[i];
        v.fir_history[(v.fir_index + 1) & 127] = p[i];
        v.fir_history[(v.fir_index + 2) & 127] = q[i];
        v.fir_index = (v.fir_index + 2) & 127;
        y[i] = h[0] * v.fir_history[v.fir_index];
    }
    for (std::uint64_t k = 1; k < 79; ++k)
        for (std::size_t i = 0; i < N; ++i) y[i] += h[k] * o[i]->fir_history[(o[i]->fir_index - k) & 127];
}

}  // namespace velmora::fx
