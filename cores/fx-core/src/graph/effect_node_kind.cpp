/*
 * Answers what a node kind offers: its parameter rows, minimum schema, latency and equality. The
 * rows come from generated tables indexed by tag and pass through two rules, one that hides the
 * gain of some EqBand shapes and one that fits the Echo delay to its capacity. The list from
 * descriptors() and the single lookup in find_descriptor() share these rules, so they agree on
 * which parameters exist.
 */
#include "velmora/fx/graph/effect_node_kind.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "descriptor_lookup.hpp"
#include "velmora_fx_generated/descriptor_rows.hpp"

namespace velmora::fx {
namespace {

constexpr std::size_t tag_index(EffectNodeTag tag) { return static_cast<std::size_t>(tag); }

// These checks break the build when the generated tables and the tag list drift apart, since both
// are indexed by tag.
static_assert(generated::described_kind_count == effect_node_tag_count);
static_assert(generated::descriptor_row_count == 423);
static_assert(generated::kind_rows[tag_index(EffectNodeTag::Input)].count == 0);

// Indexed by tag value, so the entries must stay in the order of the enumeration and a new kind
// needs its entry at the matching place.
constexpr std::array<std::uint32_t, effect_node_tag_count> kind_minimum_schema = {
    1, 1, 1, 1, 1, 1, 2, 2, 3, 2, 2, 2,                      // Input .. Phaser
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,                         // StereoDelay .. DynamicEq
    6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,              // Multiband .. EnvelopeFilter
};

constexpr ParameterId eq_gain_id = 3;
constexpr ParameterId echo_delay_id = 5;

// Kinds that do not use the shape accept any value in it.
bool shape_in_range(const EffectNodeKind& kind) {
    switch (kind.tag) {
        case EffectNodeTag::EqBand: return kind.shape <= 4;
        case EffectNodeTag::Drive:
        case EffectNodeTag::Expander: return kind.shape <= 3;
        default: return true;
    }
}

// EqBand low-pass and high-pass have no gain.
bool row_present(const EffectNodeKind& kind, const ParameterDescriptor& row) {
    return !(kind.tag == EffectNodeTag::EqBand && (kind.shape == 3 || kind.shape == 4) && row.id == eq_gain_id);
}

// Works on a copy, so the shared table stays unchanged. An echo capacity of 200 ms gives a maximum
// and default of 200, while 1000 ms gives a maximum of 1000 and a default of 350.
ParameterDescriptor applied(const EffectNodeKind& kind, ParameterDescriptor row) {
    if (kind.tag == EffectNodeTag::Echo && row.id == echo_delay_id) {
        const double capacity = kind.echo_capacity_ms();
        row.maximum = capacity;
        row.default_value = capacity < 350.0 ? capacity : 350.0;
    }
    return row;
}

bool has_payload(EffectNodeTag tag) {
    switch (tag) {
        case EffectNodeTag::EqBand:
        case EffectNodeTag::Echo:
        case EffectNodeTag::Drive:
        case EffectNodeTag::Phaser:
        case EffectNodeTag::Expander: return true;
        default: return false;
    }
}

template <std::size_t N>
bool listed(ParameterId id, const std::array<ParameterId, N>& ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

namespace detail {

std::span<const ParameterDescriptor> stored_rows(EffectNodeTag tag) {
    // A tag may be cast from a raw byte, as add_node() does, so it is tested before it indexes the
    // table.
    if (tag_index(tag) >= effect_node_tag_count) return {};
    const auto& k = generated::kind_rows[tag_index(tag)];
    return std::span<const ParameterDescriptor>(generated::descriptor_rows).subspan(k.first, k.count);
}

std::optional<ParameterDescriptor> find_descriptor(const EffectNodeKind& kind, ParameterId id) {
    for (const ParameterDescriptor& row : stored_rows(kind.tag)) {
        if (row.id == id) {
            // A hidden row counts as absent: id 3 on an EqBand is found for shape 0 but not for
            // shape 3.
            if (!row_present(kind, row)) return std::nullopt;
            return applied(kind, row);
        }
    }
    return std::nullopt;
}

std::uint32_t parameter_schema(const EffectNodeKind& kind, ParameterId id) {
    // The newer parameters of the older kinds; every other id needs the kind's own minimum.
    static constexpr std::array<ParameterId, 4> echo_later = {14, 34, 35, 61};
    static constexpr std::array<ParameterId, 5> plate_later = {14, 34, 35, 42, 62};
    static constexpr std::array<ParameterId, 9> compressor_later = {34, 35, 45, 46, 47, 48, 63, 64, 65};
    switch (kind.tag) {
        case EffectNodeTag::Echo:
            if (listed(id, echo_later)) return 5;
            break;
        case EffectNodeTag::PlateReverb:
            if (listed(id, plate_later)) return 5;
            break;
        case EffectNodeTag::StereoImage:
            if (id == 3 || (id >= 210 && id <= 215)) return 18;
            break;
        case EffectNodeTag::Compressor:
            if (listed(id, compressor_later)) return 5;
            break;
        default: break;
    }
    return kind.minimum_schema();
}

}  // namespace detail

std::uint32_t EffectNodeKind::minimum_schema() const {
    // An unknown tag or a shape out of range yields the marker value instead of an error, and the
    // tag test must come before the table lookup.
    if (tag_index(tag) >= effect_node_tag_count || !shape_in_range(*this)) return no_supporting_schema;
    return kind_minimum_schema[tag_index(tag)];
}

std::vector<ParameterDescriptor> EffectNodeKind::descriptors() const {
    std::vector<ParameterDescriptor> rows;
    const auto stored = detail::stored_rows(tag);
    rows.reserve(stored.size());
    for (const ParameterDescriptor& row : stored) {
        if (row_present(*this, row)) rows.push_back(applied(*this, row));
    }
    return rows;
}

// The delay in frames that compensate() adds at this node; it does not depend on the sample rate.
// An expander of shape 2 reports 240, and a shape beyond the table reports 0.
std::uint64_t EffectNodeKind::latency_frames() const {
    switch (tag) {
        case EffectNodeTag::Saturation:
        case EffectNodeTag::HarmonicDrive: return 42;
        case EffectNodeTag::Limiter: return 384;
        case EffectNodeTag::Expander: {
            static constexpr std::array<std::uint64_t, 4> lookahead = {0, 96, 240, 480};
            return shape < lookahead.size() ? lookahead[shape] : 0;
        }
        default: return 0;
    }
}

// Only the payload in use takes part, so two Gain kinds with different leftover shapes are equal.
// Echoes compare by capacity, phasers by size and the others by shape.
bool operator==(const EffectNodeKind& a, const EffectNodeKind& b) {
    if (a.tag != b.tag) return false;
    if (!has_payload(a.tag)) return true;
    if (a.tag == EffectNodeTag::Echo) return a.echo_capacity_ms() == b.echo_capacity_ms();
    if (a.tag == EffectNodeTag::Phaser) return a.size == b.size;
    return a.shape == b.shape;
}

}  // namespace velmora::fx
