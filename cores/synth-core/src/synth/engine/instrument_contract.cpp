/*
 * Builds an engine from a request. Unusable gains, rates and transport values are replaced by
 * defaults or pulled into range, while a refusal from the instrument factory or the latency
 * alignment ends the build. Tracks take two passes, because the common latency is known only once
 * every instrument exists. The shared record is filled near the end from the finished tracks and
 * transport.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

namespace {

constexpr double gain_glide_ms = 15.0;
// Above 2^53 a double can no longer hold every whole number, so adding a single beat could be
// lost.
constexpr double largest_start_beat = 9007199254740992.0;  // 2^53
constexpr double largest_tempo_bpm = 1000000.0;

// A NaN or infinite rate becomes 48000. Others are clamped and rounded to a whole number: 1000
// gives 8000, and 44100.4 gives 44100.
float engine_rate(float requested) {
    if (!std::isfinite(requested)) return 48000.0f;
    return std::round(std::clamp(requested, 8000.0f, 384000.0f));
}

// NaN and infinity become 1, while finite values are clamped: -0.5 gives 0 and 9 gives 4.
float clamped_gain(float gain) { return std::isfinite(gain) ? std::clamp(gain, 0.0f, 4.0f) : 1.0f; }

bool valid_start_beat(double beat) { return std::isfinite(beat) && std::fabs(beat) <= largest_start_beat; }
// No isfinite is needed: NaN fails the first comparison and infinity the second.
bool valid_tempo(double tempo) { return tempo > 0.0 && tempo <= largest_tempo_bpm; }

// Beat, tempo and running flag: all three from the request, or all three defaults.
TransportState initial_transport(const std::optional<TransportSpec>& spec, double rate) {
    TransportState t;
    t.sample_rate = rate;
    // Without a running flag the request counts as absent, even if it names a beat and a tempo.
    if (!spec || !spec->running) return t;
    if (spec->start_beat && !valid_start_beat(*spec->start_beat)) return t;
    // Beat 8 with tempo 0 falls back as a whole, so the beat is dropped too. A tempo that is
    // merely missing is no error and becomes 120.
    if (spec->tempo_bpm && !valid_tempo(*spec->tempo_bpm)) return t;
    t.anchor_beat = spec->start_beat.value_or(0.0);
    t.tempo_bpm = spec->tempo_bpm.value_or(120.0);
    t.running = *spec->running ? 1 : 0;
    return t;
}

// Zero selects 128; other values are held between 8 and 1024, so 3 becomes 8.
std::uint64_t clamped_voice_limit(std::uint64_t requested) {
    return requested == 0 ? 128 : std::clamp<std::uint64_t>(requested, 8, 1024);
}

InstrumentBuildError resource(const AdmissionError& error) {
    return InstrumentBuildError{InstrumentBuildErrorCode::Resource, error};
}

}  // namespace

std::expected<Engine, InstrumentBuildError> InstrumentContract::construct(
    EngineRequest request, float sample_rate, const std::optional<dsp::SynthesisMemoryBudget>& budget,
    InstrumentFactoryFunction factory) {
    // The request is ours: its tracks go when this returns, whatever the outcome.
    const std::vector<TrackSpec> specs = std::move(request.tracks);
    const float rate32 = engine_rate(sample_rate);
    const double rate = rate32;
    const dsp::SynthesisMemoryBudget* budget_ptr = budget ? &*budget : nullptr;

    Engine engine;
    engine.sample_rate_ = rate32;
    engine.tracks_.reserve(specs.size());
    std::vector<float> own_latencies;
    own_latencies.reserve(specs.size());

    for (const TrackSpec& spec : specs) {
        std::vector<ScheduledNote> notes;
        std::uint64_t content_end = 0;
        if (spec.notes) {
            // content_end_frame counts only when the track has notes; otherwise its end stays 0.
            notes = *spec.notes;
            content_end = spec.content_end_frame;
        }
        engine.declared_content_end_ = std::max(engine.declared_content_end_, content_end);

        // Capped before the cast, since a request of 2^32 would otherwise wrap to 0 voices.
        const auto polyphony = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(spec.polyphony, std::numeric_limits<std::uint32_t>::max()));
        InstrumentBuild built = factory(rate32, spec.instrument, polyphony, budget_ptr, false);
        if (!built) {
            // Without a budget a failed build is treated as a broken assumption and is fatal, not
            // reported.
            if (!budget) fatal("ordinary instrument construction has no resource limit");
            return std::unexpected(resource(built.error()));
        }
        const float own_latency = (*built)->latency_frames();
        // A latency out of range stops here with its own text, before the placeholder is built.
        LatencyPlan::common_latency(std::span(&own_latency, 1));
        const float gain = clamped_gain(spec.gain);
        // Braced initialisers run in order, so work_profile is read before built is moved into
        // instrument. The alignment is a placeholder from the track's own latency to itself,
        // replaced in the second pass.
        engine.tracks_.push_back(Track{
            .work_profile = (*built)->work_profile(),
            .schedule = NoteSchedule(std::move(notes), content_end),
            .alignment = LatencyAlignment::build(own_latency, own_latency),
            .instrument = std::move(*built),
            .gain_smoother = OnePoleSmoother::create(gain, gain_glide_ms, rate),
            .gain = gain,
        });
        own_latencies.push_back(own_latency);
    }

    const float common = LatencyPlan::common_latency(own_latencies);
    for (std::size_t i = 0; i < engine.tracks_.size(); ++i) {
        auto aligned = LatencyAlignment::admit(own_latencies[i], common, budget_ptr);
        if (!aligned) return std::unexpected(resource(aligned.error()));
        engine.tracks_[i].alignment = std::move(*aligned);
    }

    engine.voice_limit_ = clamped_voice_limit(request.voice_limit);
    engine.master_gain_ = clamped_gain(request.master_gain);
    engine.master_smoother_ = OnePoleSmoother::create(engine.master_gain_, gain_glide_ms, rate);

    const PlaybackAction& action = request.initial_action;
    switch (action.kind) {
        case PlaybackKind::Loop:
            // An empty or reversed range keeps its frames but stores false as the first field.
            engine.loop_ = {action.start_frame < action.end_frame, action.start_frame, action.end_frame};
            break;
        case PlaybackKind::Play: engine.playing_ = true; break;
        case PlaybackKind::Seek:
            engine.position_ = action.frame;
            for (Track& track : engine.tracks_) track.schedule.seek(action.frame);
            break;
        case PlaybackKind::LoopOff:
        case PlaybackKind::Stop: break;
    }

    engine.transport_ = initial_transport(request.transport, rate);

    auto shared = std::make_shared<EngineShared>();
    // These lists are in track order, so entry i describes track i.
    for (const Track& track : engine.tracks_) {
        shared->accepts_identified_notes.push_back(track.instrument->accepts_identified_notes() ? 1 : 0);
    }
    for (const Track& track : engine.tracks_) {
        shared->accepts_expression.push_back(track.instrument->accepts_expression() ? 1 : 0);
    }
    for (const Track& track : engine.tracks_) shared->work_profiles.push_back(track.work_profile);
    shared->program_generations.assign(engine.tracks_.size(), 0);
    shared->beat = engine.transport_.current_beat();
    shared->tempo_bpm = engine.transport_.tempo_bpm;
    shared->running = engine.transport_.running;
    shared->common_latency = common;
    engine.shared_ = std::move(shared);

    // Kept because InsertChain::install_buses later reserves effect storage from this same budget.
    engine.memory_budget_ = budget;
    return engine;
}

}  // namespace velmora::synth
