#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "velmora/cancel_flag.hpp"
#include "velmora/demix/stem_kind.hpp"

namespace velmora::demix {

// The kind of separation asked for; only SixStemExperimental is built.
enum class SeparationMode : std::uint8_t { TwoStem, FourStem, SixStemExperimental };

// Stage codes as reported; the stages do not come in numeric order.
enum class SeparationStage : std::uint8_t {
    PreparingInput = 1,
    VerifyingModel = 2,
    LoadingModel = 3,
    Separating = 4,
    Finishing = 5,
    Done = 6,
};

// processed and total (segments done and in all) are set only while Separating.
struct SeparationProgress {
    std::optional<std::uint64_t> processed;
    std::optional<std::uint64_t> total;
    float fraction = 0.0f;  // 0..1
    SeparationStage stage = SeparationStage::PreparingInput;
};

struct SeparationOptions {
    std::optional<std::uint32_t> output_sample_rate;
    // Called on the separating thread; empty when nobody listens.
    std::function<void(const SeparationProgress&)> progress;
    std::shared_ptr<CancelFlag> cancel;
    SeparationMode mode = SeparationMode::SixStemExperimental;

    bool cancelled() const { return cancel && cancel->is_cancelled(); }
    // Reports unless there is no callback or the flag is set now; the fraction is clamped to
    // 0..1 and a fraction that is not finite is reported as 0.
    void report(SeparationStage stage, float fraction, std::optional<std::uint64_t> processed = std::nullopt,
                std::optional<std::uint64_t> total = std::nullopt) const;
};

// One separated stem on disk; confidence is its loudness relative to the loudest stem.
struct StemFile {
    std::filesystem::path path;
    StemKind kind = StemKind::Custom;
    std::optional<float> confidence;
};

}  // namespace velmora::demix
