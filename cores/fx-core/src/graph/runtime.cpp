// Around a running graph: history sizing before a build, reset, the idle test and the state
// hand-over to a replacement graph. Reset, idle test and hand-over run on the render thread
// between blocks and never allocate.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "overloaded.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/graph/effect_graph.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/fx/graph/effect_graph_runtime.hpp"
#include "velmora/fx/graph/studio_descriptor.hpp"

namespace velmora::fx {

namespace {

// Equals 64 MiB. A total of exactly this size is still accepted.
constexpr std::uint64_t history_limit = 67'108'864;  // bytes per graph
// At 8 bytes per stereo frame, 2^61 frames would be 2^64 bytes, the first size that no longer fits
// in 64 bits. The checks below compare against this before multiplying.
constexpr std::uint64_t addressable = std::uint64_t{1} << 61;

// f32 to u64 with saturation; NaN and negative give 0.
std::uint64_t saturated(float x) {
    // Written as a negation so that NaN, which fails every ordered comparison, also ends up here.
    if (!(x > 0.0f)) return 0;
    // The constant is 2^64, exactly representable as a float. Converting a value this large to an
    // integer would be undefined, hence the test before the cast.
    if (x >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
// Narrows first, so a rate kept as a double and the same rate kept as a float give the same word.
std::uint32_t bits(double x) { return bits(static_cast<float>(x)); }

// Whether two nodes may be each other's partner in a hand-over.
bool compatible(const RuntimeNode& x, const RuntimeNode& y) {
    // The kind must always match. Echo and phaser also need the same `size_word`, and EQ band,
    // drive and expander the same `shape`. A node that fails this is not an error for the
    // hand-over; it simply has no partner and keeps its fresh state.
    const auto tag = static_cast<EffectNodeTag>(x.kind);
    if (tag == EffectNodeTag::Echo) return y.kind == x.kind && y.size_word == x.size_word;
    if (y.kind != x.kind) return false;
    switch (tag) {
        case EffectNodeTag::EqBand:
        case EffectNodeTag::Drive:
        case EffectNodeTag::Expander: return y.shape == x.shape;
        case EffectNodeTag::Phaser: return y.size_word == x.size_word;
        default: return true;
    }
}

// Returns the first old node with the same identity that is also compatible, or null. The pointer
// refers into `old.nodes` and lasts only as long as that vector is left alone.
const RuntimeNode* partner(const RuntimeNode& x, const EffectGraphRuntime& old) {
    for (const RuntimeNode& y : old.nodes)
        if (y.identity == x.identity && compatible(x, y)) return &y;
    return nullptr;
}

// Casting away const is valid because `old` is itself non-const here; the search exists only once.
RuntimeNode* partner(const RuntimeNode& x, EffectGraphRuntime& old) {
    return const_cast<RuntimeNode*>(partner(x, std::as_const(old)));
}

// Everything of a parameter but its value as built and its smoothing state.
bool same_row(const RuntimeParameter& a, const RuntimeParameter& b) {
    // Values are compared exactly, so the slightest change of a range, default or smoothing time
    // makes the rows differ.
    const ParameterDescriptor &da = a.descriptor, &db = b.descriptor;
    return a.key == b.key && a.flags == b.flags && da.name == db.name && da.unit == db.unit && a.minimum == b.minimum &&
           a.maximum == b.maximum && da.default_value == db.default_value && da.smoothing_ms == db.smoothing_ms;
}

// Recomputes the layout from the live processor and compares it with the one recorded in the node,
// so a record that no longer describes its processor blocks the hand-over.
bool layout_matches(const RuntimeNode& node) { return StateLayout::of(node.processor) == node.state_layout; }

}  // namespace

// Keeps the ring at its size, so nothing is allocated. `nonzero` must be cleared along with the
// samples, because `is_idle` trusts it instead of scanning the ring.
void AlignmentLine::clear() {
    std::fill(ring.begin(), ring.end(), StereoFrame{});
    position = 0;
    nonzero = 0;
}

// Builds a comparable summary of a processor's state: `code` for the kind, `flag` for a variant of
// it, `numbers` for history lengths or stage counts and `rate_bits` for the sample rate. Two
// processors may exchange state only if these agree. Input, output and gain nodes have no state
// and keep the default summary.
StateLayout StateLayout::of(const NodeProcessor& processor) {
    StateLayout s;
    std::visit(Overloaded{
                   [](const InputProcessor&) {},
                   [](const OutputProcessor&) {},
                   [](const GainProcessor&) {},
                   [&](const std::unique_ptr<EqBand>& eq) {
                       s.code = 4;
                       s.flag = static_cast<std::uint8_t>(eq->shape);
                       s.rate_bits = bits(eq->sample_rate);
                   },
                   [&](const std::unique_ptr<EchoProcessor>& p) {
                       s.code = 8;
                       s.numbers[0] = p->echo.left.length();
                       s.numbers[1] = p->echo.right.length();
                       s.rate_bits = bits(p->echo.sample_rate);
                   },
                   [&](const std::unique_ptr<PlateReverbProcessor>& p) {
                       const DattorroReverb& r = p->reverb;
                       s.code = 9;
                       // `i` runs on through the groups, so the order of these loops decides which
                       // slot holds which length; the predelay and the excursion take the last
                       // two.
                       std::size_t i = 0;
                       for (const auto* group : {&r.input_diffusers, &r.tank_allpasses, &r.output_allpasses})
                           for (const ReverbAllpass& a : *group) s.numbers[i++] = a.line.history.length();
                       for (const DelayLine& line : r.tank_delays) s.numbers[i++] = line.history.length();
                       s.numbers[i++] = r.predelay.history.length();
                       s.numbers[i] = r.excursion;
                       s.rate_bits = bits(r.sample_rate);
                   },
                   [&](const std::unique_ptr<StereoImage>& image) {
                       s.code = 1;
                       s.rate_bits = bits(image->sample_rate);
                   },
                   [&](const std::unique_ptr<StereoBus>& bus) {
                       s.code = 2;
                       s.rate_bits = bits(bus->sample_rate);
                   },
                   [&](const std::unique_ptr<CompressorNode>& c) {
                       s.code = 3;
                       s.rate_bits = bits(c->band.sample_rate);
                   },
                   [&](const std::unique_ptr<DriveNode>& drive) {
                       s.code = 5;
                       s.flag = static_cast<std::uint8_t>(drive->left.curve);
                   },
                   [&](const std::unique_ptr<Chorus>& chorus) {
                       s.code = 6;
                       s.numbers[0] = chorus->left.history.length();
                       s.numbers[1] = chorus->right.history.length();
                       s.rate_bits = bits(chorus->left.sample_rate);
                   },
                   [&](const std::unique_ptr<Phaser>& phaser) {
                       s.code = 7;
                       s.numbers[0] = phaser->left.stages;
                       s.numbers[1] = phaser->right.stages;
                       s.rate_bits = bits(phaser->left.sample_rate);
                   },
                   [&](const std::unique_ptr<StudioProcessor>& studio) {
                       // Both rooms share one family (the flag tells the acoustic one), so the
                       // kinds after them sit one code lower than their studio number.
                       const auto kind = static_cast<std::uint8_t>(studio->kind);
                       // Studio kinds 0 to 2 become 10 to 12, kind 3 shares 12, and kind 4 becomes
                       // 13.
                       s.code = static_cast<std::uint8_t>(kind <= 2 ? 10 + kind : kind == 3 ? 12 : 9 + kind);
                       std::copy(studio->layout_numbers.begin(), studio->layout_numbers.end(), s.numbers.begin());
                       if (studio->kind == StudioEffectKind::AcousticRoom) s.flag = 1;
                       // Tremolo and auto-pan differ only in `mode`, so it goes into the flag to
                       // keep them apart.
                       if (const auto* motion = std::get_if<StereoMotion>(&studio->state)) s.flag = motion->mode;
                       // Has to follow the copy of `layout_numbers` above, which would otherwise
                       // overwrite slot 4.
                       if (const auto* expander = std::get_if<Expander>(&studio->state))
                           s.numbers[4] = expander->lookahead.frames;
                       s.rate_bits = studio->rate_bits;
                   },
               },
               processor);
    return s;
}

// Adds up the bytes of signal history that the nodes will need, starting from `total`, so that an
// oversized graph can be refused before it is built. Returns the new sum or the first error met.
std::expected<std::uint64_t, EffectGraphError> EffectGraph::history_bytes(std::span<const EffectNode> nodes,
                                                                           float sample_rate, std::uint64_t total) {
    const float fs = sample_rate;
    if (!std::isfinite(fs) || fs < 8000.0f || fs > 384000.0f)
        return std::unexpected(EffectGraphError::of(EffectGraphErrorCode::SampleRate));
    // The chorus history covers 60 ms, the same for every chorus node, so it is worked out once.
    // At 48000 Hz that is 2880 frames, or 2880 * 8 + 64 = 23104 bytes.
    const std::uint64_t chorus_frames = saturated(std::ceil(60.0f * fs / 1000.0f));
    // The margin of 8 frames leaves room for the 64 extra bytes: the largest count allowed, 2^61 -
    // 9, gives 2^64 - 8 bytes. A failure is reported only if the graph really contains a chorus.
    const bool chorus_addressable = chorus_frames < addressable - 8;
    for (const EffectNode& node : nodes) {
        std::uint64_t bytes = 0;
        switch (node.kind.tag) {
            case EffectNodeTag::Echo: {
                const float capacity = std::max(node.kind.echo_capacity_ms(), 1.0f);
                // With a capacity of 500 ms at 48000 Hz this is 24000 frames, giving 192032 bytes
                // below. Very short capacities are raised to 12 frames, or 128 bytes.
                const std::uint64_t n = saturated(std::ceil(capacity * std::max(fs, 1000.0f) / 1000.0f));
                if (n >= addressable / 8) [[unlikely]]
                    dsp::detail::stop_broken("echo histories must have an addressable storage layout");
                bytes = std::max<std::uint64_t>(n, 12) * 8 + 32;
                break;
            }
            case EffectNodeTag::PlateReverb: {
                const auto layout = DattorroReverb::create(fs);
                if (!layout) [[unlikely]]
                    dsp::detail::stop_broken("reverb histories must have addressable storage layouts");
                bytes = layout->total.bytes;
                break;
            }
            case EffectNodeTag::Chorus:
                if (!chorus_addressable) return std::unexpected(EffectGraphError::from_storage(dsp::StorageError::CapacityOverflow));
                bytes = chorus_frames * 8 + 64;
                break;
            case EffectNodeTag::Phaser: {
                const std::uint32_t stages = node.kind.phaser_stages();
                // The stage count is checked before it is used as a size; 4 stages take 128 bytes.
                if (stages < 2 || stages > 12)
                    return std::unexpected(EffectGraphError::from_storage(dsp::StorageError::InvalidShape));
                bytes = std::uint64_t{stages} * 32;
                break;
            }
            default: {
                // Relies on the order of the tags: those below `StereoDelay` that have no case
                // above add no bytes, and the rest are studio effects that report their own size.
                // A new kind must be placed in the enumeration accordingly.
                if (static_cast<std::uint8_t>(node.kind.tag) < static_cast<std::uint8_t>(EffectNodeTag::StereoDelay)) break;
                const auto studio = StudioEffectDescriptor::prepare(node.kind, fs);
                if (!studio) return std::unexpected(studio.error());
                const auto storage = studio->history_storage();
                if (!storage) return std::unexpected(storage.error());
                bytes = storage->bytes;
                break;
            }
        }
        // Checked after each node, so the sum can neither wrap round nor grow past the limit
        // unnoticed, and the loop ends at the first node that goes over.
        if (__builtin_add_overflow(total, bytes, &total) || total > history_limit)
            return std::unexpected(EffectGraphError::of(EffectGraphErrorCode::LimitExceeded));
    }
    return total;
}

// Clears signal state in place: alignment rings, processor histories and the stored node outputs.
// It does not itself write parameter targets, smoothed values or `settled`, so the graph goes on
// with its current settings.
void EffectGraphRuntime::reset() {
    for (RuntimeNode& node : nodes) {
        for (AlignmentLine& line : node.alignment) line.clear();
        std::visit(Overloaded{
                       [](InputProcessor&) {},
                       [](OutputProcessor&) {},
                       [](GainProcessor&) {},
                       [](std::unique_ptr<EqBand>& eq) { eq->state.clear(); },
                       [](std::unique_ptr<EchoProcessor>& p) { p->echo.reset(); },
                       [](std::unique_ptr<PlateReverbProcessor>& p) { p->reverb.reset(); },
                       [](std::unique_ptr<StereoImage>& image) { image->reset(); },
                       [](std::unique_ptr<StereoBus>& bus) { bus->reset(); },
                       [](std::unique_ptr<CompressorNode>& c) { c->reset(); },
                       [](std::unique_ptr<DriveNode>&) {},
                       [](std::unique_ptr<Chorus>& chorus) { chorus->reset(); },
                       [](std::unique_ptr<Phaser>& phaser) { phaser->reset(); },
                       [](std::unique_ptr<StudioProcessor>& studio) { studio->reset(); },
                   },
                   node.processor);
    }
    std::fill(frames.begin(), frames.end(), StereoFrame{});
}

// True when no alignment ring holds a nonzero sample and every processor reports that it is idle.
// Input, output, gain and bus nodes never hold the answer back. Studio processors also get the
// parameters, since their answer may depend on them.
bool EffectGraphRuntime::is_idle() const {
    for (const RuntimeNode& node : nodes) {
        for (const AlignmentLine& line : node.alignment)
            if (line.has_ring() && line.nonzero != 0) return false;
        const bool idle = std::visit(Overloaded{
                                         [](const InputProcessor&) { return true; },
                                         [](const OutputProcessor&) { return true; },
                                         [](const GainProcessor&) { return true; },
                                         [](const std::unique_ptr<EqBand>& eq) { return eq->state.is_zero(); },
                                         [](const std::unique_ptr<EchoProcessor>& p) { return p->echo.is_idle(); },
                                         [](const std::unique_ptr<PlateReverbProcessor>& p) { return p->reverb.is_idle(); },
                                         [](const std::unique_ptr<StereoImage>& image) { return image->is_idle(); },
                                         [](const std::unique_ptr<StereoBus>&) { return true; },
                                         [](const std::unique_ptr<CompressorNode>& c) { return c->is_idle(); },
                                         [](const std::unique_ptr<DriveNode>& drive) { return drive->is_idle(); },
                                         [](const std::unique_ptr<Chorus>& chorus) { return chorus->is_idle(); },
                                         [](const std::unique_ptr<Phaser>& phaser) { return phaser->is_idle(); },
                                         [&](const std::unique_ptr<StudioProcessor>& studio) {
                                             return studio->is_idle(node.parameters);
                                         },
                                     },
                                     node.processor);
        if (!idle) return false;
    }
    return true;
}

// Checks everything without changing either graph, so that `hand_over_state` can refuse before its
// first swap. Nodes without a partner are skipped, but a single mismatch in a matched pair refuses
// the whole hand-over. If either graph has no nodes there is nothing to compare and the answer is
// yes.
bool EffectGraphRuntime::can_hand_over_state(const EffectGraphRuntime& next, const EffectGraphRuntime& old) {
    if (bits(next.sample_rate) != bits(old.sample_rate)) return false;
    if (next.nodes.empty() || old.nodes.empty()) return true;
    for (const RuntimeNode& x : next.nodes) {
        const RuntimeNode* y = partner(x, old);
        if (y == nullptr) continue;
        // Both recorded layouts are tested against their live processors first, since comparing
        // two records proves nothing if one is out of date. Equal parameter counts make the
        // indexing below valid.
        if (!layout_matches(x) || !layout_matches(*y) || x.sample_rate != y->sample_rate ||
            !(x.state_layout == y->state_layout) || x.parameters.size() != y->parameters.size())
            return false;
        for (std::size_t i = 0; i < x.parameters.size(); ++i)
            if (!same_row(x.parameters[i], y->parameters[i])) return false;
    }
    return true;
}

// Moves the running state into the replacement graph by swapping, all or nothing. What `next` was
// built with ends up in `old`, so no memory is allocated or freed here; it goes when `old` is
// destroyed elsewhere.
bool EffectGraphRuntime::hand_over_state(EffectGraphRuntime& next, EffectGraphRuntime& old) {
    if (!can_hand_over_state(next, old)) return false;
    for (RuntimeNode& x : next.nodes) {
        RuntimeNode* y = partner(x, old);
        if (y == nullptr) continue;
        // The recorded `state_layout` stays behind, which is correct because the check above found
        // both equal. The processor brings along its own record of last applied values, so later
        // transfers compare against what it really holds.
        std::swap(x.processor, y->processor);
        // Both nodes now hold a different processor and different parameter values, so each must
        // go through `transfer_parameters` again.
        x.settled = y->settled = false;

        // The marks below live in a fixed array on the stack to avoid allocating, which sets this
        // bound.
        if (y->alignment.size() > 256) [[unlikely]]
            dsp::detail::stop_broken("more than 256 alignment lines on one node");
        std::array<bool, 256> taken{};
        for (AlignmentLine& line : x.alignment) {
            if (!line.has_ring()) continue;
            for (std::size_t j = 0; j < y->alignment.size(); ++j) {
                AlignmentLine& other = y->alignment[j];
                // A line matches by source and ring length. `taken` keeps two links from the same
                // source from claiming one ring: with two equal lines on each side, first pairs
                // with first and second with second. A line without a match keeps its own empty
                // history.
                if (taken[j] || !other.has_ring() || other.source_identity != line.source_identity ||
                    other.ring.size() != line.ring.size())
                    continue;
                std::swap(line, other);
                taken[j] = true;
                break;
            }
        }

        for (RuntimeParameter& p : x.parameters) {
            // Swaps the smoothing state but not `requested`, which still holds what the new
            // document asks for.
            const auto q = std::find_if(y->parameters.begin(), y->parameters.end(),
                                        [&](const RuntimeParameter& r) { return r.key == p.key; });
            if (q != y->parameters.end()) {
                std::swap(p.current, q->current);
                std::swap(p.target, q->target);
                std::swap(p.coefficient, q->coefficient);
            }
            // Continue from the old smoothed value toward the new document's value.
            if (std::isfinite(p.requested)) {
                // With a range of 0 to 10, a request of 12.4 becomes 10; with flag bit 0 set, 2.6
                // becomes 3. `current` is left alone, so the value glides there without a jump. A
                // non-finite request keeps the old graph's target.
                const double v = std::clamp(p.requested, p.minimum, p.maximum);
                p.target = (p.flags & 1) != 0 ? std::round(v) : v;
            }
        }
    }
    // Tempo-synced processors read this on every frame, so without it they would change speed at
    // the switch.
    next.tempo = old.tempo;
    return true;
}

}  // namespace velmora::fx
