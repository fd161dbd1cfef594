/*
 * Turns an effect node's kind and sample rate into a descriptor, then prices the memory its
 * processor takes in bytes and separate allocations. prepare fills in what the kind needs: delay
 * history lengths, a room layout or an analysis block size. history_storage prices buffers from
 * those fields, and storage combines the processor record with the buffers it counts for that
 * kind. A size that cannot be represented comes back as a capacity overflow error.
 */
#include "velmora/fx/graph/studio_descriptor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/fx/graph/storage_plan.hpp"
#include "velmora/fx/modulation/rotary_speaker.hpp"

namespace velmora::fx {

namespace {

EffectGraphError overflow() { return EffectGraphError::from_storage(dsp::StorageError::CapacityOverflow); }

// Samples of a history for `ms` at the rate: ceil(ms · rate / 1000) + 3.
std::expected<std::uint64_t, EffectGraphError> history_for(double ms, double rate) {
    const double n = std::ceil(ms * rate / 1000.0);
    // The negated comparison also catches NaN, so a non-finite rate ends here as an error. The
    // 2^60 bound keeps the integer cast defined and leaves room for the three extra samples.
    if (!(n >= 0.0) || n > static_cast<double>(std::uint64_t{1} << 60)) return std::unexpected(overflow());
    // 20 ms at 48000 Hz is 960 samples, so the history gets 963.
    return static_cast<std::uint64_t>(n) + 3;
}

}  // namespace

std::expected<StudioEffectDescriptor, EffectGraphError> StudioEffectDescriptor::prepare(EffectNodeKind node_kind,
                                                                                        float sample_rate) {
    const std::uint8_t kind = ProcessorLayout::tag_of(node_kind.tag);
    if (kind > 21) return std::unexpected(EffectGraphError::invalid("not a studio effect kind"));
    StudioEffectDescriptor d;
    d.kind = kind;
    d.sample_rate = sample_rate;
    d.prepared_rate = sample_rate;
    // Only these two tags set a mode here; history_storage reads it as a table index when the kind
    // is 19.
    if (node_kind.tag == EffectNodeTag::StereoMotion) d.mode = 1;
    if (node_kind.tag == EffectNodeTag::Expander) d.mode = node_kind.shape;
    const double rate = sample_rate;
    double history_ms = 0.0;
    switch (kind) {
        case 0: history_ms = 2006.0; break;
        case 1: history_ms = 6000.0; break;
        case 7: history_ms = 20.0; break;
        case 8:
            // This kind sizes its history at the clamped rate, not the requested one: at 4000 Hz
            // it uses 8000, giving 624 + 3 = 627 samples. A non-finite rate falls back to 48000
            // instead of failing in history_for.
            d.prepared_rate = std::isfinite(sample_rate) ? std::clamp(rate, 8000.0, 384000.0) : 48000.0;
            history_ms = 78.0;
            break;
        case 13: history_ms = 147.0; break;
        case 11: {
            const AnalysisLayout analysis = AnalysisLayout::at_rate(sample_rate);
            d.decimation = analysis.decimation;
            d.analysis_rate = analysis.analysis_rate;
            d.analysis_block = analysis.fft_size;
            // No history lengths are set for this kind; its buffers are priced from
            // analysis_block.
            return d;
        }
        case 2:
        case 3: {
            const auto room = RoomLayout::create(sample_rate);
            if (!room) return std::unexpected(overflow());
            d.room = *room;
            return d;
        }
        case 20: {
            // The processor builds its lines from this same layout, twice over.
            const auto layout = RotaryLayout::plan(sample_rate);
            if (!layout) return std::unexpected(overflow());
            d.history_lengths = layout->lengths;
            d.history_count = 4;
            return d;
        }
        // Kinds 16 and 19 end here as well, because history_storage gives them fixed byte counts
        // that do not depend on the rate.
        default: return d;
    }
    const auto length = history_for(history_ms, d.prepared_rate);
    if (!length) return std::unexpected(length.error());
    d.history_lengths[0] = d.history_lengths[1] = *length;
    d.history_count = 2;
    return d;
}

std::expected<StorageRequirement, EffectGraphError> StudioEffectDescriptor::history_storage() const {
    // Eight entries cover the largest case, kind 20, whose four lengths are counted twice.
    std::array<StorageRequirement, 8> parts{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < history_count; ++i) {
        const auto h = StorageRequirement::array(history_lengths[i], sizeof(float));
        if (!h) return h;
        parts[n++] = *h;
    }
    // The rotary speaker keeps its layout twice.
    if (kind == 20)
        for (std::size_t i = 0; i < 4; ++i) parts[n++] = parts[i];
    if (room) return StorageRequirement{room->total.bytes, room->total.histories};
    if (kind == 11) return StorageRequirement::array(analysis_block, 16);
    if (kind == 16) return StorageRequirement{10272, 1};
    if (kind == 19) {
        constexpr std::array<std::uint64_t, 4> bytes{0, 1536, 3840, 7680};
        // Mode 0 and modes above 3 return the default requirement rather than one allocation of
        // zero bytes; mode 2 gives 3840 bytes in one allocation.
        return mode < 4 && bytes[mode] > 0 ? StorageRequirement{bytes[mode], 1} : StorageRequirement{};
    }
    return StorageRequirement::sum(std::span(parts).first(n));
}

std::expected<StorageRequirement, EffectGraphError> StudioEffectDescriptor::storage() const {
    constexpr StorageRequirement record{sizeof(StudioProcessor), 1};
    // Each oversampler owns its FIR taps in one allocation.
    const auto with_oversamplers = [&](std::uint64_t count) {
        const std::uint64_t taps_bytes = OversampleFir::size().second;
        return StorageRequirement::sum(std::array{record, StorageRequirement{count * taps_bytes, count}});
    };
    switch (kind) {
        // The count is taken from the member array's type, so the price follows when the number of
        // channels changes.
        case 9: return with_oversamplers(std::tuple_size_v<decltype(Saturation::channels)>);
        case 10:
            return with_oversamplers(std::tuple_size_v<decltype(HarmonicDrive::bands)> *
                                     std::tuple_size_v<decltype(DriveBand::oversamplers)>);
        case 16: return record;
        case 11: {
            const auto fft = prepared_fft_storage(analysis_block);
            if (!fft) return std::unexpected(overflow());
            return StorageRequirement::sum(std::array{record, StorageRequirement{fft->bytes, fft->allocations}});
        }
        default: {
            const auto histories = history_storage();
            if (!histories) return histories;
            return StorageRequirement::sum(std::array{record, *histories});
        }
    }
}

}  // namespace velmora::fx
