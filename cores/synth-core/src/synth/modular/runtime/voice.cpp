/*
 * Builds one modular voice from a program and its compiled plan, and changes its state between
 * rendered frames: notes, parameters, glide, tuning, fades and resets. Creation gives the node,
 * control, lane and scratch lists their full length, and note starts and resets then work in
 * place. A note start sets pitch, gate and envelope, then hands each node its parameter targets;
 * the render loop reads the same members and moves the smoothers on. The smoothers carry most live
 * changes: a setter moves a target and later frames glide to it, while a fresh note or a reset
 * jumps there. A fade begun by silencing the voice ends in a reset called from the render loop.
 */
#include "velmora/synth/modular/runtime/voice.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/faults/shared_backing.hpp"
#include "velmora/synth/modular/controls/node_controls.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/note_start.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/wide_render.hpp"
#include "velmora/synth/modular/storage/storage_recipe.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

namespace {

// NaN and both infinities give 0, so an infinite velocity is silent rather than full; finite
// values are held to 0..1.
float unit_or_zero(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// A target that is not finite leaves the current value where it is, so a bad setting cannot enter
// the output through a jump.
void jump_to_target(SmootherRow32& row) {
    if (std::isfinite(row.target)) row.current = row.target;
}

void jump_to_target(OnePoleSmoother& s) {
    if (std::isfinite(s.target)) s.current = s.target;
}

}  // namespace

ModularVoice::ModularVoice() = default;
ModularVoice::ModularVoice(ModularVoice&&) noexcept = default;
ModularVoice& ModularVoice::operator=(ModularVoice&&) noexcept = default;
ModularVoice::~ModularVoice() = default;

std::span<NodeRuntime> ModularVoice::nodes() noexcept { return nodes_; }
std::span<const NodeRuntime> ModularVoice::nodes() const noexcept { return nodes_; }

ModularVoice ModularVoice::create(std::shared_ptr<const ModularProgram> program_handle, float sample_rate,
                                  std::uint64_t voice_index, std::shared_ptr<const VoicePlan> plan_handle,
                                  const PreparedResources& resources) {
    // Both handles are required: the voice takes them over at the end and goes on reading program
    // and plan while it plays.
    if (!program_handle || !plan_handle) fatal("modular voice program and plan");
    const ModularProgram& program = *program_handle;
    const VoicePlan& plan = *plan_handle;
    ModularVoice v;
    // The envelope and the level smoothers step once per output frame, so they work from the host
    // rate and not the plan's internal rate. The envelope gets this cleaned form: 44100.4 becomes
    // 44100, 500000 becomes 384000, and NaN or an infinity becomes 48000.
    const float rate = std::isfinite(sample_rate) ? std::round(std::clamp(sample_rate, 8000.0f, 384000.0f)) : 48000.0f;
    v.factor_ = static_cast<std::uint8_t>(program.rate_factor());
    v.sample_rate_ = sample_rate;
    v.internal_rate_ = plan.internal_rate;

    EnvelopeTimes times{program.envelope.attack, program.envelope.decay, program.envelope.sustain, program.envelope.release};
    v.envelope_ = EnvelopeLaw::make(rate, times, program.parameter_precision == ValuePrecision::Binary64);

    // Program nodes, plan nodes, recipes and controls are all read by the same index below and in
    // later calls, so the counts must agree.
    if (plan.nodes.size() != program.nodes.size()) fatal("modular voice plan node count equals the program's");
    std::size_t most_slots = 0;
    // Every list takes its final length at once: the storage recipe counts exactly these.
    v.nodes_.reserve(program.nodes.size());
    v.controls_.reserve(program.nodes.size());
    // A node's state as just built; the live state and the reset's pristine copy both start so.
    const SourceTablesRef tables = source_kernel_tables(resources.source_tables);
    const auto fresh_state = [&](std::size_t i) {
        const VoiceNode& shape = plan.nodes[i];
        // Each node's seed word is its index from 1.
        const std::uint32_t seed = node_seed(voice_index, static_cast<std::uint32_t>(i + 1));
        const std::span<const bool> connected(shape.connected.get(), shape.ports.size());
        return init_all(plan.recipes[i], plan.compiled[i], plan.internal_rate, program.nodes[i].values, seed, connected,
                        tables, resources.node(i));
    };
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
        const ProgramNode& node = program.nodes[i];
        v.nodes_.push_back(fresh_state(i));
        const auto specs = node.kind.parameter_specs();
        // The recipe's form: binary64 rows under the binary64 parameter law, compensated ones for
        // a node with wide values; either keeps the node's values in binary64 beside its controls.
        const NodeStorageRecipe& recipe = plan.recipes[i];
        // The range is checked before the cast, so the comparisons on the form below only meet
        // named values.
        if (recipe.smoother_form > static_cast<std::uint8_t>(SmootherForm::Compensated)) fatal("compiled smoother form");
        const auto form = static_cast<SmootherForm>(recipe.smoother_form);
        SmootherStorage smoothers;
        if (form == SmootherForm::Binary32) {
            // The smoothers start from the controls the node was just given, so the node has to be
            // in the list before its smoothers are built.
            smoothers = SmootherStorage::build_catalog(specs, plan.internal_rate, v.nodes_.back().controls, form);
        } else {
            smoothers = SmootherStorage::build_catalog(specs, plan.internal_rate, v.nodes_.back().wide_controls, form);
        }
        v.controls_.push_back(NodeControls::build(node.kind, std::move(smoothers), form != SmootherForm::Binary32));
        // The node's routes, planned at its parameters' domains for the internal rate.
        v.controls_.back().overlay = EffectiveOverlay::build(plan.nodes[i].modulation, specs, plan.internal_rate,
                                                             recipe.modulation);
        most_slots = std::max(most_slots, node.values.size());
    }
    // One scratch list serves all nodes, as long as the largest node's value list. Note starts and
    // resets overwrite its front part for each node in turn, so its contents mean nothing between
    // nodes.
    v.targets_.assign(most_slots, 0.0f);
    // Stays empty without the binary64 parameter law; the note start tests for that before it
    // fills wide targets.
    if (program.parameter_precision == ValuePrecision::Binary64) v.wide_targets_.assign(most_slots, 0.0);
    v.voice_index_ = voice_index;
    v.lanes_.assign(plan.lane_count, 0.0f);
    v.inputs_.assign(plan.input_count, 0.0f);
    if (plan.wide) {
        const WideGraphShape shape{plan.lane_count, plan.input_count, std::nullopt};
        v.carrier_ = std::make_unique<WideCarrier>(WideCarrier::create(program, shape, plan.internal_rate, *plan.carrier));
    }
    if (plan.timing) v.timing_ = TimingState::create(plan.timing->layout, plan.timing->layout);
    v.output_ = OutputStage::create(program, resources, plan.output_layout);
    v.signals_ = PerformanceSignals::create(plan.internal_rate);

    const MonoSettings& mono = program.voice_mode;
    // A carrier voice keeps its pitch and glide inside the carrier, so this member is for binary32
    // voices only. Whether it is set also picks the mono or the poly form of the render loop, so
    // it must not appear or vanish while a block renders.
    if (!v.carrier_ && mono.glide_law != glide_law::absent) {
        const GlideSettings settings{mono.glide_law, mono.rise, mono.fall,
                                     {mono.legato, mono.legato_velocity, mono.glide_application, mono.note_priority}};
        PitchDelivery pitch = PitchDelivery::create(plan.internal_rate, settings);
        v.glide_ = std::move(pitch.glide);
        // The same fixed pair that apply_glide writes for the off mode, so a voice built with
        // glide off and one switched to off later hold equal settings.
        if (v.glide_->mode == glide_law::off) {
            v.glide_->rise = 24.0f;
            v.glide_->fall = 36.0f;
        }
    }
    const TuningSettings& tuning = program.tuning;
    const double tuned = tuning.override_reference == 1 ? tuning.reference_frequency : program.reference_hz;
    // The offset is in semitones: a transpose of -2, a fine tune of 25 cents and no reference
    // override give -2 + 0.25 + 0 = -1.75. An override of twice the program's reference would add
    // 12.
    v.tuning_offset_ = static_cast<double>(tuning.master_transpose) + static_cast<double>(tuning.master_fine_tune) / 100.0 +
                       12.0 * std::log2(tuned / program.reference_hz);
    // A zero or negative reference makes the logarithm infinite or NaN; the voice then plays
    // without any offset.
    if (!std::isfinite(v.tuning_offset_)) v.tuning_offset_ = 0.0;
    v.tuning_ = OnePoleSmoother::create(v.tuning_offset_, 5.0, plan.internal_rate);
    v.tuning_.target = v.tuning_offset_;
    // When this is false, a poly voice takes its pitch straight from the equal-tempered law and
    // never steps the tuning smoother. That is allowed only if the plan always tunes and there is
    // no offset; otherwise the smoother's value is part of each frequency.
    v.tuning_glide_ = !plan.always_tune || v.tuning_offset_ != 0.0;

    v.resources_ = {SharedBacking::clone(resources.source_tables), SharedBacking::clone(resources.prefilter),
                    SharedBacking::clone(resources.return_plan), SharedBacking::clone(resources.record)};
    // Moving the handles does not end the plan and program references used above and below: the
    // objects now live through the voice's own members.
    v.program_ = std::move(program_handle);
    v.plan_ = std::move(plan_handle);
    v.uses_transport_ = plan.uses_transport;
    // The render loop advances the clock once per sub-sample, so its rate is the host rate times
    // the factor: 48000 with a factor of 4 gives 192000.
    v.clock_.sample_rate = static_cast<double>(rate) * v.factor_;
    v.clock_.playing = true;
    const float coefficient = binary32_coefficient(sample_rate, 10.0f);
    v.level_ = {program.envelope.voice_gain, program.envelope.voice_gain, coefficient};
    v.sensitivity_ = {program.envelope.velocity_amount, program.envelope.velocity_amount, coefficient};
    // The exponential of -6.9077554 is 0.001, spread here over 3 ms of frames: at 48000 that is
    // 144 multiplications from 1 down to 0.001, the level at which the output law resets the
    // voice.
    v.fade_coefficient_ = std::exp(-6.9077554f / (0.003f * sample_rate));
    // The reset's pristine states are built last, after the voice's own lists and parts too, so
    // the storage a checkpoint copy reads is allocated before any of them.
    v.pristine_.reserve(program.nodes.size());
    for (std::size_t i = 0; i < program.nodes.size(); ++i) v.pristine_.push_back(fresh_state(i));
    return v;
}

// After a wrap to 0 the numbers would repeat ones already used, so the serial is marked invalid
// instead.
void ModularVoice::advance_serial() noexcept {
    ++serial_;
    if (serial_ == 0) serial_valid_ = false;
}

void ModularVoice::take_note(std::uint8_t key, float bend_cents) {
    const float bend = std::isfinite(bend_cents) ? std::clamp(bend_cents, -9600.0f, 9600.0f) : 0.0f;
    key = std::min<std::uint8_t>(key, 127);
    note_pitch_ = static_cast<float>(key) + bend / 100.0f;
    note_bend_ = static_cast<double>(bend) / 100.0;
    reference_hz_ = program_->key_table[key];
    // Written as a negated comparison so that NaN stops here too, along with zero and negative
    // table entries.
    if (!(reference_hz_ > 0.0)) fatal("host accepts only mapped keys");
}

void ModularVoice::begin_note(const NoteRecord& note, std::uint32_t flags) {
    // A legato note changes pitch, signals and, unless told to keep it, velocity. Envelope, gate
    // and node states run on untouched, so this branch does not wake an idle voice.
    if ((flags & note_flags::legato) != 0) {
        sounded_ = false;
        advance_serial();
        signals_.reset_for_note(true, note.values);
        take_note(note.key, note.bend_cents);
        if ((flags & note_flags::keep_velocity) == 0) velocity_ = unit_or_zero(note.velocity);
    } else {
        start_note(note.key, note.bend_cents, note.velocity, note.values);
    }
    const bool overlaps = (flags & note_flags::overlaps) != 0;
    // Outside these limits the glide keeps its earlier target, and the logarithm below never sees
    // zero, a negative or an infinity.
    if (glide_ && std::isfinite(reference_hz_) && reference_hz_ >= 1e-6 && reference_hz_ <= 1e6 && std::abs(note_bend_) <= 96.0) {
        // Semitones from 440 Hz, the reference that the mono frequency law adds them back to: a
        // key at 880 Hz with a bend of 1 gives 1 + 12 = 13.
        glide_target_ = note_bend_ + 12.0 * std::log2(reference_hz_ / 440.0);
        glide_->legato = overlaps ? 1 : 0;
        // The pitch jumps for the first note since a reset, with glide off, or for a detached note
        // when flag 2 is set. In the other cases the slew keeps its output, and the glide starts
        // from the pitch now sounding.
        if (!glide_active_ || glide_->mode == glide_law::off || (!overlaps && glide_->flags[2] != 0)) {
            glide_->slew.output = std::isfinite(glide_target_) ? std::clamp(glide_target_, -1e6, 1e6) : 0.0;
            glide_->slew.compensation = 0.0;
        }
        glide_active_ = true;
    }
    // Must follow the note intake above, which sets the reference and bend passed here. The key is
    // clamped again because the intake clamps only its own copy.
    if (carrier_) carrier_->pitch.set_reference(std::min<std::uint8_t>(note.key, 127), reference_hz_, note_bend_, overlaps);
}

// Starts a note on an idle voice or over one still ringing. An idle voice first jumps its
// smoothers to their targets; a ringing one keeps them moving so the sound does not step. Envelope
// and nodes are started in both cases.
void ModularVoice::start_note(std::uint8_t key, float bend_cents, float velocity, const std::optional<NoteValues>& values) {
    sounded_ = false;
    advance_serial();
    // Has to be read before the envelope starts below, since after that the voice would always
    // look as if it were ringing.
    const bool ringing = envelope_.stage() != EnvelopeLaw::Stage::Idle || output_.tail_counter() != 0;
    signals_.reset_for_note(ringing, values);
    if (!ringing) {
        jump_to_target(tuning_);
        tuning_glide_ = !plan_->always_tune || tuning_.current != 0.0 || tuning_.target != 0.0;
        // A fresh note: every smoother at its target, so nothing glides in from the last note.
        for (NodeControls& c : controls_) c.reset_for_note();
        jump_to_target(level_);
        jump_to_target(sensitivity_);
    }
    take_note(key, bend_cents);
    velocity_ = unit_or_zero(velocity);
    gate_ = true;
    // Cancels a fade that silence began; otherwise the output law would go on fading the new note
    // and then reset it.
    fading_ = false;
    fade_gain_ = 1.0f;
    envelope_.start();
    const VoicePlan& plan = *plan_;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        NodeControls& c = controls_[i];
        // A legato start keeps the smoothing where it is; modulation applied last frame goes back
        // first, and the binary32 mirror follows the binary64 values.
        if (c.overlay) {
            if (const ModulationPlan* modulation = plan.modulation(i)) {
                if (c.overlay->bases64) c.overlay->restore_binary64_bases(*c.values64, *modulation);
                else c.overlay->restore_binary32_bases(c.values32, *modulation);
            }
        }
        c.narrow_values();
        const std::size_t slots = std::min(c.smoothers.size(), targets_.size());
        // Nodes start from the values their smoothers are heading for, not from where a ramp
        // happens to be. The count is held to the scratch length as well as to the node's
        // smoothers.
        for (std::size_t s = 0; s < slots; ++s) targets_[s] = c.smoothers.target_f32(s);
        std::span<const double> wide;
        // A node with binary32 smoothers passes an empty wide span, and so does every node of a
        // program without the binary64 parameter law.
        if (!wide_targets_.empty() && c.smoothers.form() != SmootherForm::Binary32) {
            for (std::size_t s = 0; s < slots; ++s) wide_targets_[s] = c.smoothers.target_f64(s);
            wide = std::span<const double>(wide_targets_.data(), slots);
        }
        const VoiceNode& shape = plan.nodes[i];
        note_start(nodes_[i], shape.kind, std::span<const float>(targets_.data(), slots),
                   std::span<const bool>(shape.connected.get(), shape.ports.size()), wide);
    }
}

void ModularVoice::start(std::uint8_t key, float cents, float velocity) {
    start_note(key, cents, velocity);
    if (carrier_) carrier_->pitch.set_reference(std::min<std::uint8_t>(key, 127), reference_hz_, note_bend_, false);
}

// The value order is bend, pressure, modulation, timbre; ramp_expression writes the same lanes by
// index, so both must keep it.
void ModularVoice::start(std::uint8_t key, float cents, float velocity, const ExpressionControls& note) {
    start_note(key, cents, velocity, NoteValues{note.bend_semitones, note.pressure, note.modulation, note.timbre});
    if (carrier_) carrier_->pitch.set_reference(std::min<std::uint8_t>(key, 127), reference_hz_, note_bend_, false);
}

// Moves only the targets, so the change glides in over later frames. A value that is not finite
// leaves its lane's target alone, while the others still apply.
void ModularVoice::ramp_expression(const ExpressionControls& values) noexcept {
    const NoteValues v{values.bend_semitones, values.pressure, values.modulation, values.timbre};
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::isfinite(v[i])) signals_.note[i].target = v[i];
    }
}

// Works on the expression layer, separate from the per-note layer above. The active flag is taken
// over even when values are skipped.
void ModularVoice::ramp_expression_alt(const NoteValues& values, bool has_expression) noexcept {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isfinite(values[i])) signals_.expression[i].target = values[i];
    }
    signals_.expression_active = has_expression;
}

// As the ramp, but sets the current value together with the target, so the new expression holds at
// once with no glide.
void ModularVoice::jump_expression_alt(const NoteValues& values, bool has_expression) noexcept {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) continue;
        signals_.expression[i].current = signals_.expression[i].target = values[i];
    }
    signals_.expression_active = has_expression;
}

// Settings above 2 share the code 2.
std::uint8_t ModularVoice::resolution_code() const noexcept {
    return program_->oversampling > 2 ? std::uint8_t{2} : program_->oversampling;
}

// Takes back, field for field, what the render loop's transport view gives out. The sample rate
// given here replaces the host rate times factor stored at creation.
void ModularVoice::set_transport(const TransportState& t) noexcept {
    clock_.elapsed_samples = t.frames;
    clock_.start_position_quarters = t.anchor_beat;
    clock_.tempo_quarters_per_minute = t.tempo_bpm;
    clock_.sample_rate = t.sample_rate;
    clock_.playing = t.running != 0;
}

// The voice stays active while the envelope runs through its release; nodes see the gate fall to 0
// on the next sub-sample.
void ModularVoice::release() noexcept {
    gate_ = false;
    envelope_.release();
}

// Only starts the fade: the output law lowers the gain on each frame and resets the voice at
// 0.001. An idle voice is skipped because it renders no frames to carry a fade to its end.
void ModularVoice::silence() noexcept {
    if (!active()) return;
    gate_ = false;
    fading_ = true;
}

// Brings nodes, buffers, pitch and envelope back to a start state but keeps the user's settings:
// parameter, level and tuning targets survive and the smoothers jump to them. The output law calls
// this in the middle of a block, so it must reuse the storage already there.
void ModularVoice::reset() noexcept {
    sounded_ = false;
    const VoicePlan& plan = *plan_;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        NodeControls& c = controls_[i];
        NodeRuntime& node = nodes_[i];
        c.reset_for_note();
        // The node's values now: its smoothers' targets, and the program's values past them.
        const std::span<const ParameterValue> stored = program_->nodes[i].values;
        const std::size_t n = std::min(stored.size(), targets_.size());
        const bool wide = !node.wide_controls.empty();
        for (std::size_t slot = 0; slot < n; ++slot) {
            const bool smoothed = slot < c.smoothers.size();
            targets_[slot] = smoothed ? c.smoothers.target_f32(slot) : stored[slot].as_f32();
            if (!wide) continue;
            wide_targets_[slot] = smoothed && c.smoothers.form() != SmootherForm::Binary32 ? c.smoothers.target_f64(slot)
                                                                                           : stored[slot].as_f64();
        }
        // The pristine copy carries the program's values as built, so the reset by kind comes
        // after it and puts in the present targets. The seed is formed as at creation, which gives
        // each node the same seed word after every reset.
        NodeState::copy_checkpoint(pristine_[i].state, node.state);
        const VoiceNode& shape = plan.nodes[i];
        NodeState::reset_kind(node.state, plan.recipes[i], plan.compiled[i], plan.internal_rate,
                              std::span<const float>(targets_.data(), n), node_seed(voice_index_, static_cast<std::uint32_t>(i + 1)),
                              std::span<const bool>(shape.connected.get(), shape.ports.size()),
                              wide ? std::span<const double>(wide_targets_.data(), n) : std::span<const double>{});
        // The render loop copies controls into a node only when its refresh reports a change, so a
        // node with settled smoothers would otherwise keep its old values.
        std::copy_n(targets_.begin(), std::min(node.controls.size(), n), node.controls.begin());
        if (wide) std::copy_n(wide_targets_.begin(), std::min(node.wide_controls.size(), n), node.wide_controls.begin());
    }
    // Filled in place and not reassigned: the block loop holds spans and lane pointers into these
    // lists, and they must stay valid if a finished fade resets the voice mid-block.
    std::fill(lanes_.begin(), lanes_.end(), 0.0f);
    std::fill(inputs_.begin(), inputs_.end(), 0.0f);
    if (carrier_) {
        carrier_->clear();
        PitchDelivery& p = carrier_->pitch;
        p.reference_hz = 440.0;
        p.note_pitch = 69.0;
        p.transpose = 0.0;
        p.cached_base = p.cached_sum = ~std::uint64_t{0};
        p.cached_result = 0.0;
        if (p.glide) {
            GlideState& g = *p.glide;
            g.base_hz = 440.0;
            g.position = g.distance = 0.0;
            g.slew.output = g.slew.compensation = 0.0;
            g.legato = g.sounded = 0;
            g.settled = 1;
        }
    }
    if (timing_) {
        std::fill(timing_->ring.begin(), timing_->ring.end(), 0.0f);
        timing_->cursor = 0;
    }
    output_.reset();
    envelope_.reset();
    if (glide_) {
        // Reads the glide target before it is cleared below; swapping the two would always park
        // the slew at 0.
        glide_->slew.output = std::isfinite(glide_target_) ? glide_target_ : 0.0;
        glide_->slew.compensation = 0.0;
        glide_->legato = 0;
        glide_target_ = 0.0;
        // Makes the next note jump to its pitch instead of gliding from the one before the reset.
        glide_active_ = false;
    }
    gate_ = fading_ = false;
    fade_gain_ = 1.0f;
    // Only the current values move, so a gain or velocity amount set while the voice played still
    // applies to the next note.
    jump_to_target(level_);
    jump_to_target(sensitivity_);
    signals_.clear(false);
    jump_to_target(tuning_);
    tuning_glide_ = tuning_.current != 0.0 || tuning_.target != 0.0 || !plan_->always_tune;
    // The caches compare keys bit by bit, and all ones is a NaN pattern that no finite pitch has,
    // so the next finite pitch is computed afresh.
    pitch_key_ = ~std::uint32_t{0};
    reference_key_ = semitone_key_ = ~std::uint64_t{0};
    // The rest pitch in both forms: 69 is the pitch that the equal-tempered law maps to 440 Hz.
    note_pitch_ = 69.0f;
    reference_hz_ = 440.0;
    note_bend_ = 0.0;
}

void ModularVoice::set_parameter(std::size_t node, std::size_t slot, ParameterValue value) {
    if (node >= controls_.size()) fatal("index out of bounds: modular voice node");
    controls_[node].set_parameter(slot, value);
    NodeRuntime& runtime = nodes_[node];
    // Envelope nodes hold data derived from their first four slots, so a change there is passed on
    // at once. This comes after the controls take the value, because it reads them back.
    if (runtime.state.family == StateFamily::Envelope && slot < 4) {
        const std::span<const float> current = controls_[node].values32;
        EnvelopeAdapter::update_times(std::get<EnvelopeNodeState>(runtime.state.value), current);
    }
}

// Gives the value a parameter is heading for, in the precision of its smoother rows; compensated
// rows answer as binary64. A bad node index is fatal, while a bad slot throws from the vector's
// bounds check.
ParameterValue ModularVoice::parameter_target(std::size_t node, std::size_t slot) const {
    if (node >= controls_.size()) fatal("index out of bounds: modular voice node");
    const SmootherStorage::Rows& rows = controls_[node].smoothers.rows();
    if (const auto* narrow = std::get_if<std::vector<SmootherRow32>>(&rows)) return ParameterValue::binary32(narrow->at(slot).target);
    if (const auto* wide = std::get_if<std::vector<SmootherRow64>>(&rows)) return ParameterValue::binary64(wide->at(slot).target);
    return ParameterValue::binary64(std::get<std::vector<SmootherRowCompensated>>(rows).at(slot).target);
}

// Gives the value as it stands now, which during a ramp differs from the target. For binary32
// nodes with routes it includes the modulation applied in the last frame.
ParameterValue ModularVoice::parameter_value(std::size_t node, std::size_t slot) const {
    if (node >= controls_.size()) fatal("index out of bounds: modular voice node");
    const NodeControls& c = controls_[node];
    if (c.values64) {
        if (slot >= c.values64->size()) fatal("index out of bounds: modular voice parameter");
        return ParameterValue::binary64((*c.values64)[slot]);
    }
    if (slot >= c.values32.size()) fatal("index out of bounds: modular voice parameter");
    return ParameterValue::binary32(c.values32[slot]);
}

// Changes the law and times of glides that exist; a voice built without one does not gain it here.
void ModularVoice::apply_glide(const MonoSettings& m) noexcept {
    const auto configure = [&m](GlideState& g) {
        g.mode = m.glide_law;
        g.flags = {m.legato, m.legato_velocity, m.glide_application, m.note_priority};
        const bool linear = m.glide_law < glide_law::exponential_time;
        g.rise = m.glide_law == glide_law::off ? 24.0f : m.rise;
        g.fall = m.glide_law == glide_law::off ? 36.0f : m.fall;
        // The slew is rebuilt for the new times, so its position is carried across; without that,
        // a settings change during a note would make the pitch jump.
        const double output = g.slew.output, compensation = g.slew.compensation;
        g.slew = SlewLaw::create(static_cast<float>(g.slew.sample_rate), linear ? 0 : 1, {g.rise, g.fall, 0.0f});
        g.slew.output = output;
        g.slew.compensation = compensation;
    };
    if (glide_) configure(*glide_);
    if (carrier_ && carrier_->pitch.glide) configure(*carrier_->pitch.glide);
}

// The envelope coefficients change at once, while gain and velocity amount only get new targets
// and ramp over the following frames.
void ModularVoice::apply_envelope_settings(const VoiceEnvelopeSettings& settings) noexcept {
    EnvelopeTimes times{settings.attack, settings.decay, settings.sustain, settings.release};
    EnvelopeCoefficients::compute_for_mode(envelope_, times);
    level_.target = settings.voice_gain;
    sensitivity_.target = settings.velocity_amount;
}

void ModularVoice::apply_controls(const std::array<float, 4>& lanes) noexcept {
    for (std::size_t i = 0; i < lanes.size(); ++i) signals_.receive(i, lanes[i]);
}

void ModularVoice::set_tuning_offset(double offset) noexcept {
    tuning_offset_ = offset;
    if (std::isfinite(offset)) tuning_.target = offset;
    // The current value counts as well: on a return to offset 0 the smoother still has to travel
    // from the old offset, and the frequency law clears this flag when a step gives exactly 0.
    tuning_glide_ = offset != 0.0 || tuning_.current != 0.0 || !plan_->always_tune;
}

ReadOutput ModularVoice::read_output(std::size_t node, std::size_t output) const {
    const VoicePlan& plan = *plan_;
    if (node >= plan.nodes.size() || output >= plan.nodes[node].outputs) fatal("index out of bounds: modular voice output");
    const std::uint64_t lane = plan.nodes[node].first_lane + output;
    // Without quadrature, outputs 2 and 3 of a musical clock are worked out here from its phase
    // and not read from the lanes. The phase counts in turns: 0.25 gives a sine of 1 and a cosine
    // of about 0.
    if (const auto* clock = std::get_if<MusicalClockState>(&nodes_[node].state.value);
        clock != nullptr && !clock->quadrature && (output == 2 || output == 3)) {
        const double turn = 2.0 * 3.14159265358979323846 * clock->phase;
        return {output == 2 ? std::sin(turn) : std::cos(turn), carrier_ != nullptr};
    }
    // A carrier voice renders into the carrier's own lanes; the voice's binary32 lanes are not
    // written by that path and would read as 0.
    if (carrier_) {
        if (lane >= carrier_->lanes.size()) fatal("index out of bounds: modular voice lane");
        return {carrier_->lanes[lane], true};
    }
    if (lane >= lanes_.size()) fatal("index out of bounds: modular voice lane");
    return {static_cast<double>(lanes_[lane]), false};
}

// A voice whose envelope has finished still counts as active while the output stage has a tail to
// play, so render and silence keep treating it as sounding.
bool ModularVoice::active() const noexcept {
    return envelope_.stage() != EnvelopeLaw::Stage::Idle || output_.tail_counter() != 0;
}

}  // namespace velmora::synth::modular
