#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include "velmora/app/state/commands.hpp"
#include "velmora/engine/job.hpp"
#include "velmora/engine/job_bodies.hpp"

namespace velmora::app {

enum class JobKind : std::uint8_t { Open, Analysis, Save, Export };

// The one background job for document work.
class JobSlot {
public:
    struct Open {
        engine::JobHandle<engine::LoadedDocument> handle;
        std::filesystem::path path;
        RecordingMode mode = RecordingMode::Unspecified;
    };
    struct Analysis {
        engine::JobHandle<engine::LoadedDocument> handle;
    };
    struct Save {
        engine::JobHandle<void> handle;
        std::filesystem::path path;
    };
    struct Export {
        engine::JobHandle<void> handle;
        std::filesystem::path path;
    };
    using Running = std::variant<Open, Analysis, Save, Export>;

    // A finished job: its kind, what it was started with and its result.
    struct Finished {
        JobKind kind = JobKind::Open;
        std::filesystem::path path;
        RecordingMode mode = RecordingMode::Unspecified;
        bool cancelled = false;  // the job's own flag was set
        std::variant<engine::JobResult<engine::LoadedDocument>, engine::JobResult<void>> result;
        std::uint64_t generation = 0;
        std::uint64_t sequence = 0;
    };

    bool idle() const { return !running_.has_value(); }
    std::optional<JobKind> kind() const;
    // Stage code and fraction, or none when idle.
    std::optional<std::pair<std::uint8_t, float>> progress() const;
    // Sets the analysis job's cancel flag; other jobs run on.
    void cancel_analysis() const;

    // Asked for by every job set from now on when it ends or moves on, so a finished job is
    // collected on the next frame rather than on the next input event.
    void set_repaint(engine::Repaint repaint) { repaint_ = std::move(repaint); }
    // Replaces (and so cancels) a running job.
    void set(Running job, std::uint64_t generation = 0, std::uint64_t sequence = 0);
    // A finished job's result; taking it frees the slot. None while the job runs.
    std::optional<Finished> poll();
    void clear() { running_.reset(); }

private:
    std::optional<Running> running_;
    engine::Repaint repaint_;
    std::uint64_t generation_ = 0;
    std::uint64_t sequence_ = 0;
};

// The error key of a failed job of the kind.
std::string_view error_key(JobKind kind);

}  // namespace velmora::app
