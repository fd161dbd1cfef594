/*
 * Drives playback: it turns workspace commands into transport state and brings sound in through
 * two background jobs, a render that yields sources and a playback job that makes a player from
 * them. poll takes finished jobs, installs the player and derives the playhead from its snapshots,
 * so it has to be called repeatedly. state_ holds the wanted settings, which push_settings passes
 * to the live player. Note previews have a job and a player of their own beside this. PlayerHold
 * owns the players and hands them to a retire function when they go.
 */
#include "velmora/app/state/transport.hpp"

#include "velmora/base/tracked_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace velmora::app {
namespace {

constexpr float max_fader_gain = 1.5f;

bool valid_channel(std::uint8_t channel) { return channel <= channel::click; }

bool both_stems(const engine::Session& session) {
    return session.recording().keyboard.has_value() && session.recording().backing.has_value();
}

// At most `limit`; a value that is not a number becomes `limit`.
double at_most(double value, double limit) { return value <= limit ? value : limit; }

// A sample rate of 0 would divide by zero, so the caller's fallback is returned instead. Otherwise
// 72000 frames at 48000 Hz give 1.5 s.
double position_seconds(const device::TransportSnapshot& snapshot, double otherwise) {
    if (snapshot.sample_rate == 0) return otherwise;
    return static_cast<double>(snapshot.current_frame) / static_cast<double>(snapshot.sample_rate);
}

// A steady clock keeps a change of the system time from stretching or cutting short the hold after
// a seek.
double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The player moves into the closure and is destroyed on the new thread, so the caller does not
// wait for its teardown.
void drop_on_own_thread(std::unique_ptr<TransportPlayer> player) {
    // When the thread cannot start, the player is dropped with the unrun closure, here.
    (void)base::start_tracked_thread("velm-plr-retire", [p = std::move(player)]() mutable { p.reset(); });
}

// A player made on a job thread, held so that even a result nobody takes is retired.
engine::JobResult<PlayerHold> held_player(const decltype(TransportServices::create_player)& create,
                                          const PlaybackSources& sources,
                                          const std::shared_ptr<const PlayerRetire>& retire) {
    // Made with default settings; poll applies the current ones on taking the player, since they
    // may change while the job runs.
    auto player = create(sources, 0.0, device::TransportState::make_default());
    if (!player) return std::unexpected(std::move(player.error()));
    return PlayerHold(std::move(*player), retire);
}

// A playback-stage job that asks for a repaint when it is done.
template <class Body>
engine::JobHandle<PlayerHold> spawn_player_job(Body body, engine::ThreadStart start, const engine::Repaint& repaint) {
    auto handle = engine::worker::spawn_job<PlayerHold>(engine::stage::preparing_playback, std::move(body), start);
    if (repaint) handle.set_repaint(repaint);
    return handle;
}

}  // namespace

// The old player is retired before retire_ is replaced, so it leaves through the function it came
// with. Without the self check, assigning a hold to itself would retire its own player.
PlayerHold& PlayerHold::operator=(PlayerHold&& other) noexcept {
    if (this != &other) {
        retire();
        player_ = std::move(other.player_);
        retire_ = std::move(other.retire_);
    }
    return *this;
}

// A second call returns at once, as player_ is null after the first. Nothing may escape here,
// because an exception leaving a noexcept function ends the program.
void PlayerHold::retire() noexcept {
    if (!player_) return;
    if (retire_ && *retire_) {
        try {
            (*retire_)(std::move(player_));
        } catch (...) {
            // A retirement that cannot start leaves the player to its own destructor.
        }
    }
    // Destroys the player in place when there is no retire function or when the call failed before
    // taking it.
    player_.reset();
}

// Counts whole tenths, cut and not rounded: 75.38 s becomes 753 tenths and prints as 01:15.3.
// Minutes do not roll over into hours, so 3600 s reads 60:00.0.
std::string format_clock_time(double seconds) {
    // Negative times and NaN fail the comparison and read as zero. The cap keeps the cast to an
    // integer in range, since overflow there is undefined.
    const double t = seconds > 0.0 ? std::min(seconds, 1e15) : 0.0;
    const auto n = static_cast<std::uint64_t>(t * 10.0);
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu.%llu", static_cast<unsigned long long>(n / 600),
                  static_cast<unsigned long long>((n / 10) % 60), static_cast<unsigned long long>(n % 10));
    return text;
}

Transport::Transport(TransportServices services, engine::Repaint repaint)
    : services_(std::move(services)), repaint_(std::move(repaint)), state_(device::TransportState::make_default()) {
    // Only these three services get a default. The others may stay empty, and the job bodies check
    // for that before calling them.
    if (!services_.now) services_.now = steady_seconds;
    if (!services_.retire) services_.retire = drop_on_own_thread;
    if (!services_.start_thread) services_.start_thread = &engine::start_worker_thread;
    // Shared, because job bodies and the holds they return keep it and may outlive this object.
    retire_ = std::make_shared<const PlayerRetire>(services_.retire);
}

Transport::~Transport() {
    // Jobs first, so that none delivers a player after the players went.
    render_job_.reset();
    playback_job_.reset();
    preview_job_.reset();
    live_.retire();
    preview_.retire();
}

// Nothing is lost without a live player: poll applies state_ to the next one it installs.
void Transport::push_settings() {
    if (live_) live_->apply_transport(state_);
}

void Transport::seek(double seconds, double duration) {
    // std::clamp lets NaN through, which would then reach the playhead and the player.
    if (std::isnan(seconds)) return;
    playhead_ = std::clamp(seconds, 0.0, std::max(duration, 0.0));
    // These restart together. The floor stops the latency correction from showing a point before
    // the seek, and last_handed_ must not make a backward seek look like a loop wrap.
    heard_floor_ = last_handed_ = playhead_;
    looped_ = false;
    if (live_) {
        live_->seek_seconds(playhead_);
        // Starts the hold during which poll ignores the player's reported position.
        last_seek_ = services_.now();
    }
}

// Ends are clamped, then put in order: with a duration of 10, a start of 12 and an end of 4 become
// 4 and 10. A range shorter than min_loop_s changes nothing. The bounds are remembered even while
// looping is off, so that ToggleLoop can use them; force switches looping on.
void Transport::set_loop_range(double start, double end, double duration, bool force) {
    if (std::isnan(start) || std::isnan(end)) return;
    const double d = std::max(duration, 0.0);
    double a = std::clamp(start, 0.0, d);
    double b = std::clamp(end, 0.0, d);
    if (a > b) std::swap(a, b);
    if (b - a < min_loop_s) return;
    loop_start_ = a;
    loop_end_ = b;
    if (force || state_.loop) state_.loop = std::pair{a, b};
}

void Transport::apply_command(const WorkspaceCommand& command, const engine::Session& session) {
    duration_ = session.project().end_seconds();
    const double d = duration_;
    const auto loop_or_zero = [&] { return state_.loop ? state_.loop->first : 0.0; };
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, cmd::Play> || std::is_same_v<C, cmd::PlayFrom>) {
                if (!session.has_content()) return;
                if constexpr (std::is_same_v<C, cmd::PlayFrom>) seek(c.seconds, d);
                if (playhead_ >= d) seek(loop_or_zero(), d);
                // The loop is half open: with a loop from 2 to 5, a playhead at 1 or at 5 jumps to
                // 2, while one at 4.9 stays.
                if (state_.loop && (playhead_ < state_.loop->first || playhead_ >= state_.loop->second))
                    seek(state_.loop->first, d);
                state_.playing = true;
                // A running render brings newer sound: the player starts once it is in.
                if (!live_ && !playback_job_ && !render_job_ && sources_) start_playback(*sources_);
            } else if constexpr (std::is_same_v<C, cmd::Pause>) {
                // Playing goes on later from the place last heard, where the readout stops.
                if (state_.playing) seek(playhead_, d);
                state_.playing = false;
            } else if constexpr (std::is_same_v<C, cmd::Stop>) {
                state_.playing = false;
                // The player is told to stop before it is retired, since its destruction may come
                // later on another thread.
                push_settings();
                seek(loop_or_zero(), d);
                // Stopped, the output device and the player's observer thread are let go; a
                // pause keeps them for a quick resume.
                live_.retire();
                // A player still being made would otherwise arrive after the stop. A running
                // render is left alone, and its sources serve the next Play.
                playback_job_.reset();
            } else if constexpr (std::is_same_v<C, cmd::Seek>) {
                seek(c.seconds, d);
            } else if constexpr (std::is_same_v<C, cmd::SetRate>) {
                if (std::isfinite(c.rate)) state_.speed = c.rate;
            } else if constexpr (std::is_same_v<C, cmd::ToggleLoop>) {
                // Written as a negation so that a NaN duration is refused along with one too short
                // to loop.
                if (!(d > min_loop_s)) return;
                if (state_.loop) {
                    state_.loop.reset();
                } else {
                    state_.loop = std::pair{loop_start_, loop_end_};
                }
            } else if constexpr (std::is_same_v<C, cmd::SetLoopStart>) {
                // A start placed past the old end pushes the end to loop_nudge_s after it;
                // otherwise set_loop_range would swap the two.
                const double end =
                    std::isnan(loop_end_) ? c.seconds + loop_nudge_s : std::max(c.seconds + loop_nudge_s, loop_end_);
                set_loop_range(c.seconds, end, d, false);
            } else if constexpr (std::is_same_v<C, cmd::SetLoopEnd>) {
                // The mirror case: an end placed before the old start pulls the start back, but
                // not below zero.
                const double start = std::min(loop_start_, std::max(c.seconds - loop_nudge_s, 0.0));
                set_loop_range(start, c.seconds, d, false);
            } else if constexpr (std::is_same_v<C, cmd::SetLoopRange>) {
                set_loop_range(c.start, c.end, d, true);
            } else if constexpr (std::is_same_v<C, cmd::ClearLoop>) {
                state_.loop.reset();
                // The remembered bounds return to the whole project, so the next ToggleLoop loops
                // all of it.
                loop_start_ = 0.0;
                loop_end_ = d;
            } else if constexpr (std::is_same_v<C, cmd::ToggleMetronome>) {
                state_.metronome = !state_.metronome;
            } else if constexpr (std::is_same_v<C, cmd::SetMixMode>) {
                apply_mix_mode(c.mode, both_stems(session));
            } else if constexpr (std::is_same_v<C, cmd::SetChannelGain>) {
                // Five channels only, and no NaN on its way to the audio thread.
                if (valid_channel(c.channel) && std::isfinite(c.gain))
                    state_.gains[c.channel] = std::clamp(c.gain, 0.0f, max_fader_gain);
            } else if constexpr (std::is_same_v<C, cmd::SetMasterGain>) {
                if (std::isfinite(c.gain)) state_.master_gain = std::clamp(c.gain, 0.0f, max_fader_gain);
            } else if constexpr (std::is_same_v<C, cmd::ToggleMute>) {
                if (!valid_channel(c.channel)) return;
                const bool muted = !state_.muted[c.channel];
                state_.muted[c.channel] = muted;
                // Solo gives way when it contradicts the new mute. With channel 2 soloed, unmuting
                // 1 or muting 2 clears the solo, while muting 1 leaves it.
                if ((!muted && state_.solo != channel::no_solo && state_.solo != c.channel) ||
                    (muted && state_.solo == c.channel))
                    state_.solo = channel::no_solo;
            } else if constexpr (std::is_same_v<C, cmd::ToggleSolo>) {
                if (!valid_channel(c.channel)) return;
                if (state_.solo == c.channel) {
                    state_.solo = channel::no_solo;
                } else {
                    state_.solo = c.channel;
                    // A soloed channel must not stay muted, or the solo would contradict its mute.
                    state_.muted[c.channel] = false;
                }
            }
        },
        command);
    // A return inside the visitor leaves only the lambda, so this push also follows commands that
    // were turned down.
    push_settings();
}

void Transport::apply_mix_mode(MixMode mode, bool stems) {
    device::Mixer::apply_mode(static_cast<std::uint8_t>(mode), state_, stems);
}

void Transport::start_playback(const PlaybackSources& sources) {
    // Nothing has sound yet (a document of notes before the score is rendered).
    if (sources.empty()) return;
    // The body runs on a job thread, so it captures copies and never touches this object.
    auto body = [create = services_.create_player, retire = retire_, sources](
                    const CancelFlag&, engine::JobProgress&) -> engine::JobResult<PlayerHold> {
        if (!create) return engine::fail(engine::ErrorKind::Internal, "Playback is not available.");
        return held_player(create, sources, retire);
    };
    // Dropping the earlier job first means that a player made from older sources cannot be
    // installed later.
    playback_job_.reset();
    playback_job_.emplace(spawn_player_job(std::move(body), services_.start_thread, repaint_));
}

void Transport::prepare_sound(const engine::Session& session, project::Patch patch) {
    ++sound_preparations_;
    render_job_.reset();
    if (session.has_content()) {
        RenderRequest request{session.project_arc(), session.recording(), patch};
        auto body = [render = services_.render, request = std::move(request)](
                        const CancelFlag& cancel, engine::JobProgress& progress) -> engine::JobResult<PlaybackSources> {
            // Without a render service the sources come from recording_sources alone.
            if (!render) return recording_sources(request, cancel);
            return render(request, cancel, progress);
        };
        render_job_.emplace(engine::worker::spawn_job<PlaybackSources>(engine::stage::preparing_playback,
                                                                       std::move(body), services_.start_thread));
        if (repaint_) render_job_->set_repaint(repaint_);
    }
    // Callers set duration_ first, as the project may have become shorter: with a duration of 8, a
    // playhead at 12 moves to 8. The active state_.loop is not touched here.
    playhead_ = at_most(playhead_, duration_);
    loop_start_ = at_most(loop_start_, duration_);
    loop_end_ = at_most(loop_end_, duration_);
}

void Transport::set_sound(const engine::Session& session, project::Patch patch) {
    duration_ = session.project().end_seconds();
    // With content, the live player goes on with the old sound until poll takes the new sources.
    // Only the pending playback job goes, since it holds the old ones.
    if (session.has_content()) {
        playback_job_.reset();
        prepare_sound(session, patch);
        return;
    }
    state_.playing = false;
    push_settings();
    live_.retire();
    playback_job_.reset();
    sources_.reset();
    render_job_.reset();
}

void Transport::reset(const engine::Session& session, project::Patch patch) {
    duration_ = session.project().end_seconds();
    state_.playing = false;
    // Pushed before the loop and the mix change, so the old player is stopped without taking on
    // the new document's settings.
    push_settings();
    playhead_ = 0.0;
    loop_start_ = 0.0;
    loop_end_ = duration_;
    state_.loop.reset();
    last_seek_.reset();
    preview_.retire();
    preview_job_.reset();
    apply_mix_mode(session.has_recording() ? MixMode::Original : MixMode::Score, both_stems(session));
    live_.retire();
    playback_job_.reset();
    // Cleared so that a Play arriving before the render is done cannot start the previous
    // document's sound.
    sources_.reset();
    prepare_sound(session, patch);
}

void Transport::spawn_preview_job(std::uint8_t pitch, std::uint8_t velocity, project::Patch patch) {
    auto body = [prepare = services_.prepare_audition, create = services_.create_player, retire = retire_, pitch,
                 velocity, patch](const CancelFlag& cancel, engine::JobProgress&) -> engine::JobResult<PlayerHold> {
        // Without an instrument there is nothing to hear, and nothing is wrong.
        if (!prepare || !create) return PlayerHold();
        auto clip = prepare(pitch, velocity, patch, cancel);
        if (!clip) return std::unexpected(std::move(clip.error()));
        return held_player(create, *clip, retire);
    };
    // A new preview replaces the pending one; a preview already sounding lasts until poll takes
    // the new result.
    preview_job_.reset();
    preview_job_.emplace(spawn_player_job(std::move(body), services_.start_thread, repaint_));
}

// Goes through preview, render, playback and live player in that order. An error returns at once,
// leaving the later stages to the next call.
std::optional<engine::EngineError> Transport::poll() {
    if (preview_job_) {
        if (auto result = preview_job_->try_take()) {
            preview_job_.reset();
            preview_.retire();
            if (!*result) return std::move(result->error());
            // A preview takes only the master gain from the main transport, so mutes, solo, loop
            // and speed do not affect it.
            device::TransportState audition = device::TransportState::make_default();
            audition.master_gain = state_.master_gain;
            audition.playing = true;
            PlayerHold player = std::move(**result);
            if (player) {
                player->apply_transport(audition);
                preview_ = std::move(player);
            }
        }
    }
    if (preview_ && (preview_->transport_snapshot().ended || preview_->output_error_message())) preview_.retire();

    if (render_job_) {
        if (auto result = render_job_->try_take()) {
            render_job_.reset();
            if (!*result) {
                state_.playing = false;
                push_settings();
                return std::move(result->error());
            }
            sources_ = std::move(**result);
            // Play asked for during the render takes effect here. When paused, the live player is
            // dropped because it holds older sources, and the next Play makes a new one.
            if (state_.playing) {
                start_playback(*sources_);
            } else {
                live_.retire();
            }
        }
    }

    if (playback_job_) {
        if (auto result = playback_job_->try_take()) {
            playback_job_.reset();
            if (!*result) {
                state_.playing = false;
                push_settings();
                return std::move(result->error());
            }
            PlayerHold player = std::move(**result);
            if (player) {
                // A replaced player hands over its own position: 96000 frames at 48000 Hz start
                // the new one at 2.0 s. playhead_ would be slightly early, as it has the latency
                // taken off.
                const double start = live_ ? position_seconds(live_->transport_snapshot(), playhead_) : playhead_;
                playhead_ = heard_floor_ = last_handed_ = start;
                looped_ = false;
                // Position and settings go in before the assignment to live_, which retires the
                // old player.
                player->seek_seconds(start);
                player->apply_transport(state_);
                last_seek_ = services_.now();
                live_ = std::move(player);
            }
        }
    }

    if (live_) {
        if (std::optional<std::string> error = live_->output_error_message()) {
            live_.retire();
            state_.playing = false;
            return engine::EngineError{engine::ErrorKind::Io, std::move(*error)};
        }
        const device::TransportSnapshot snapshot = live_->transport_snapshot();
        // Within seek_hold_s of a seek the playhead stays where the seek put it. Output errors are
        // checked above, so they are reported even during the hold.
        if (last_seek_ && services_.now() - *last_seek_ <= seek_hold_s) return std::nullopt;
        const double handed = position_seconds(snapshot, playhead_);
        if (snapshot.playing && state_.playing) {
            // With a loop on, a position that runs backwards means that the player has wrapped to
            // the loop start.
            if (state_.loop && handed < last_handed_) looped_ = true;
            // What is handed out now is heard latency_s later, scaled by speed: 10.0 s handed at
            // latency 0.2 and speed 1.5 is heard at 9.7.
            double heard = handed - std::max(snapshot.latency_s, 0.0) * std::clamp(state_.speed, 0.5, 1.5);
            // Just after a wrap the tail of the loop is still being heard: in a loop from 2 to 6,
            // a value of 1.9 becomes 5.9. Before any wrap, the floor keeps the value from falling
            // behind the last seek.
            if (looped_ && state_.loop && heard < state_.loop->first)
                heard += state_.loop->second - state_.loop->first;
            else if (!looped_)
                heard = std::max(heard, heard_floor_);
            playhead_ = std::max(heard, 0.0);
        } else {
            playhead_ = handed;
        }
        last_handed_ = handed;
        if (snapshot.ended) state_.playing = false;
        last_seek_.reset();
    }
    return std::nullopt;
}

}  // namespace velmora::app
