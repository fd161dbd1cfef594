#include "velmora/fft/prepared_fft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora::fft {

namespace {

constexpr float two_pi = 6.2831855f;

[[noreturn]] void stop(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

std::uint32_t reverse_bits(std::uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

}  // namespace

PreparedFft::PreparedFft(std::uint64_t size) : size_(size) {
    if (size < 2 || !std::has_single_bit(size)) stop("FFT size must be a power of two >= 2");
    const int bits = std::countr_zero(size);
    if (bits > 32) stop("FFT size must fit the bit-reversal table");

    const std::uint64_t half = size / 2;
    cos_.reserve(size - 1);
    sin_.reserve(size - 1);
    const auto nf = static_cast<float>(size);
    for (std::uint64_t j = 0; j < half; ++j) {
        const float theta = static_cast<float>(j) * two_pi / nf;
        cos_.push_back(std::cos(theta));
        sin_.push_back(std::sin(theta));
    }
    // Stage blocks: the stage of half-span h reads index (n - 2h) + v, equal to base entry v·n/(2h).
    for (int k = 1; k < bits; ++k) {
        const std::uint64_t stride = std::uint64_t{1} << k;
        for (std::uint64_t j = 0; j < half; j += stride) {
            cos_.push_back(cos_[j]);
            sin_.push_back(sin_[j]);
        }
    }

    const std::uint64_t root_bits = std::uint64_t{1} << ((bits + 1) / 2);
    swaps_.reserve((size - root_bits) / 2);
    for (std::uint64_t i = 0; i < size; ++i) {
        const auto i32 = static_cast<std::uint32_t>(i);
        const std::uint32_t r = bits == 0 ? 0 : reverse_bits(i32) >> (32 - bits);
        if (i32 < r) swaps_.emplace_back(i32, r);
    }
}

bool PreparedFft::process(std::span<float> re, std::span<float> im, FftProgress& progress,
                          std::uint64_t budget) const {
    const std::uint64_t n = size_;
    if (re.size() != n || im.size() != n) stop("prepared FFT buffers must match the prepared size");
    float* const xr = re.data();
    float* const xi = im.data();

    // Bit-reversal swaps.
    const std::uint64_t swap_count = swaps_.size();
    std::uint64_t left = budget;
    if (progress.swap_index < swap_count) {
        const std::uint64_t todo = std::min(swap_count - progress.swap_index, left);
        const std::uint64_t end = progress.swap_index + todo;
        for (std::uint64_t s = progress.swap_index; s < end; ++s) {
            const auto [i, r] = swaps_[s];
            std::swap(xr[i], xr[r]);
            std::swap(xi[i], xi[r]);
        }
        progress.swap_index = end;
        left -= todo;
    }

    progress.half_span = std::max<std::uint64_t>(progress.half_span, 1);
    const std::uint64_t half = n / 2;
    const float* const cs = cos_.data();
    const float* const sn = sin_.data();
    while (left > 0 && progress.half_span < n) {
        const std::uint64_t h = progress.half_span;
        const std::uint64_t begin = progress.butterfly_index;
        const std::uint64_t end = begin + std::min(half - begin, left);
        left -= end - begin;
        // Butterfly p sits in group p / h at position v = p mod h; walking groups keeps the inner
        // loop contiguous in the data and in the stage's twiddles.
        const float* const sc = cs + (n - 2 * h);
        const float* const ss = sn + (n - 2 * h);
        std::uint64_t p = begin;
        while (p < end) {
            const std::uint64_t v0 = p & (h - 1);
            const std::uint64_t group_base = 2 * (p - v0);
            const std::uint64_t v1 = std::min(h, v0 + (end - p));
            float* const ar = xr + group_base;
            float* const ai = xi + group_base;
            float* const br = ar + h;
            float* const bi = ai + h;
            for (std::uint64_t v = v0; v < v1; ++v) {
                const float c = sc[v];
                const float s = ss[v];
                const float t_re = c * br[v] + s * bi[v];
                const float t_im = c * bi[v] - s * br[v];
                br[v] = ar[v] - t_re;
                bi[v] = ai[v] - t_im;
                ar[v] = ar[v] + t_re;
                ai[v] = ai[v] + t_im;
            }
            p += v1 - v0;
        }
        progress.butterfly_index = end;
        if (end == half) {
            progress.half_span = h * 2;
            progress.butterfly_index = 0;
        }
    }
    return progress.half_span == n;
}

}  // namespace velmora::fft
