/*
 * Applies commands to the engine between blocks. apply_command picks the branch by the command's
 * type, and a command with an unknown track, receiver or effect target is dropped without an error
 * in the branches that resolve it here. Gain commands set smoother targets that the render code
 * then glides to, while transport commands re-anchor the beat so that it doesn't jump when the
 * tempo changes.
 */
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

// Up to this size a double can hold every whole beat exactly.
constexpr double largest_beat = 9007199254740992.0;  // 2^53
constexpr double largest_tempo_bpm = 1000000.0;

}  // namespace

// Tells commands that act on the master stage from those that act on tracks or the engine as a
// whole. Effect commands can be either, so their target decides.
bool Engine::is_master_command(const EngineCommand& command) noexcept {
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, EngineCommand::MasterGain>) {
                return true;
            } else if constexpr (std::is_same_v<C, EngineCommand::EffectParameter> ||
                                 std::is_same_v<C, EngineCommand::EffectReset>) {
                return c.target.master;
            } else {
                return false;
            }
        },
        command.value);
}

// Both values are checked before anything is written, so one bad value drops the whole command and
// leaves the transport as it was.
void Engine::apply_transport(const EngineCommand::Transport& command) noexcept {
    if (command.beat && !(std::isfinite(*command.beat) && std::fabs(*command.beat) <= largest_beat)) return;
    if (command.tempo_bpm &&
        !(std::isfinite(*command.tempo_bpm) && *command.tempo_bpm > 0.0 && *command.tempo_bpm <= largest_tempo_bpm)) {
        return;
    }
    TransportState& t = transport_;
    const std::uint8_t running = command.running ? 1 : 0;
    // A given beat replaces the anchor outright, so the frames counted so far are discarded rather
    // than folded in.
    if (command.beat) {
        t.frames = 0;
        t.anchor_beat = *command.beat;
        t.tempo_bpm = command.tempo_bpm.value_or(t.tempo_bpm);
        t.running = running;
        return;
    }
    const double tempo = command.tempo_bpm.value_or(t.tempo_bpm);
    // An unchanged state returns early, so repeated commands don't fold frames into the anchor and
    // build up rounding.
    if (tempo == t.tempo_bpm && running == t.running) return;
    // The elapsed frames are turned into beats at the old tempo, so this has to come before the
    // new tempo is stored. At 120 bpm and 48 kHz, 24000 frames move the anchor by 1 beat, and the
    // new tempo counts on from there.
    t.anchor_beat += static_cast<double>(t.frames) * t.tempo_bpm / (60.0 * t.sample_rate);
    t.frames = 0;
    t.tempo_bpm = tempo;
    t.running = running;
}

EffectChain* Engine::effect_target(const EffectTarget& target) noexcept {
    // Casting const away is sound here because this overload runs on a non-const engine.
    return const_cast<EffectChain*>(std::as_const(*this).effect_target(target));
}

// Null when the track is out of range or has no insert chain, or when the master has no effects;
// apply_command then skips the command.
const EffectChain* Engine::effect_target(const EffectTarget& target) const noexcept {
    if (target.master) return master_chain_ ? master_chain_->runtime.get() : nullptr;
    return target.track < tracks_.size() ? tracks_[target.track].insert_chain.get() : nullptr;
}

void Engine::apply_command(const EngineCommand& command) noexcept {
    std::visit(
        [this](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, EngineCommand::InstrumentSettings>) {
                if (c.track >= tracks_.size()) return;
                Track& track = tracks_[c.track];
                const auto* update = std::get_if<ModularSettingsUpdate>(&c.settings.settings);
                const auto* expression =
                    update != nullptr ? std::get_if<modular::ExpressionUpdate>(&update->payload) : nullptr;
                // Expression lanes are also kept on the track, but just when its instrument
                // accepts expression; the settings update itself goes through either way.
                if (c.settings.model == InstrumentModel::ModularPatch && expression != nullptr &&
                    track.instrument->accepts_expression()) {
                    const auto& l = expression->lanes;
                    track.has_remembered_expression = true;
                    track.remembered_expression = {l[0], l[1], l[2], l[3]};
                }
                track.instrument->update_settings(c.settings);
            } else if constexpr (std::is_same_v<C, EngineCommand::TrackGain>) {
                // The old tails of a replaced program ring on through their own smoothers: they
                // glide to the new gain with the track.
                if (c.track >= tracks_.size() || !std::isfinite(c.gain)) return;
                Track& track = tracks_[c.track];
                // Clamped rather than refused: a gain of 6 becomes 4 and a negative one 0, while
                // NaN and infinity were dropped above. Writing just the target leaves the glide to
                // the smoother.
                const double gain = std::clamp(c.gain, 0.0f, 4.0f);
                track.gain_smoother.target = gain;
                for (OldTail& tail : track.old_tails) {
                    if (!tail) continue;
                    ReplacementMember& m = tail.member();
                    if (m.mapping_owner) fatal("internal error: entered unreachable code: mapping owners never enter old-tail storage");
                    m.fade.target = gain;
                }
            } else if constexpr (std::is_same_v<C, EngineCommand::MasterGain>) {
                if (std::isfinite(c.gain)) master_smoother_.target = std::clamp(c.gain, 0.0f, 4.0f);
            } else if constexpr (std::is_same_v<C, EngineCommand::Midi> || std::is_same_v<C, EngineCommand::MpeSetup>) {
                // A receiver index can lie in range and still be empty, because attach_receiver
                // leaves gaps.
                if (c.receiver >= receivers_.size() || !receivers_[c.receiver]) return;
                MpeReceiver& receiver = *receivers_[c.receiver];
                if constexpr (std::is_same_v<C, EngineCommand::Midi>) {
                    receiver.route_midi(c.message, *this);
                } else {
                    receiver.configure(*this);
                }
                // Only an enabled entry of the shared table takes the status.
                if (c.receiver < shared_->receivers.size() && shared_->receivers[c.receiver].enabled != 0) {
                    shared_->receivers[c.receiver].status = receiver.status();
                }
            } else if constexpr (std::is_same_v<C, EngineCommand::RoutedEvent>) {
                ReplacementHandle::route_event(*this, c.track, c.event);
            } else if constexpr (std::is_same_v<C, EngineCommand::TrackHold>) {
                set_track_hold(c.track, c.hold);
            } else if constexpr (std::is_same_v<C, EngineCommand::Playback>) {
                apply_playback(c.action);
            } else if constexpr (std::is_same_v<C, EngineCommand::Transport>) {
                apply_transport(c);
            } else if constexpr (std::is_same_v<C, EngineCommand::EffectParameter>) {
                // The target is looked up for each command rather than kept, so a chain that has
                // been swapped or is absent is handled here.
                if (EffectChain* chain = effect_target(c.target)) chain->set_parameter(c.node, c.key, c.value);
            } else if constexpr (std::is_same_v<C, EngineCommand::EffectReset>) {
                if (EffectChain* chain = effect_target(c.target)) chain->reset();
            }
            // Nop.
        },
        command.value);
}

}  // namespace velmora::synth
