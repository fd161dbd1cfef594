#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "velmora/engine/job.hpp"
#include "velmora/engine/job_bodies.hpp"

namespace velmora::app {

enum class JobKind : std::uint8_t { Open, Analysis, Save, Export };

// The one background job for document work.
class JobSlot {
public:
    struct Open {
        engine::JobHandle<engine::LoadedDocument> handle;
    };
    struct Analysis {
        engine::JobHandle<engine::LoadedDocument> handle;
    };
    struct Save {
        engine::JobHandle<void> handle;
    };
    struct Export {
        engine::JobHandle<void> handle;
    };
    using Running = std::variant<Open, Analysis, Save, Export>;

    bool idle() const { return !running_.has_value(); }
    std::optional<JobKind> kind() const;
    // Stage code and fraction, or none when idle.
    std::optional<std::pair<std::uint8_t, float>> progress() const;
    // Sets the analysis job's cancel flag; other jobs run on.
    void cancel_analysis() const;

    void set(Running job) { running_.emplace(std::move(job)); }
    // A finished job's result; taking it frees the slot. None while the job runs.
    struct Finished {
        JobKind kind = JobKind::Open;
        std::variant<engine::JobResult<engine::LoadedDocument>, engine::JobResult<void>> result;
    };
    std::optional<Finished> poll();
    void clear() { running_.reset(); }

private:
    std::optional<Running> running_;
};

}  // namespace velmora::app
