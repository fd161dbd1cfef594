#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <thread>

#include "device_fixture.hpp"
#include "velmora/codec/decode.hpp"
#include "velmora/device/player.hpp"
#include "velmora/testing/fixture_tools.hpp"
#include "velmora/testing/setup_skip.hpp"
#include "velmora/testing/temp_dir.hpp"

namespace velmora::device {
namespace {

TEST(Mixer, ModesSoloAndEffectiveGain) {
    TransportState s = TransportState::make_default();
    EXPECT_TRUE(Mixer::is_in_mode(4, s, false));
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Score), 1.0f);
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Original), 0.0f);
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Click), 0.0f);
    s.metronome = true;
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Click), 0.7f);

    Mixer::apply_mode(0, s, true);
    EXPECT_EQ(s.muted, (std::array<bool, 5>{true, false, false, true, false}));
    Mixer::apply_mode(0, s, false);
    EXPECT_EQ(s.muted, (std::array<bool, 5>{false, true, true, true, false}));
    EXPECT_TRUE(Mixer::is_in_mode(0, s, false));
    EXPECT_FALSE(Mixer::is_in_mode(0, s, true));

    s.muted = {};
    s.solo = 1;
    EXPECT_FALSE(Mixer::is_in_mode(0, s, false));
    for (auto c : {MixerChannel::Original, MixerChannel::Backing, MixerChannel::Score})
        EXPECT_EQ(MixerState::effective_gain(s, c), 0.0f);
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Isolated), 1.0f);
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Click), 0.7f);
    s.muted[4] = true;
    EXPECT_EQ(MixerState::effective_gain(s, MixerChannel::Click), 0.0f);
    Mixer::apply_mode(3, s, false);
    EXPECT_EQ(s.solo, no_solo);
    EXPECT_TRUE(s.muted[4]);  // the click's mute is left alone
    EXPECT_EQ(s.muted, (std::array<bool, 5>{true, true, false, false, true}));
}

TEST(Mixer, FramesFromSecondsAndPrimaryClip) {
    EXPECT_EQ(seconds_to_frame(-1.0, 48000), 0u);
    EXPECT_EQ(seconds_to_frame(std::nan(""), 48000), 0u);
    EXPECT_EQ(seconds_to_frame(1.5, 48000), 72000u);
    EXPECT_EQ(seconds_to_frame(0.5 / 48000.0, 48000), 1u);
    EXPECT_EQ(seconds_to_frame(1e300, 48000), ~std::uint64_t{0});
    std::vector<ChannelClip> clips{{MixerChannel::Click, nullptr}, {MixerChannel::Score, nullptr},
                                   {MixerChannel::Original, nullptr}};
    EXPECT_EQ(TrackSet::primary_clip(clips), &clips[1]);
    EXPECT_EQ(TrackSet::primary_clip({}), nullptr);
}

TEST(Mixer, WaveformColumnAtPlayhead) {
    // 2,800 frames at 1 kHz: 1400 columns of 2 ms, column k holding the level k / 1400.
    pcm::AudioBuffer audio;
    audio.sample_rate = 1000;
    for (int k = 0; k < 1400; ++k) audio.samples.insert(audio.samples.end(), 2, static_cast<float>(k) / 1400.0f);
    const std::vector<ChannelOverview> clips{{MixerChannel::Isolated, pcm::WaveformOverview::from_audio(audio)}};
    struct Case {
        MixerChannel channel;
        double seconds;
        float column;
    };
    for (const Case& c : std::vector<Case>{{MixerChannel::Isolated, 0.0, 0.0f},
                                           {MixerChannel::Isolated, 1.4, 700.0f / 1400.0f},
                                           {MixerChannel::Isolated, 0.0019, 0.0f},  // truncated
                                           {MixerChannel::Isolated, 0.0021, 1.0f / 1400.0f},
                                           {MixerChannel::Isolated, 2.799, 1399.0f / 1400.0f},
                                           {MixerChannel::Isolated, 2.8, 0.0f},  // past the end
                                           {MixerChannel::Isolated, 1e300, 0.0f},
                                           {MixerChannel::Isolated, -3.0, 0.0f},
                                           {MixerChannel::Isolated, std::nan(""), 0.0f},
                                           {MixerChannel::Original, 1.4, 0.0f}}) {
        EXPECT_EQ(WaveformSet::column_at(clips, c.channel, c.seconds), c.column) << c.seconds;
    }
    // An empty recording has one zero column; a very short one is stretched over 1 ms.
    pcm::AudioBuffer empty;
    empty.sample_rate = 1000;
    const std::vector<ChannelOverview> short_clip{{MixerChannel::Score, pcm::WaveformOverview::from_audio(empty)}};
    EXPECT_EQ(WaveformSet::column_at(short_clip, MixerChannel::Score, 0.0), 0.0f);
    EXPECT_EQ(WaveformSet::column_at({}, MixerChannel::Score, 0.0), 0.0f);
}

struct Rig {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    Rig() { host->default_device = std::make_shared<FakeDevice>(test::device_named("Fake Output")); }
    PlayerContext context() { return {host, {}, {}}; }
    std::shared_ptr<FakeStreamRecord> stream() { return host->default_device->last_build(); }
};

std::vector<float> click(std::size_t frames, std::uint32_t rate) {
    std::vector<float> v(frames, 0.0f);
    for (std::size_t i = 0; i < frames; i += rate / 4)
        for (std::size_t k = 0; k < 48 && i + k < frames; ++k) v[i + k] = 0.8f;
    return v;
}

TEST(Player, TransportSettingsReachTheAudioSide) {
    Rig rig;
    const std::vector<ChannelClip> clips{{MixerChannel::Score, test::mono_source(std::vector<float>(48000, 0.2f), 48000)}};
    TransportState t = TransportState::make_default();
    t.playing = true;
    t.speed = 2.0;
    auto player = Player::create(clips, 0.0, t, rig.context());
    ASSERT_TRUE(player) << player.error();
    EXPECT_NEAR((*player)->pitch_semitones(), -7.0196f, 1e-3f);
    std::vector<float> buf(2 * 512);
    ASSERT_TRUE(rig.stream()->pump(buf.data(), buf.size()));
    EXPECT_EQ((*player)->transport_snapshot().current_frame, 768u);  // posted as speed 1.5
    t.speed = 0.25;
    (*player)->apply_transport(t);
    EXPECT_NEAR((*player)->pitch_semitones(), 12.0f, 1e-5f);
    rig.stream()->pump(buf.data(), buf.size());
    EXPECT_EQ((*player)->transport_snapshot().current_frame, 768u + 256u);
    (*player)->seek_seconds(-3.0);
    rig.stream()->pump(buf.data(), buf.size());
    EXPECT_EQ((*player)->transport_snapshot().current_frame, 256u);
    EXPECT_EQ((*player)->transport_snapshot().sample_rate, 48000u);
    EXPECT_TRUE((*player)->transport_snapshot().playing);
    EXPECT_EQ((*player)->output_error_message(), std::nullopt);
    rig.stream()->raise_error(StreamErrorKind::DeviceNotAvailable);
    EXPECT_EQ((*player)->output_error_message(), "audio output device is no longer available");
}

TEST(Player, EmptyAndReversedLoopsArePostedInactive) {
    struct Case {
        std::pair<double, double> loop;
        bool holds;
    };
    for (const Case& c : {Case{{0.01, 0.01}, false}, Case{{0.03, 0.01}, false}, Case{{0.0, 0.01}, true}}) {
        Rig rig;
        const std::vector<ChannelClip> clips{
            {MixerChannel::Score, test::mono_source(std::vector<float>(48000, 0.2f), 48000)}};
        TransportState t = TransportState::make_default();
        t.playing = true;
        t.loop = c.loop;
        auto player = Player::create(clips, 0.0, t, rig.context());
        ASSERT_TRUE(player);
        std::vector<float> buf(2 * 2048);
        rig.stream()->pump(buf.data(), buf.size());
        const auto frame = (*player)->transport_snapshot().current_frame;
        if (c.holds) EXPECT_LE(frame, 480u);
        else EXPECT_EQ(frame, 2048u);
    }
}

TEST(Player, StartFailuresAreDisplayTexts) {
    Rig rig;
    rig.host->default_device = nullptr;
    const std::vector<ChannelClip> clips{{MixerChannel::Score, test::mono_source(std::vector<float>(480, 0.2f), 48000)}};
    auto none = Player::create(clips, 0.0, TransportState::make_default(), rig.context());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "audio device error: no default output device available");
    auto empty = Player::create({}, 0.0, TransportState::make_default(), rig.context());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "invalid input: playback needs at least one track");
}

// The clip of the end-to-end tests: 440 Hz left and 660 Hz right, one second of 16-bit WAV made
// by sox (which takes the synth arguments after the output file) and decoded as on opening.
std::optional<pcm::AudioBuffer> sox_two_tone_clip(const velmora::testing::TempDir& dir) {
    const auto synth = velmora::testing::run_tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16",
                                                   dir.file("clip.wav").string(), "synth", "1", "sine", "440",
                                                   "sine", "660", "vol", "0.5"});
    EXPECT_EQ(synth.exit_code, 0) << synth.output;
    auto clip = codec::decode_unlimited(dir.file("clip.wav"));
    EXPECT_TRUE(clip) << codec::message(clip.error());
    if (synth.exit_code != 0 || !clip) return std::nullopt;
    return std::move(*clip);
}

// Plays a WAV clip (sox, decoded as on opening) with the click through the player and the fake
// device and compares the captured output with the same mix rendered directly: fade-in, loop
// seam and speed with pitch kept.
TEST(Player, EndToEndOutputMatchesTheExpectedMix) {
    constexpr std::uint32_t rate = 48000;
    const std::size_t frames = rate;
    if (!velmora::testing::tool_available("sox")) VELMORA_SKIP_UNLESS_CI("sox");
    velmora::testing::TempDir dir;
    auto clip = sox_two_tone_clip(dir);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->frames(), frames);
    const auto clk = click(frames, rate);
    Rig rig;
    rig.host->default_device = std::make_shared<FakeDevice>(
        test::device_named("Fake Output", OutputConfig{2, rate, SampleFormat::I16, std::nullopt}));
    const std::vector<ChannelClip> clips{{MixerChannel::Original, playback::make_playback_source(std::move(*clip))},
                                         {MixerChannel::Click, test::mono_source(clk, rate)}};
    TransportState t = TransportState::make_default();
    Mixer::apply_mode(0, t, false);
    t.metronome = true;
    t.playing = true;
    t.gains[0] = 0.5f;  // made with a gain of 1; a start from silence begins at 0.5
    t.speed = 1.25;
    t.loop = std::pair{0.1, 0.2};
    auto player = Player::create(clips, 0.0, t, rig.context());
    ASSERT_TRUE(player) << player.error();

    // The reference: the same tracks, the creation settings, then the posted ones.
    playback::TrackSources sources;
    sources.push_back({std::nullopt, clips[0].audio});
    sources.push_back({std::nullopt, clips[1].audio});
    auto ref = playback::BufferPlayer::create(rate, *playback::BufferPlayer::build_tracks(sources, rate), {}, 0);
    playback::TransportSettings posted;
    posted.loop_active = true;
    posted.loop_start = 4800;
    posted.loop_end = 9600;
    posted.mode_word = 1;
    posted.track_gains = {0.5f, 0.7f};
    posted.speed = 1.25;
    posted.ramp_seconds = 0.004f;
    posted.playing = true;
    ref.player.apply_settings(posted);
    ref.transport->request_seek(0);
    fx::PitchShifter pl(rate), pr(rate);
    const float semis = static_cast<float>(-12.0 * std::log2(1.25));

    std::vector<float> l(2048), r(2048);
    std::vector<std::int16_t> device(2 * 2048);
    std::size_t differing = 0;
    bool settled = false;
    for (int block = 0; block < 30; ++block) {
        ASSERT_TRUE(rig.stream()->pump(device.data(), device.size()));
        pl.set_semitones(semis);
        pr.set_semitones(semis);
        ref.player.render(l, r);
        for (std::size_t i = 0; i < 2048; ++i) {
            const std::int16_t el = to_i16(output_channel_sample(pl.process(l[i]), 0.0f, 0, 2));
            const std::int16_t er = to_i16(output_channel_sample(0.0f, pr.process(r[i]), 1, 2));
            differing += (device[2 * i] != el) + (device[2 * i + 1] != er);
        }
        if (block == 0) settled = ref.player.track_gains()[0].current == 0.5f;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(settled);
    // The loop keeps the playhead inside 0.1..0.2 s.
    const auto snap = (*player)->transport_snapshot();
    EXPECT_GE(snap.current_frame, 4800u);
    EXPECT_LE(snap.current_frame, 9600u);
}

// Plays the clips through a player on a 16-bit stereo fake device and returns `blocks` device
// buffers of 2048 frames, interleaved.
std::vector<std::int16_t> play_16_bit(const std::vector<ChannelClip>& clips, const TransportState& t, int blocks) {
    Rig rig;
    rig.host->default_device = std::make_shared<FakeDevice>(
        test::device_named("Fake Output", OutputConfig{2, 48000, SampleFormat::I16, std::nullopt}));
    auto player = Player::create(clips, 0.0, t, rig.context());
    EXPECT_TRUE(player) << player.error();
    if (!player) return {};
    std::vector<std::int16_t> out(static_cast<std::size_t>(blocks) * 2 * 2048);
    for (int b = 0; b < blocks; ++b) {
        EXPECT_TRUE(rig.stream()->pump(out.data() + static_cast<std::size_t>(b) * 2 * 2048, 2 * 2048));
    }
    return out;
}

// The frequency in lo..hi Hz of the sine that best fits one channel of interleaved 16-bit frames
// [from, from + n): the least-squares sine's amplitude peaks there. A 1 Hz search, then 0.05 Hz
// around its best.
double fitted_frequency(const std::vector<std::int16_t>& frames, std::size_t channel, std::size_t from, std::size_t n,
                        double lo, double hi) {
    const auto power = [&](double f) {
        const double w = 2.0 * std::numbers::pi * f / 48000.0;
        double c = 0.0, s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = frames[2 * (from + i) + channel];
            c += x * std::cos(w * static_cast<double>(i));
            s += x * std::sin(w * static_cast<double>(i));
        }
        return c * c + s * s;
    };
    const auto search = [&](double a, double b, double step) {
        double best = a, best_power = -1.0;
        for (double f = a; f <= b; f += step) {
            if (const double p = power(f); p > best_power) {
                best_power = p;
                best = f;
            }
        }
        return best;
    };
    const double coarse = search(lo, hi, 1.0);
    return search(coarse - 1.0, coarse + 1.0, 0.05);
}

// Independent of the player's own code: at speed 1, once the start has faded in, every output
// sample is 0.5 x clip + 0.7 x click formed in float, scaled by 32768, truncated toward zero
// and saturated, left and right each with their own tone. One step of rounding is allowed, no
// more.
TEST(Player, EndToEndAtSpeedOneIsTheGainedSumOfClipAndClick) {
    if (!velmora::testing::tool_available("sox")) VELMORA_SKIP_UNLESS_CI("sox");
    velmora::testing::TempDir dir;
    auto clip = sox_two_tone_clip(dir);
    ASSERT_TRUE(clip);
    const std::vector<float> source = clip->samples;
    const auto clk = click(clip->frames(), 48000);
    const std::vector<ChannelClip> clips{{MixerChannel::Original, playback::make_playback_source(std::move(*clip))},
                                         {MixerChannel::Click, test::mono_source(clk, 48000)}};
    TransportState t = TransportState::make_default();
    Mixer::apply_mode(0, t, false);
    t.metronome = true;
    t.playing = true;
    t.gains[0] = 0.5f;
    const int blocks = 23;  // the whole second
    const auto out = play_16_bit(clips, t, blocks);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(blocks) * 2 * 2048);
    const auto expected = [](float clip_sample, float click_sample) {
        const float mixed = std::clamp(0.5f * clip_sample + 0.7f * click_sample, -1.0f, 1.0f);
        return static_cast<std::int16_t>(std::clamp(std::trunc(mixed * 32768.0f), -32768.0f, 32767.0f));
    };
    // 0.3 s of fade-in: 20 time constants of 15 ms.
    std::size_t differing = 0, clicks = 0;
    for (std::size_t i = 14400; i < out.size() / 2; ++i) {
        clicks += clk[i] != 0.0f;
        for (std::size_t c = 0; c < 2; ++c) {
            const std::int16_t want = expected(source[2 * i + c], clk[i]);
            if (std::abs(out[2 * i + c] - want) > 1 && differing++ < 5)
                ADD_FAILURE() << "frame " << i << " channel " << c << ": " << out[2 * i + c] << ", expected " << want;
        }
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(clicks, 0u);
}

// At 1.25 times the speed with the pitch kept, the left channel still sounds the clip's 440 Hz
// and the right its 660 Hz, not the 550 and 825 Hz of the faster reading alone.
TEST(Player, EndToEndFasterWithPitchKeptSoundsTheClipsTones) {
    if (!velmora::testing::tool_available("sox")) VELMORA_SKIP_UNLESS_CI("sox");
    velmora::testing::TempDir dir;
    auto clip = sox_two_tone_clip(dir);
    ASSERT_TRUE(clip);
    const std::vector<ChannelClip> clips{{MixerChannel::Original, playback::make_playback_source(std::move(*clip))}};
    TransportState t = TransportState::make_default();
    Mixer::apply_mode(0, t, false);
    t.playing = true;
    t.speed = 1.25;
    const auto out = play_16_bit(clips, t, 16);
    ASSERT_EQ(out.size(), 16u * 2 * 2048);
    // From frame 4096 to the end of what was played (about 0.6 s), inside the clip's 0.8 s at
    // this speed.
    const std::size_t frames = out.size() / 2 - 4096;
    const double left = fitted_frequency(out, 0, 4096, frames, 300.0, 1000.0);
    const double right = fitted_frequency(out, 1, 4096, frames, 300.0, 1000.0);
    // The shifter's crossfades between its two read taps jump the phase and pull the fitted
    // peak by a few hertz; within 1 % of the tone is the clip's pitch, and far from the 550 and
    // 825 Hz of the reading alone or the tones of a shift that is off by a tenth of its step.
    EXPECT_NEAR(left, 440.0, 4.4);
    EXPECT_NEAR(right, 660.0, 6.6);
}

class DropWatch : public PlayerObserver {
public:
    explicit DropWatch(std::shared_ptr<std::atomic<std::thread::id>> where) : where_(std::move(where)) {}
    ~DropWatch() override { *where_ = std::this_thread::get_id(); }
    void wake() override { ++wakes; }
    int wakes = 0;

private:
    std::shared_ptr<std::atomic<std::thread::id>> where_;  // read by the test while the retire thread runs
};

TEST(Player, RetireJoinsTheWorkerOffTheCallingThread) {
    Rig rig;
    auto dropped_on = std::make_shared<std::atomic<std::thread::id>>();
    DropWatch* watch = nullptr;
    PlayerContext ctx = rig.context();
    ctx.spawn_observer = [&](std::shared_ptr<const PlaybackParts>, std::shared_ptr<const std::atomic<bool>>)
        -> std::expected<std::unique_ptr<PlayerObserver>, std::error_code> {
        auto w = std::make_unique<DropWatch>(dropped_on);
        watch = w.get();
        return w;
    };
    const std::vector<ChannelClip> clips{{MixerChannel::Score, test::mono_source(std::vector<float>(4800, 0.2f), 48000)}};
    TransportState t = TransportState::make_default();
    t.playing = true;
    auto player = Player::create(clips, 0.0, t, ctx);
    ASSERT_TRUE(player);
    EXPECT_EQ(watch->wakes, 1);
    (*player)->apply_transport(t);
    EXPECT_EQ(watch->wakes, 1);  // no change of the playing flag, no wake
    const auto stream = rig.stream();
    PlayerRetirement::spawn(std::move(*player));
    for (int i = 0; i < 2000 && !stream->dropped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(stream->dropped());
    for (int i = 0; i < 2000 && dropped_on->load() == std::thread::id{}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(dropped_on->load(), std::thread::id{});
    EXPECT_NE(dropped_on->load(), std::this_thread::get_id());
}

// Through the player and a float device: play, pause, play and retire never step by more than
// the gain smoother allows on a constant clip, a muted clip never sounds, and the stream is let
// go only once the retirement's fade has gone silent.
TEST(Player, PlayPauseAndRetireFadeAndTheStreamGoesOnceSilent) {
    constexpr std::uint32_t rate = 48000;
    constexpr std::size_t block = 512;
    Rig rig;
    rig.host->default_device = std::make_shared<FakeDevice>(
        test::device_named("Fake Output", OutputConfig{2, rate, SampleFormat::F32, std::nullopt}));
    const std::vector<ChannelClip> clips{
        {MixerChannel::Original, test::mono_source(std::vector<float>(4 * rate, 0.5f), rate)},
        {MixerChannel::Score, test::mono_source(std::vector<float>(4 * rate, -0.25f), rate)}};
    TransportState t = TransportState::make_default();
    Mixer::apply_mode(0, t, false);  // the original alone
    auto player = Player::create(clips, 0.0, t, rig.context());
    ASSERT_TRUE(player) << player.error();
    const auto stream = rig.stream();

    std::vector<float> heard;  // the left channel
    std::vector<float> buffer(2 * block);
    const auto pump = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            if (!stream->pump(buffer.data(), buffer.size())) return false;
            for (std::size_t i = 0; i < block; ++i) heard.push_back(buffer[2 * i]);
        }
        return true;
    };
    ASSERT_TRUE(pump(2));
    for (const bool playing : {true, false, true}) {
        t.playing = playing;
        (*player)->apply_transport(t);
        ASSERT_TRUE(pump(30));
    }
    const std::size_t retired_at = heard.size();
    PlayerRetirement::spawn(std::move(*player));
    for (int i = 0; i < 2000 && pump(1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stream->dropped());

    const float allowed = 0.5f * playback::GainSmoother::coefficient_for(rate) * 1.0001f;
    float step = 0.0f;
    for (std::size_t i = 1; i < heard.size(); ++i) step = std::max(step, std::fabs(heard[i] - heard[i - 1]));
    EXPECT_LE(step, allowed);
    EXPECT_EQ(*std::min_element(heard.begin(), heard.end()), 0.0f) << "the muted score never sounds";
    EXPECT_EQ(*std::max_element(heard.begin(), heard.end()), 0.5f);
    EXPECT_EQ(heard[2 * block], 0.5f * playback::GainSmoother::coefficient_for(rate)) << "the first step of the fade-in";
    EXPECT_GT(heard[retired_at], 0.45f) << "still at full level when retired";
    EXPECT_EQ(heard.back(), 0.0f) << "silent before the stream went";
}

}  // namespace
}  // namespace velmora::device
