#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/app/state/commands.hpp"
#include "velmora/device/player.hpp"
#include "velmora/engine/session.hpp"

namespace velmora::app {

// The playback transport as the application shell sees it: play state, playhead, loop marks
// and the mixer. Audio output and rendering hang off it; here it keeps the values the views
// read and counts the sound preparations it was asked for.
class Transport {
public:
    Transport();

    // Carries out one transport or mixer command against the session's document.
    void apply_command(const WorkspaceCommand& command, const engine::Session& session);
    // Reads the player once per frame; an error text when playback failed.
    std::optional<std::string> poll();
    // A new document: playback stops, the playhead returns to 0, the sound is prepared again.
    void reset(const engine::Session& session, project::Patch patch);
    // Prepares the sound of the current project with `patch`.
    void set_sound(const engine::Session& session, project::Patch patch);
    void spawn_preview_job(std::uint8_t pitch, std::uint8_t velocity, project::Patch patch);
    void apply_mix_mode(MixMode mode, bool stems);

    bool playing() const { return state_.playing; }
    double playhead() const { return playhead_; }
    std::optional<double> loop_start() const { return loop_start_; }
    std::optional<double> loop_end() const { return loop_end_; }
    const device::TransportState& state() const { return state_; }

    // How often the sound was prepared again, and the previews asked for.
    std::uint64_t sound_preparations() const { return sound_preparations_; }
    const std::vector<cmd::PreviewNote>& previews() const { return previews_; }

private:
    device::TransportState state_;
    double playhead_ = 0.0;
    double duration_ = 0.0;
    std::optional<double> loop_start_;
    std::optional<double> loop_end_;
    std::uint64_t sound_preparations_ = 0;
    std::vector<cmd::PreviewNote> previews_;
};

}  // namespace velmora::app
