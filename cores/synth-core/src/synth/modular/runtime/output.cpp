/*
 * Reduces one, two or four sub-samples per channel to one stereo output sample, applying gain and
 * fade. OutputStage holds one of two forms: StereoReturn filters in float through its own
 * histories, while GraphReturn filters in double with taps from a shared plan and can delay the
 * gain. In both, linked means the channels have been bit-identical so far, so the left filter
 * alone runs and serves both sides. The first difference copies the left history to the right, and
 * both then run until a reset or a copied state links them again.
 */
#include "velmora/synth/modular/runtime/output.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "velmora/dsp/bessel.hpp"
#include "velmora/fx/filter/fir_design.hpp"
#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/modular/nodes/node_resources.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace pr = phase_reconstruction;

namespace {

// The ring has 128 positions, each written twice 128 apart, so a window of up to 128 samples can
// be read without wrapping.
constexpr std::uint64_t ring_mask = 127;

// Bit-for-bit equality of the first n lanes: −0 differs from +0, equal NaNs match.
template <typename T>
bool same_lanes(const std::array<T, 4>& a, const std::array<T, 4>& b, std::uint64_t n) noexcept {
    for (std::uint64_t k = 0; k < n; ++k)
        if (std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(a[k]) !=
            std::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(b[k]))
            return false;
    return true;
}

// Σ t[i]·x[i] in eight interleaved partial sums folded in one fixed order: the add chains
// overlap, and lane j of the eight-wide vector is exactly partial sum j on every processor.
float dot(const float* t, const float* x, std::size_t n) noexcept {
    typedef float Four __attribute__((vector_size(16)));
    Four low{}, high{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Four a0, a1, b0, b1;
        // The copies make unaligned reads valid; the history window can start at any ring
        // position.
        std::memcpy(&a0, t + i, sizeof a0);
        std::memcpy(&a1, t + i + 4, sizeof a1);
        std::memcpy(&b0, x + i, sizeof b0);
        std::memcpy(&b1, x + i + 4, sizeof b1);
        low += a0 * b0;
        high += a1 * b1;
    }
    std::array<float, 8> acc{};
    std::memcpy(acc.data(), &low, sizeof low);
    std::memcpy(acc.data() + 4, &high, sizeof high);
    // The loop above stops at a multiple of 8, so the remainder continues the same lane order:
    // with n = 11, products 8, 9 and 10 go to sums 0, 1 and 2.
    for (; i < n; ++i) acc[i & 7] += t[i] * x[i];
    // Float addition is not associative, so another folding order would change the low bits of the
    // output.
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// The 2:1 lowpass over two new samples.
float lowpass_pair(StereoHistory& h, float first, float second) noexcept {
    const std::uint64_t a = (h.cursor + 1) & ring_mask, b = (h.cursor + 2) & ring_mask;
    h.ring[a] = h.ring[a + 128] = first;
    h.ring[b] = h.ring[b + 128] = second;
    h.cursor = b;
    // The window ends at the newest sample's second copy and starts tap count − 1 before it.
    const std::size_t n = h.taps.size();
    // With b = 5 and 32 taps the window covers positions 102 to 133, and 133 is the second copy of
    // position 5. The taps are stored reversed to match this oldest-first order.
    return dot(h.taps.data(), h.ring.data() + (b + 128 + 1 - n), n);
}

// The half-band stage over two new samples.
float halfband_pair(StereoHistory& h, float first, float second) noexcept {
    fx::HalfbandStage& s = h.halfband;
    s.decimation[(s.decimation_index + 1) & 63] = first;
    s.decimation[(s.decimation_index + 2) & 63] = second;
    s.decimation_index = (s.decimation_index + 2) & 63;
    return s.decimate(h.halfband_taps);
}

const pr::OutputDecimatorTaps& taps_of(const ReturnChannel& c) noexcept { return c.filters->return_plan->taps; }

// Gain is applied to the sub-samples before the filter and fade after it, so a gain change is
// smoothed by the filter and a fade acts at once.
std::array<float, 2> process_graph(GraphReturn& g, const std::array<float, 4>& left, const std::array<float, 4>& right,
                                   float gain, float fade) noexcept {
    if (g.lane_count > 4) fatal("output lane count within four sub-samples");
    std::array<double, 4> l{}, r{};
    const std::uint64_t length = g.gain_history.size();
    for (std::uint64_t k = 0; k < g.lane_count; ++k) {
        float applied = gain;
        if (length != 0) {
            // The oldest gain is read before the new one overwrites it, which delays gain by the
            // history length in sub-samples. With 8 entries and 4 lanes, a new gain takes effect
            // two calls later.
            applied = g.gain_history[g.gain_cursor];
            g.gain_history[g.gain_cursor] = gain;
            g.gain_cursor = g.gain_cursor + 1 == length ? 0 : g.gain_cursor + 1;
        }
        l[k] = static_cast<double>(left[k] * applied);
        r[k] = static_cast<double>(right[k] * applied);
    }
    // Watches the undelayed gain: the counter stays full while gain is nonzero, then falls by one
    // per call while delayed gain and filter memory run out.
    if (gain != 0.0f) {
        g.tail_counter = g.tail_length;
    } else if (g.tail_counter != 0) {
        --g.tail_counter;
    }
    // All four lanes can be compared, since those beyond lane_count are zero on both sides.
    const bool same = same_lanes(l, r, 4);
    if (g.linked && same) {
        const double y = pr::OutputDecimator::decimate(g.left.state, taps_of(g.left), g.left.mode, l);
        const auto out = static_cast<float>(y * static_cast<double>(fade));
        return {out, out};
    }
    if (g.linked) {
        // The right filter has not run while linked. It must take over the left state before
        // either decimates this sample, or its output would start from stale history.
        g.right.state = g.left.state;
        g.linked = false;
    }
    const double yl = pr::OutputDecimator::decimate(g.left.state, taps_of(g.left), g.left.mode, l);
    const double yr = pr::OutputDecimator::decimate(g.right.state, taps_of(g.right), g.right.mode, r);
    return {static_cast<float>(yl * static_cast<double>(fade)), static_cast<float>(yr * static_cast<double>(fade))};
}

}  // namespace

StereoHistory StereoHistory::create(std::uint8_t mode, std::uint64_t tap_count) {
    if (mode > 2) fatal("output decimator mode beyond 2");
    // A longer filter would read more samples than the ring holds.
    if (tap_count > 128) fatal("output decimation taps fit the history ring");
    StereoHistory h;
    h.taps = fx::KaiserSinc::table(tap_count, 39.0f, static_cast<float>(dsp::bessel_i0_series(3.5)));
    // Reversed so that dot, which walks from the oldest sample to the newest, pairs the oldest
    // with the last designed tap.
    std::reverse(h.taps.begin(), h.taps.end());
    h.halfband_taps = fx::HalfbandFilter::design();
    h.mode = mode;
    return h;
}

// Mode 0 passes the first lane through, mode 1 halves two lanes, and mode 2 halves four to two and
// then to one. The half-band calls must run in lane order because each pushes samples into the
// same history.
float StereoHistory::read(StereoHistory& h, const std::array<float, 4>& lanes) noexcept {
    switch (h.mode) {
        case 0: return lanes[0];
        case 1: return lowpass_pair(h, lanes[0], lanes[1]);
        default: {
            const float a = halfband_pair(h, lanes[0], lanes[1]);
            const float b = halfband_pair(h, lanes[2], lanes[3]);
            return lowpass_pair(h, a, b);
        }
    }
}

void StereoHistory::clear() noexcept {
    ring.fill(0.0f);
    cursor = 0;
    halfband = fx::HalfbandStage{};
}

// A different mode leaves this history unchanged and returns false. Tap counts must match because
// the taps are copied into existing storage.
bool StereoHistory::copy_from(const StereoHistory& other) noexcept {
    if (other.mode != mode) return false;
    if (other.taps.size() != taps.size()) fatal("output decimation taps of one layout");
    copy_record(halfband_taps, other.halfband_taps);
    copy_record(halfband, other.halfband);
    std::copy(other.taps.begin(), other.taps.end(), taps.begin());
    copy_record(ring, other.ring);
    cursor = other.cursor;
    return true;
}

std::array<float, 2> StereoReturn::process(StereoReturn& s, const std::array<float, 4>& left,
                                           const std::array<float, 4>& right, float gain) noexcept {
    // At factor 1 there is no filter history to share, so linked is not consulted.
    if (s.factor == 1) return {left[0] * gain, right[0] * gain};
    if (s.linked) {
        if (s.factor > 4) fatal("output lane count within four sub-samples");
        if (same_lanes(left, right, s.factor)) {
            const float y = StereoHistory::read(s.left, left) * gain;
            return {y, y};
        }
        (void)s.right.copy_from(s.left);
        // The right history was just brought up to date from the left, before either side reads
        // the new samples.
        s.linked = false;
    }
    return {StereoHistory::read(s.left, left) * gain, StereoHistory::read(s.right, right) * gain};
}

// Counts in sub-samples. At oversampling 1 the result is the offset of the last nonzero tap from
// entry 24; at 2 that offset counts double, since it follows a halving stage, and the first
// stage's share is added. An offset of 78 with the last nonzero early tap at entry 20 gives 2 * 78
// + 40 = 196.
std::uint64_t OutputStage::filter_latency(const pr::OutputDecimatorTaps& taps, std::uint8_t oversampling) noexcept {
    if (oversampling == 0) return 0;
    std::uint64_t d = 0;
    for (std::uint64_t k = 0; k < 79; ++k)
        if (taps[24 + k] != 0.0) d = k;
    if (oversampling == 1) return d;
    std::uint64_t h = 23;
    for (std::uint64_t k = 12; k < 24; ++k)
        if (taps[k] != 0.0) h = 2 * k;
    return 2 * d + h;
}

// The field history_or_taps is a tap count for the stereo form and a gain history length for the
// graph form, so resources and layout must agree on the form before it is read.
OutputStage OutputStage::create(const ModularProgram& program, const PreparedResources& resources,
                                const OutputLayout& layout) {
    const auto index = static_cast<std::uint8_t>(std::min<std::uint8_t>(program.oversampling, 2));
    const std::uint64_t factor = std::uint64_t{1} << index;
    const bool graph = resources.return_plan != nullptr && resources.return_plan->return_plan != nullptr;
    if (graph != layout.graph_return) fatal("resources and output layout share one program");
    OutputStage stage;
    if (!graph) {
        StereoReturn s;
        s.left = StereoHistory::create(index, layout.history_or_taps);
        s.right = StereoHistory::create(index, layout.history_or_taps);
        s.factor = factor;
        stage.form_ = std::move(s);
        return stage;
    }
    GraphReturn g;
    g.left = {SharedBacking::clone(resources.return_plan), {}, index};
    g.right = {SharedBacking::clone(resources.return_plan), {}, index};
    g.gain_history.assign(layout.history_or_taps, 0.0f);
    g.lane_count = factor;
    const std::uint64_t latency = filter_latency(resources.return_plan->return_plan->taps, index);
    // The shift converts sub-samples to output samples: 100 gain entries plus a latency of 196 at
    // index 2 give 296 >> 2 = 74 calls.
    g.tail_length = (g.gain_history.size() + latency) >> index;
    stage.form_ = std::move(g);
    return stage;
}

OutputKind OutputStage::kind() const noexcept {
    return std::holds_alternative<GraphReturn>(form_) ? OutputKind::GraphReturn : OutputKind::Legacy;
}

std::array<float, 2> OutputStage::process(const std::array<float, 4>& left, const std::array<float, 4>& right,
                                          float gain, float fade) noexcept {
    // Gain and fade stay separate here because the gain is delayed and drives the tail counter;
    // the other form multiplies both after filtering.
    if (auto* g = std::get_if<GraphReturn>(&form_)) return process_graph(*g, left, right, gain, fade);
    return StereoReturn::process(std::get<StereoReturn>(form_), left, right, gain * fade);
}

std::uint64_t OutputStage::tail_counter() const noexcept {
    const GraphReturn* g = graph_return();
    return g != nullptr ? g->tail_counter : 0;
}

bool OutputStage::linked() const noexcept {
    if (const GraphReturn* g = graph_return()) return g->linked;
    return std::get<StereoReturn>(form_).linked;
}

// Both channels end up with equal cleared histories, which is what permits linking them again.
// Plans, taps, factor and tail length are kept.
void OutputStage::reset() noexcept {
    if (auto* g = std::get_if<GraphReturn>(&form_)) {
        g->left.state = {};
        g->right.state = {};
        std::fill(g->gain_history.begin(), g->gain_history.end(), 0.0f);
        g->gain_cursor = 0;
        g->tail_counter = 0;
        g->linked = true;
        return;
    }
    auto& s = std::get<StereoReturn>(form_);
    s.left.clear();
    s.right.clear();
    s.linked = true;
}

// Copies running state into storage of the same shape, so nothing is resized. The graph form keeps
// its own filter plans and modes; the caller must pair stages built from the same program and
// resources.
void OutputStage::copy_from(const OutputStage& other) noexcept {
    if (other.kind() != kind()) fatal("same program and resources bind return law");
    if (auto* g = std::get_if<GraphReturn>(&form_)) {
        const GraphReturn& o = *other.graph_return();
        if (o.gain_history.size() != g->gain_history.size()) fatal("checkpoint output gain history length");
        copy_record(g->left.state, o.left.state);
        copy_record(g->right.state, o.right.state);
        std::copy(o.gain_history.begin(), o.gain_history.end(), g->gain_history.begin());
        g->gain_cursor = o.gain_cursor;
        g->lane_count = o.lane_count;
        g->tail_length = o.tail_length;
        g->tail_counter = o.tail_counter;
        g->linked = o.linked;
        return;
    }
    auto& s = std::get<StereoReturn>(form_);
    const StereoReturn& o = *other.stereo_return();
    // Twins always have equal modes.
    (void)s.left.copy_from(o.left);
    (void)s.right.copy_from(o.right);
    s.factor = o.factor;
    s.linked = o.linked;
}

}  // namespace velmora::synth::modular
