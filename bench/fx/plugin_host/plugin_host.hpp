#pragma once

// Runs a LADSPA or LV2 peer plugin on the benchmarks' own buffers, in blocks of 256 frames.
// A mono plugin runs as two instances, one per channel; an LV2 plugin's stereo sidechain inputs
// hear the main inputs.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::bench {

// A control input by LADSPA port name or LV2 port symbol; the others keep their defaults.
struct PluginControl {
    std::string name;
    float value = 0.0f;
};

class PluginHost {
public:
    static constexpr std::size_t block_frames = 256;

    // `path`: the plugin library; `label`: the plugin's label inside it.
    static std::expected<PluginHost, std::string> ladspa(const std::string& path, const std::string& label, double rate,
                                                         const std::vector<PluginControl>& controls);
    static std::expected<PluginHost, std::string> lv2(const std::string& uri, double rate,
                                                      const std::vector<PluginControl>& controls);

    PluginHost(PluginHost&&) noexcept;
    PluginHost& operator=(PluginHost&&) noexcept;
    ~PluginHost();

    // All four spans have the same length.
    void run(std::span<const float> in_left, std::span<const float> in_right, std::span<float> out_left,
             std::span<float> out_right);

    struct State;

private:
    explicit PluginHost(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace velmora::bench
