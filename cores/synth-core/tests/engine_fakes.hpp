#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/support/velocity.hpp"
#include "velmora/synth/testing/silent_instrument.hpp"

namespace velmora::synth::test {

// Logs every call that reaches it with the frame it arrives at: the frames rendered so far.
// Never silent unless told, so that every sub-block reaches `render` and the log shows it.
class RecordingInstrument final : public Instrument {
public:
    enum class Kind : std::uint8_t { NoteOn, NoteOff, Render, ReleaseAll };
    struct Call {
        Kind kind;
        std::uint64_t frame;
        std::uint64_t value;  // the key, or the frames of a render
        friend bool operator==(const Call&, const Call&) = default;
    };

    RecordingInstrument() {
        ++live;
        calls.reserve(4096);
    }
    ~RecordingInstrument() override { --live; }

    void note_on(std::uint8_t key, float, float velocity) override {
        if (map_velocity(velocity) == 0) return note_off(key);
        calls.push_back({Kind::NoteOn, frame, key});
        sounding[clamp_key(key)] = true;
    }
    void note_off(std::uint8_t key) override {
        calls.push_back({Kind::NoteOff, frame, key});
        sounding[clamp_key(key)] = false;
    }
    void release_all() override {
        calls.push_back({Kind::ReleaseAll, frame, 0});
        sounding.fill(false);
    }
    void silence_all() override { sounding.fill(false); }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        calls.push_back({Kind::Render, frame, left.size()});
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] += level;
            right[i] += level;
        }
        frame += left.size();
    }
    bool is_silent() const override { return silent_when_idle && active_voice_count() == 0; }
    std::uint64_t active_voice_count() const override {
        std::uint64_t n = 0;
        for (bool s : sounding) n += s ? 1 : 0;
        return n;
    }
    bool is_note_active(std::uint8_t key) const override { return sounding[clamp_key(key)]; }
    void reset() override { sounding.fill(false); }
    float latency_frames() const override { return latency; }
    void update_transport(const TransportState& t) override { transport = t; }

    std::vector<Call> of(Kind kind) const {
        std::vector<Call> out;
        for (const Call& c : calls) {
            if (c.kind == kind) out.push_back(c);
        }
        return out;
    }

    static inline int live = 0;
    std::vector<Call> calls;
    std::array<bool, 128> sounding{};
    std::uint64_t frame = 0;
    float level = 0.0f;
    float latency = 0.0f;
    bool silent_when_idle = false;
    TransportState transport;
};

// A staged instrument that outputs `level` per frame and fails the frame whose number
// (counted over all its committed frames) is `fail_at`. Never allocates.
class StagedFake final : public testing::SilentInstrument, public StagedRenderer {
public:
    // Instrument: a staged source with no voices of its own.
    StagedRenderer* staged_renderer() override { return this; }
    bool is_silent() const override { return silent; }
    void update_transport(const TransportState&) override { ++transport_updates; }

    // StagedRenderer
    void begin(const TransportState&, std::uint32_t frames) override {
        block_frames = frames;
        committed = 0;
        ++begins;
    }
    StagedStep step() override {
        StagedStep s;
        if (committed_total == fail_at) {
            s.status = 5;
            s.detail = 0xfeed;
            s.reason = 3;
        }
        if (committed_total == saturate_at) s.statistics.saturated = 1;
        s.statistics.counters[0] = 1;
        return s;
    }
    void commit() override {
        left[committed] = level;
        right[committed] = level;
        ++committed;
        ++committed_total;
    }
    void abort() override { ++aborts; }
    StagedOutput take_output() override {
        return {std::span<const float>(left.data(), committed + short_left),
                std::span<const float>(right.data(), committed + short_right), silent};
    }

    std::array<float, staged_block_frames> left{};
    std::array<float, staged_block_frames> right{};
    std::uint32_t block_frames = 0;
    std::size_t committed = 0;
    std::uint64_t committed_total = 0;
    std::uint64_t fail_at = ~std::uint64_t{0};
    std::uint64_t saturate_at = ~std::uint64_t{0};
    float level = 0.25f;
    std::size_t short_left = 0;   // extra frames handed out, a broken source
    std::size_t short_right = 0;
    int begins = 0;
    int aborts = 0;
    bool silent = false;  // silent frames still hold `level`: the engine must not mix them
    int transport_updates = 0;
};

// The instrument factory of the tests: hands out the queued instruments in order, and fails
// the build numbered `fail_at`. A plain function, so the state is static.
struct FakeFactory {
    struct Build {
        float sample_rate;
        InstrumentModel model;
        std::uint32_t polyphony;
        bool with_budget;
        bool option;
    };

    static InstrumentBuild build(float sample_rate, const InstrumentSpec& spec, std::uint32_t polyphony,
                                 const dsp::SynthesisMemoryBudget* budget, bool option) {
        const int index = builds++;
        log.push_back({sample_rate, spec.model, polyphony, budget != nullptr, option});
        if (index == fail_at) return std::unexpected(AdmissionError{AdmissionErrorCode::UnsupportedInstrument});
        if (queue.empty()) return std::make_unique<RecordingInstrument>();
        std::unique_ptr<Instrument> next = std::move(queue.front());
        queue.pop_front();
        return next;
    }

    static void reset() {
        queue.clear();
        log.clear();
        builds = 0;
        fail_at = -1;
    }

    static inline std::deque<std::unique_ptr<Instrument>> queue;
    static inline std::vector<Build> log;
    static inline int builds = 0;
    static inline int fail_at = -1;
};

// A request of one track per instrument; the instruments are built in this order.
inline Engine build_engine(EngineRequest request, std::vector<std::unique_ptr<Instrument>> instruments,
                           float sample_rate = 48000.0f) {
    FakeFactory::reset();
    for (auto& instrument : instruments) FakeFactory::queue.push_back(std::move(instrument));
    auto engine = InstrumentContract::construct(std::move(request), sample_rate, std::nullopt, &FakeFactory::build);
    FakeFactory::reset();
    return std::move(*engine);
}

inline TrackSpec track_with(std::vector<ScheduledNote> notes) {
    TrackSpec t;
    std::uint64_t end = 0;
    for (const ScheduledNote& n : notes) end = std::max(end, n.start_frame + n.duration_frames);
    t.content_end_frame = end;
    t.notes = std::move(notes);
    return t;
}

inline ScheduledNote note(std::uint64_t start, std::uint64_t duration, std::uint8_t key = 60) {
    return {start, duration, 0.0f, 0.8f, key};
}

// Renders `frames` in blocks of `block`.
inline void render_frames(Engine& engine, std::size_t frames, std::size_t block = 512) {
    std::vector<float> left(block);
    std::vector<float> right(block);
    for (std::size_t done = 0; done < frames; done += block) {
        const std::size_t n = std::min(block, frames - done);
        engine.render(std::span(left.data(), n), std::span(right.data(), n));
    }
}

}  // namespace velmora::synth::test
