#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velmora/dsp/affine_moments.hpp"
#include "velmora/dsp/enclosure.hpp"
#include "velmora/dsp/frame_grid.hpp"
#include "velmora/dsp/memory.hpp"
#include "velmora/dsp/moment_tree.hpp"
#include "velmora/dsp/periodic.hpp"
#include "velmora/synth/phase_reconstruction/mixture_integrator.hpp"

// A wavetable as the moment integrator reads it: mip levels of periodic frames, bound to a panel
// rate so that each level's crossfade band is known; the classification of a position and
// frequency range into at most four weighted (level, frame) components; and interval reads of
// the mixture's value over phase, position and frequency ranges.
namespace velmora::synth::phase_reconstruction {

using dsp::Enclosure;

// The complex Fourier coefficients (re, im) of a frame, entry j for harmonic j + 1; the frame's
// waveform is the sum over n of 2·Re(c_n·e^(2πinφ)).
struct FrameHarmonics {
    std::vector<std::array<double, 2>> coefficients;
};

struct TemplateLevel {
    std::uint64_t partials = 0;
    std::vector<FrameMagnitudes> records;         // per frame
    std::vector<FrameHarmonics> harmonics;        // per frame
    std::vector<dsp::PeriodicFrame> frames;       // per frame: one period as degree-7 cells
    std::vector<Enclosure> value_ranges;          // per frame: every value of the cycle
    std::vector<dsp::PeriodicSeries> series;      // per frame: the waveform for Taylor expansions
    std::uint64_t frame_count() const noexcept { return frames.size(); }
    dsp::FrameGrid grid() const noexcept { return {frames}; }
};

// A frame's stored moment data: the moment tree over its cells (no tree when `span` is 0) and
// the cell bounds the point evaluation of its cell moments needs (absent: no point evaluation).
struct FrameMomentData {
    std::vector<dsp::BernsteinMoments8> nodes;
    std::uint64_t span = 0;
    std::optional<dsp::CellBoundPair> point;
    std::optional<dsp::MomentTree> tree() const noexcept {
        if (span == 0) return std::nullopt;
        return dsp::MomentTree{nodes, span};
    }
};

// Built when the source is prepared and shared read-only. At most 256 frames per level; the
// frame count of level 0 maps positions onto frames.
struct WavetableTemplate {
    std::vector<TemplateLevel> levels;
    std::vector<double> level_steps;  // per level: how much the waveform changes to the next level
    double base_bound = 0.0;
    double phase_variation_bound = 0.0;
    double frame_step_bound = 0.0;
    double derivative_bound = 0.0;
    double magnitude_bound = 0.0;
    std::vector<std::vector<FrameMomentData>> moment_list;  // per level, per frame; may be shorter
};

struct LevelBand {
    std::uint64_t partials = 0;
    double lower = 0.0;  // lowest frequency at which the level is used alone
    double width = 0.0;  // width of its crossfade band
    double step = 0.0;
};

enum class PlanBindFailure : std::uint8_t { FloatingPointState = 1, BandGeometry = 5 };

struct WavetableMixturePlan {
    std::shared_ptr<const WavetableTemplate> source;
    std::vector<LevelBand> bands;
    double rate = 0.0;
    double band_limit = 0.0;
    std::optional<dsp::SynthesisReservation> lease;

    struct Request {
        std::shared_ptr<const WavetableTemplate> source;
        double rate = 0.0;
        std::uint64_t levels = 0;
        std::uint64_t band_bytes = 0;  // 32 per level
    };
    // Cold construction. Refuses a floating-point control state other than the default and a
    // band geometry that is not finite and non-negative; a lease of another size stops.
    static std::expected<WavetableMixturePlan, PlanBindFailure> bind(Request request,
                                                                     std::optional<dsp::SynthesisReservation> lease);
    static std::vector<LevelBand> level_bands(std::uint64_t count, const WavetableTemplate& source, double band_limit);
    const dsp::PeriodicFrame* cell_table(std::uint64_t level, std::uint64_t frame) const noexcept;
};

// slope·x + intercept clamped to [0, 1]; x is the table position (axis 0) or the frequency (1).
struct AffineWeight {
    Enclosure slope{};
    Enclosure intercept{};
    std::uint8_t axis = 2;  // 2: absent
};

struct MixtureTerm {
    std::uint64_t level = 0;
    std::uint64_t frame = 0;
    AffineWeight frame_weight{};
    AffineWeight level_weight{};
};

struct WeightedIndex {
    std::uint64_t index = 0;
    AffineWeight weight{};
};

struct WeightedPair {
    std::array<WeightedIndex, 2> entries{};
    std::uint32_t count = 0;
};

struct MixtureClassify {
    // One or two indices weighted by 1 − J and J.
    static WeightedPair bracket(std::uint64_t lower, std::uint64_t upper, std::uint8_t axis, double fraction) noexcept;
    // 1 − w; none unless the slope is finite and ordered.
    static std::optional<AffineWeight> complement(const AffineWeight& w) noexcept;
    // The rounding allowance of a crossfade weight over the range.
    static Enclosure overlap(Enclosure range, double lower, double width) noexcept;
};

enum class FrequencyState : std::uint8_t { Range = 0, Point = 1, Invalid = 2 };

struct MixtureClassification {
    std::array<MixtureTerm, 4> components{};
    std::uint32_t count = 0;
    std::uint64_t selected_level = 0;
    Enclosure reach{};
    const WavetableMixturePlan* plan = nullptr;
    bool position_is_point = false;
    FrequencyState frequency = FrequencyState::Invalid;

    bool valid() const noexcept { return frequency != FrequencyState::Invalid; }

    static MixtureClassification classify(const WavetableMixturePlan& plan, Enclosure position, Enclosure frequency,
                                          Enclosure widened_frequency, bool position_is_point, double position_point,
                                          bool frequency_is_point, double frequency_point) noexcept;
    // Bounds how much the mixture varies over phase, position and frequency extents a, b, c.
    static std::optional<double> variation_bound(const WavetableMixturePlan& plan,
                                                 const MixtureClassification& classification, double a, double b,
                                                 double c) noexcept;
};

struct WavetableReads {
    struct LevelValue {
        Enclosure value{};
        bool any = false;  // at least one frame took part
    };
    // One level's frame crossfade over the phase and position ranges; a level outside the view stops.
    static LevelValue level_enclosure(const WavetableTemplate& view, std::uint64_t level, Enclosure phase,
                                      Enclosure position) noexcept;
    // The mixture over the levels the frequency range sounds; none when nothing bounds it.
    static std::optional<Enclosure> enclosure(const WavetableTemplate& view, Enclosure phase, Enclosure position,
                                              Enclosure frequency, double rate) noexcept;
};

// |x| of a range; one straddling zero becomes [0, max(−lower, upper)].
Enclosure absolute_range(Enclosure x) noexcept;

}  // namespace velmora::synth::phase_reconstruction
