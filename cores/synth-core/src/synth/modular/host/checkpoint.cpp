/*
 * Copies the playing state of one ModularVoice into another that was built alike, writing into the
 * storage the destination already has. copy_state_from first compares program, resources and
 * rates, and a difference there is an ordinary refusal that leaves the destination untouched. Past
 * that point the two voices must agree in shape, so a differing list length, node kind or optional
 * part stops the program. The copy goes node by node, runtime before controls, and then through
 * the voice's own fields.
 */
#include "velmora/synth/modular/host/checkpoint.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/support/block_copy.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// Assigns element by element into the existing vector, so the destination is never resized.
// Lengths must match, since std::copy would otherwise write past the end or leave old elements
// behind.
template <class T>
void copy_same_length(std::vector<T>& to, const std::vector<T>& from) noexcept {
    if (to.size() != from.size()) fatal("checkpoint lists of one plan");
    std::copy(from.begin(), from.end(), to.begin());
}

template <class... T>
bool holds_one_of(const NodeState::Value& v) noexcept {
    return (std::holds_alternative<T>(v) || ...);
}

// The text a pair of differently shaped node states stops with: the law that tells them apart
// where the kind has one, else the kind.
const char* kind_mismatch_text(const NodeState& to, const NodeState& from) noexcept {
    // True when each side holds some type from the list. The caller has already found the states
    // different, so a pair inside one list differs only in its law or precision.
    const auto both = [&]<class... T>() { return holds_one_of<T...>(to.value) && holds_one_of<T...>(from.value); };
    if (both.template operator()<FmSource, Fm64Source>()) return "checkpoint native FM law";
    if (both.template operator()<std::unique_ptr<StateVariableFilterState<float>>,
                                 std::unique_ptr<StateVariableFilterState<double>>>() ||
        both.template operator()<LadderFilterState<float>, LadderFilterState<double>>()) {
        return "checkpoint filter law";
    }
    if (holds_one_of<WideValueState>(to.value) || holds_one_of<WideValueState>(from.value)) return "checkpoint signal precision";
    return "checkpoint node kind";
}

// Oscillator tiers: 0 plain, 1 binary32 precise, 2 and 3 binary64 precise.
int phase_form(const OscillatorNode& node) noexcept { return node.tier == 0 ? 0 : node.tier == 1 ? 1 : 2; }

// All checks come before the copy, so a mismatch stops before any of the state is written.
void copy_state(NodeState& to, const NodeState& from) noexcept {
    if (to.family != from.family || to.value.index() != from.value.index()) fatal(kind_mismatch_text(to, from));
    // The variant index is the same for every tier, so the tier has to be compared separately.
    // std::get on the other side cannot fail, as the indices were found equal above.
    if (const auto* o = std::get_if<OscillatorNode>(&from.value)) {
        if (phase_form(*o) != phase_form(std::get<OscillatorNode>(to.value))) fatal("checkpoint oscillator numerics");
    }
    if (const auto* f = std::get_if<std::unique_ptr<FunctionGeneratorNode>>(&from.value)) {
        const auto& into = std::get<std::unique_ptr<FunctionGeneratorNode>>(to.value);
        // The law is compared only when both sides have a generator; a null on either side skips
        // the test.
        if (*f && into && (*f)->binary64 != into->binary64) fatal("checkpoint function law");
    }
    NodeState::copy_checkpoint(from, to);
}

// Optional parts must be present on both sides or on neither. The 64-bit values and the overlay
// are copied through the destination's own objects, so the two voices share neither afterwards.
void copy_controls(NodeControls& to, const NodeControls& from) {
    SmootherStorage::copy_checkpoint(to.smoothers, from.smoothers);
    copy_same_length(to.values32, from.values32);
    if (to.values64.has_value() != from.values64.has_value()) fatal("checkpoint parameter domain");
    if (from.values64) copy_same_length(*to.values64, *from.values64);
    to.first = from.first;
    copy_same_length(to.groups, from.groups);
    to.summary = from.summary;
    if ((to.overlay == nullptr) != (from.overlay == nullptr)) fatal("checkpoint construction shape");
    if (from.overlay) EffectiveOverlay::copy_checkpoint(*to.overlay, *from.overlay);
}

void copy_runtime(NodeRuntime& to, const NodeRuntime& from) {
    copy_same_length(to.controls, from.controls);
    // Tested before the length check below, so that a missing wide list is named as a parameter
    // domain mismatch and not as a list of the wrong length.
    if (to.wide_controls.empty() != from.wide_controls.empty()) fatal("checkpoint parameter domain");
    copy_same_length(to.wide_controls, from.wide_controls);
    // Compared but not assigned: it describes how the node was built, which a copy cannot change.
    if (to.has_overlay != from.has_overlay) fatal("checkpoint construction shape");
    copy_state(to.state, from.state);
}

bool same_resources(const PreparedResources& a, const PreparedResources& b) noexcept {
    return a.source_tables == b.source_tables && a.prefilter == b.prefilter && a.return_plan == b.return_plan &&
           a.record == b.record;
}

}  // namespace

// The two halves of a checkpoint copy. rejected must be asked first, because copy treats each
// shape difference it finds as fatal.
struct CheckpointCopy {
    static bool rejected(const ModularVoice& d, const ModularVoice& s) noexcept {
        return d.program_ != s.program_ || !same_resources(d.resources_, s.resources_) || d.sample_rate_ != s.sample_rate_ ||
               d.internal_rate_ != s.internal_rate_;
    }

    static void copy(ModularVoice& d, const ModularVoice& s) noexcept {
        // The loop below takes its bound from the source alone, so the destination's lists must be
        // as long before they are indexed.
        if (d.nodes_.size() != s.nodes_.size() || d.controls_.size() != s.controls_.size()) fatal("checkpoint lists of one plan");
        // Each node's runtime before its controls: the order the build allocates them in, so the
        // copy walks memory forward.
        for (std::size_t i = 0; i < s.nodes_.size(); ++i) {
            copy_runtime(d.nodes_[i], s.nodes_[i]);
            copy_controls(d.controls_[i], s.controls_[i]);
        }
        copy_same_length(d.lanes_, s.lanes_);
        copy_same_length(d.inputs_, s.inputs_);

        // Comparing presence first makes the dereferences below valid on both sides. The timing
        // and glide parts follow the same pattern.
        if ((d.carrier_ == nullptr) != (s.carrier_ == nullptr)) fatal("same program binds graph signal domain");
        if (s.carrier_) d.carrier_->copy_from(*s.carrier_);
        if (d.timing_.has_value() != s.timing_.has_value()) fatal("same program and resources bind transport shape");
        if (s.timing_) {
            // The cursor and mask belong to the ring's contents, so all three are taken over
            // together.
            copy_same_length(d.timing_->ring, s.timing_->ring);
            d.timing_->cursor = s.timing_->cursor;
            d.timing_->mask = s.timing_->mask;
        }
        if ((d.glide_ == nullptr) != (s.glide_ == nullptr)) fatal("same program binds play mode");
        // Assigns the pointed-to value, so each voice keeps its own glide object.
        if (s.glide_) *d.glide_ = *s.glide_;
        d.glide_target_ = s.glide_target_;
        d.glide_active_ = s.glide_active_;

        d.clock_ = s.clock_;
        d.clock_view_ = s.clock_view_;
        d.uses_transport_ = s.uses_transport_;
        d.sounded_ = s.sounded_;
        // The serial is taken over as it is, so both voices carry the same note serial afterwards.
        d.serial_ = s.serial_;
        d.serial_valid_ = s.serial_valid_;
        d.pitch_key_ = s.pitch_key_;
        d.pitch_frequency_ = s.pitch_frequency_;
        d.reference_key_ = s.reference_key_;
        d.semitone_key_ = s.semitone_key_;
        d.cached_frequency_ = s.cached_frequency_;
        d.frequency_ = s.frequency_;
        d.tuning_ = s.tuning_;
        d.tuning_glide_ = s.tuning_glide_;
        d.tuning_offset_ = s.tuning_offset_;
        d.reference_hz_ = s.reference_hz_;
        d.note_bend_ = s.note_bend_;

        d.output_.copy_from(s.output_);
        d.envelope_.copy_from(s.envelope_);

        d.level_ = s.level_;
        d.sensitivity_ = s.sensitivity_;
        d.gate_ = s.gate_;
        copy_record(d.signals_, s.signals_);
        d.fading_ = s.fading_;
        d.note_pitch_ = s.note_pitch_;
        d.velocity_ = s.velocity_;
        d.fade_gain_ = s.fade_gain_;
        d.fade_coefficient_ = s.fade_coefficient_;
    }
};

namespace checkpoint {

// Returns true when the pair is refused, the reverse of copy_state_from. Copying a voice onto
// itself counts as success and does nothing.
bool copy_node_states(ModularVoice& destination, const ModularVoice& source) noexcept {
    if (CheckpointCopy::rejected(destination, source)) return true;
    if (&destination != &source) CheckpointCopy::copy(destination, source);
    return false;
}

}  // namespace checkpoint

bool ModularVoice::copy_state_from(const ModularVoice& twin) noexcept { return !checkpoint::copy_node_states(*this, twin); }

std::size_t ModularVoice::node_count() const noexcept { return nodes_.size(); }

// Null means either an index past the last node or a node without an overlay. The voice keeps
// ownership, and a checkpoint copy writes into the same overlay object, so it does not invalidate
// the pointer.
const EffectiveOverlay* ModularVoice::overlay(std::size_t node) const noexcept {
    return node < controls_.size() ? controls_[node].overlay.get() : nullptr;
}

}  // namespace velmora::synth::modular
