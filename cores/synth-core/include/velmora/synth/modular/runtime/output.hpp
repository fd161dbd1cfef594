#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "velmora/fx/oversample/oversampler.hpp"
#include "velmora/synth/phase_reconstruction/source_kernels.hpp"

// A voice's way back from the oversampled graph to the output rate: the voice gain and fade,
// one decimator per channel, and the stereo link that lets identical channels filter once.
namespace velmora::synth::modular {

struct ModularProgram;
struct OutputLayout;
struct PreparedResources;
struct SharedResource;

// One channel's binary32 decimator with its taps designed per voice: a Kaiser lowpass on a
// 128-sample ring for 2:1 and, for 4:1, a half-band stage in front of it.
struct StereoHistory {
    std::vector<float> taps;  // decimation taps, centred on tap 39, stored last tap first
    // The 128-sample ring kept twice in a row, so the newest taps' window never wraps.
    std::array<float, 256> ring{};
    std::uint64_t cursor = 0;  // 0..127
    fx::HalfbandStage::Taps halfband_taps{};
    fx::HalfbandStage halfband;  // its 64-sample decimation ring and cursor
    std::uint8_t mode = 0;       // 0 pass lane 0, 1 two to one, 2 four to one

    // Cold: designs the taps. More taps than the ring holds, or a mode above 2, stops.
    static StereoHistory create(std::uint8_t mode, std::uint64_t tap_count);
    // One output sample from the mode's sub-samples. Never allocates.
    static float read(StereoHistory& history, const std::array<float, 4>& lanes) noexcept;
    // Rings and cursors to zero; the taps stay.
    void clear() noexcept;
    // Taps, rings and cursors of another channel built from the same layout: false, copying
    // nothing, when the modes differ; a different tap count stops.
    bool copy_from(const StereoHistory& other) noexcept;
};

// The legacy stereo form: both channels' binary32 decimators.
struct StereoReturn {
    StereoHistory left;
    StereoHistory right;
    std::uint64_t factor = 1;
    bool linked = true;

    // The gain already carries the fade.
    static std::array<float, 2> process(StereoReturn& stage, const std::array<float, 4>& left,
                                        const std::array<float, 4>& right, float gain) noexcept;
};

// One channel of the graph return: a reference to the shared filter taps and its own binary64
// filter state.
struct ReturnChannel {
    std::shared_ptr<const SharedResource> filters;
    phase_reconstruction::OutputDecimator state;
    std::uint8_t mode = 0;
};

// The graph-return form: binary64 decimation with shared taps; the voice gain is delayed by the
// gain history so it meets the filtered signal in time.
struct GraphReturn {
    ReturnChannel left;
    ReturnChannel right;
    std::vector<float> gain_history;
    std::uint64_t gain_cursor = 0;
    std::uint64_t lane_count = 1;
    std::uint64_t tail_length = 0;
    std::uint64_t tail_counter = 0;
    bool linked = true;
};

enum class OutputKind : std::uint8_t { Legacy = 0, GraphReturn = 1 };

class OutputStage {
public:
    // Cold. The resources' return law picks the form: with the shared return filters the graph
    // return, else the legacy stereo history; a layout that says otherwise stops with
    // "resources and output layout share one program".
    static OutputStage create(const ModularProgram& program, const PreparedResources& resources,
                              const OutputLayout& layout);

    OutputKind kind() const noexcept;
    // One output frame from up to four sub-samples per channel. Render thread; never allocates.
    std::array<float, 2> process(const std::array<float, 4>& left, const std::array<float, 4>& right, float gain,
                                 float fade) noexcept;
    // Output frames the graph return still rings after its gain went to 0; 0 for the legacy form.
    std::uint64_t tail_counter() const noexcept;
    bool linked() const noexcept;
    // Empty histories, channels linked again (the voice's reset).
    void reset() noexcept;
    // The checkpoint copy between twins of one program; another kind stops.
    void copy_from(const OutputStage& other) noexcept;

    // Filter latency in sub-samples of the graph return's shared taps for an oversampling index.
    static std::uint64_t filter_latency(const phase_reconstruction::OutputDecimatorTaps& taps,
                                        std::uint8_t oversampling) noexcept;

    const GraphReturn* graph_return() const noexcept { return std::get_if<GraphReturn>(&form_); }
    const StereoReturn* stereo_return() const noexcept { return std::get_if<StereoReturn>(&form_); }

private:
    std::variant<StereoReturn, GraphReturn> form_;
};

}  // namespace velmora::synth::modular
