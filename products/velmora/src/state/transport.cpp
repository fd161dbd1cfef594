#include "velmora/app/state/transport.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

double clamp_time(double seconds, double duration) {
    if (!std::isfinite(seconds)) return 0.0;
    return std::clamp(seconds, 0.0, std::max(duration, 0.0));
}

bool valid_channel(std::uint8_t channel) { return channel <= channel::click; }

}  // namespace

Transport::Transport() : state_(device::TransportState::make_default()) {}

void Transport::apply_command(const WorkspaceCommand& command, const engine::Session& session) {
    duration_ = session.project().end_seconds();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::Play>) {
                state_.playing = true;
            } else if constexpr (std::is_same_v<C, cmd::PlayFrom>) {
                playhead_ = clamp_time(c.seconds, duration_);
                state_.playing = true;
            } else if constexpr (std::is_same_v<C, cmd::Pause>) {
                state_.playing = false;
            } else if constexpr (std::is_same_v<C, cmd::Stop>) {
                state_.playing = false;
                playhead_ = 0.0;
            } else if constexpr (std::is_same_v<C, cmd::Seek>) {
                playhead_ = clamp_time(c.seconds, duration_);
            } else if constexpr (std::is_same_v<C, cmd::SetRate>) {
                if (std::isfinite(c.rate) && c.rate > 0.0) state_.speed = c.rate;
            } else if constexpr (std::is_same_v<C, cmd::ToggleLoop>) {
                if (state_.loop) {
                    state_.loop.reset();
                } else if (loop_start_ && loop_end_ && *loop_start_ < *loop_end_) {
                    state_.loop = std::pair{*loop_start_, *loop_end_};
                }
            } else if constexpr (std::is_same_v<C, cmd::SetLoopStart>) {
                loop_start_ = clamp_time(c.seconds, duration_);
            } else if constexpr (std::is_same_v<C, cmd::SetLoopEnd>) {
                loop_end_ = clamp_time(c.seconds, duration_);
            } else if constexpr (std::is_same_v<C, cmd::SetLoopRange>) {
                loop_start_ = clamp_time(std::min(c.start, c.end), duration_);
                loop_end_ = clamp_time(std::max(c.start, c.end), duration_);
                state_.loop = std::pair{*loop_start_, *loop_end_};
            } else if constexpr (std::is_same_v<C, cmd::ClearLoop>) {
                loop_start_.reset();
                loop_end_.reset();
                state_.loop.reset();
            } else if constexpr (std::is_same_v<C, cmd::ToggleMetronome>) {
                state_.metronome = !state_.metronome;
            } else if constexpr (std::is_same_v<C, cmd::SetMixMode>) {
                apply_mix_mode(c.mode, session.recording().keyboard.has_value() &&
                                           session.recording().backing.has_value());
            } else if constexpr (std::is_same_v<C, cmd::SetChannelGain>) {
                if (valid_channel(c.channel) && std::isfinite(c.gain))
                    state_.gains[c.channel] = std::max(c.gain, 0.0f);
            } else if constexpr (std::is_same_v<C, cmd::SetMasterGain>) {
                if (std::isfinite(c.gain)) state_.master_gain = std::max(c.gain, 0.0f);
            } else if constexpr (std::is_same_v<C, cmd::ToggleMute>) {
                if (valid_channel(c.channel)) state_.muted[c.channel] = !state_.muted[c.channel];
            } else if constexpr (std::is_same_v<C, cmd::ToggleSolo>) {
                if (c.channel < channel::click)
                    state_.solo = state_.solo == c.channel ? channel::no_solo : c.channel;
            }
        },
        command);
}

std::optional<std::string> Transport::poll() { return std::nullopt; }

void Transport::reset(const engine::Session& session, project::Patch patch) {
    state_.playing = false;
    playhead_ = 0.0;
    loop_start_.reset();
    loop_end_.reset();
    state_.loop.reset();
    set_sound(session, patch);
}

void Transport::set_sound(const engine::Session& session, project::Patch) {
    duration_ = session.project().end_seconds();
    ++sound_preparations_;
}

void Transport::spawn_preview_job(std::uint8_t pitch, std::uint8_t velocity, project::Patch) {
    previews_.push_back({pitch, velocity});
}

void Transport::apply_mix_mode(MixMode mode, bool stems) {
    device::Mixer::apply_mode(static_cast<std::uint8_t>(mode), state_, stems);
}

}  // namespace velmora::app
