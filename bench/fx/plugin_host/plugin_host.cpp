/*
 * Hides two plugin formats behind one set of callbacks, so the block loop never needs to know
 * which one it drives. A factory opens the library or LV2 world, picks the plugin, sorts its
 * ports, binds the control ports to buffers it owns, and activates each instance. All of that ends
 * up in one heap-allocated state object, which the returned host owns and the run step reads.
 * Failures come back as a message, and the partly built state releases what it already holds.
 * Audio ports are bound only while running, because their addresses change with each block.
 */
#include "plugin_host.hpp"

#include <dlfcn.h>
#include <ladspa.h>
#if VELMORA_PEER_LV2
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>

namespace velmora::bench {

// One plugin instance: its audio port numbers, the buffers of its other ports and a run step.
struct Instance {
    // Port numbers in the plugin's own order; a port's position in this list, not its number,
    // decides which channel it gets.
    std::vector<std::uint32_t> audio_in;
    std::vector<std::uint32_t> audio_out;
    // Binds a port number to a buffer. The plugin keeps the pointer, so the buffer must outlive
    // every later run.
    std::function<void(std::uint32_t, void*)> connect;
    std::function<void(std::uint32_t)> run;
    std::function<void()> destroy;
};

struct PluginHost::State {
    std::vector<Instance> instances;
    // Plugins hold pointers into the inner vectors. When the outer vector grows, it moves them but
    // their heap storage stays put; a flat vector of floats would leave earlier ports pointing at
    // freed memory.
    std::vector<std::vector<float>> controls;  // one buffer per control port, kept in place
    std::vector<std::vector<std::uint64_t>> atoms;
    // Empty until a factory has opened something, hence the test before the call in the
    // destructor.
    std::function<void()> unload;
#if VELMORA_PEER_LV2
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map map{};
    LV2_Feature map_feature{};
#endif

    // Instances go first: their cleanup code lives in the library, or depends on the LV2 world,
    // that unload then releases.
    ~State() {
        for (Instance& i : instances) i.destroy();
        if (unload) unload();
    }
};

PluginHost::PluginHost(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header, where State is still incomplete and unique_ptr could
// not delete it. A moved-from host has no state and must not be run.
PluginHost::PluginHost(PluginHost&&) noexcept = default;
PluginHost& PluginHost::operator=(PluginHost&&) noexcept = default;
PluginHost::~PluginHost() = default;

namespace {

// The first entry with an exactly equal name wins. An entry that matches no port has no effect and
// raises no error.
float control_value(const std::string& name, float fallback, const std::vector<PluginControl>& controls) {
    for (const PluginControl& c : controls)
        if (c.name == name) return c.value;
    return fallback;
}

// The LADSPA default hint as the SDK describes it.
float ladspa_default(const LADSPA_PortRangeHint& h, double rate) {
    const LADSPA_PortRangeHintDescriptor d = h.HintDescriptor;
    float lo = h.LowerBound, hi = h.UpperBound;
    if (LADSPA_IS_HINT_SAMPLE_RATE(d)) {
        // With this hint the bounds are fractions of the sample rate: an upper bound of 0.5 at
        // 48000 becomes 24000. Scaling has to come before the interpolation below.
        lo *= static_cast<float>(rate);
        hi *= static_cast<float>(rate);
    }
    // A logarithm needs positive bounds, so a range that touches zero falls back to linear
    // interpolation.
    const bool log = LADSPA_IS_HINT_LOGARITHMIC(d) && lo > 0.0f && hi > 0.0f;
    // Weight 0 gives the lower bound and 1 the upper. For 20 to 20000 at 0.25, the logarithmic
    // form gives about 112 and the linear one 5015.
    auto between = [&](float w) {
        return log ? std::exp(std::log(lo) * (1.0f - w) + std::log(hi) * w) : lo * (1.0f - w) + hi * w;
    };
    switch (d & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
        case LADSPA_HINT_DEFAULT_LOW: return between(0.25f);
        case LADSPA_HINT_DEFAULT_MIDDLE: return between(0.5f);
        case LADSPA_HINT_DEFAULT_HIGH: return between(0.75f);
        case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
        case LADSPA_HINT_DEFAULT_0: return 0.0f;
        case LADSPA_HINT_DEFAULT_1: return 1.0f;
        case LADSPA_HINT_DEFAULT_100: return 100.0f;
        case LADSPA_HINT_DEFAULT_440: return 440.0f;
        default: return 0.0f;
    }
}

}  // namespace

std::expected<PluginHost, std::string> PluginHost::ladspa(const std::string& path, const std::string& label,
                                                          double rate, const std::vector<PluginControl>& controls) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected("cannot load " + path + ": " + dlerror());
    auto state = std::make_unique<State>();
    // Set before the first check that can fail, so each early return below also closes the
    // library.
    state->unload = [library] { dlclose(library); };
    auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
    if (entry == nullptr) return std::unexpected(path + " is not a LADSPA library");
    const LADSPA_Descriptor* d = nullptr;
    // The descriptor function returns null past its last plugin, so a null d after the loop means
    // that no label matched.
    for (unsigned long i = 0; (d = entry(i)) != nullptr; ++i)
        if (label == d->Label) break;
    if (d == nullptr) return std::unexpected("no plugin " + label + " in " + path);

    std::vector<std::uint32_t> ins, outs;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
        const auto kind = d->PortDescriptors[p];
        if (LADSPA_IS_PORT_AUDIO(kind)) (LADSPA_IS_PORT_INPUT(kind) ? ins : outs).push_back(static_cast<std::uint32_t>(p));
    }
    if (ins.empty() || outs.empty() || ins.size() > 2 || outs.size() > 2) return std::unexpected(label + ": unsupported audio ports");
    // A mono effect runs once per channel; a mono-in, stereo-out one (a reverb) takes the left input.
    const std::size_t copies = ins.size() == 1 && outs.size() == 1 ? 2 : 1;
    for (std::size_t c = 0; c < copies; ++c) {
        // The rate is cut to a whole number here, while the default hints use the full double.
        LADSPA_Handle h = d->instantiate(d, static_cast<unsigned long>(rate));
        if (h == nullptr) return std::unexpected(label + ": instantiate failed");
        Instance inst;
        inst.audio_in = ins;
        inst.audio_out = outs;
        inst.connect = [d, h](std::uint32_t port, void* data) { d->connect_port(h, port, static_cast<LADSPA_Data*>(data)); };
        inst.run = [d, h](std::uint32_t frames) { d->run(h, frames); };
        inst.destroy = [d, h] {
            if (d->deactivate) d->deactivate(h);
            d->cleanup(h);
        };
        // Output controls get a buffer too, since the plugin writes to them during run. Each copy
        // of a mono effect has its own set.
        for (unsigned long p = 0; p < d->PortCount; ++p) {
            if (!LADSPA_IS_PORT_CONTROL(d->PortDescriptors[p])) continue;
            const float fallback = ladspa_default(d->PortRangeHints[p], rate);
            state->controls.push_back({control_value(d->PortNames[p], fallback, controls)});
            inst.connect(static_cast<std::uint32_t>(p), state->controls.back().data());
        }
        if (d->activate) d->activate(h);
        state->instances.push_back(std::move(inst));
    }
    return PluginHost(std::move(state));
}

std::expected<PluginHost, std::string> PluginHost::lv2(const std::string& uri, double rate,
                                                       const std::vector<PluginControl>& controls) {
#if !VELMORA_PEER_LV2
    (void)rate;
    (void)controls;
    return std::unexpected("built without lilv: no LV2 peer " + uri);
#else
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    auto state = std::make_unique<State>();
    state->unload = [world] { lilv_world_free(world); };
    LilvNode* uri_node = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri_node);
    lilv_node_free(uri_node);
    if (plugin == nullptr) return std::unexpected("no LV2 plugin " + uri);

    State* raw = state.get();
    // The handle is the heap address of the state, which stays the same when the unique_ptr moves
    // into the host.
    state->map.handle = raw;
    state->map.map = [](LV2_URID_Map_Handle handle, const char* name) -> LV2_URID {
        auto& urids = static_cast<State*>(handle)->urids;
        // Numbers start at 1 because LV2 reserves 0 for no URID. A repeated name keeps its first
        // number: two new names get 1 and 2, and asking for the first again returns 1.
        const auto [it, added] = urids.emplace(name, static_cast<LV2_URID>(urids.size() + 1));
        return it->second;
    };
    state->map_feature = {LV2_URID__map, &state->map};
    const LV2_Feature* features[] = {&state->map_feature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    if (instance == nullptr) return std::unexpected(uri + ": instantiate failed");

    Instance inst;
    inst.connect = [instance](std::uint32_t port, void* data) { lilv_instance_connect_port(instance, port, data); };
    inst.run = [instance](std::uint32_t frames) { lilv_instance_run(instance, frames); };
    inst.destroy = [instance] {
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    };
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(ports, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (std::uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        const bool is_input = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio)) {
            (is_input ? inst.audio_in : inst.audio_out).push_back(p);
        } else if (lilv_port_is_a(plugin, port, control)) {
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            // lilv reports NaN for a port without a default.
            const float fallback = std::isnan(defaults[p]) ? 0.0f : defaults[p];
            state->controls.push_back({is_input ? control_value(symbol, fallback, controls) : 0.0f});
            inst.connect(p, state->controls.back().data());
        } else if (lilv_port_is_a(plugin, port, atom)) {
            // An empty event sequence in, room for one out.
            state->atoms.emplace_back(1024, 0);
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(state->atoms.back().data());
            seq->atom.type = state->map.map(raw, LV2_ATOM__Sequence);
            // The input size covers just the sequence body header, so no events follow. The output
            // size is the capacity after the atom header: 8192 - 8 = 8184 bytes.
            seq->atom.size = is_input ? sizeof(LV2_Atom_Sequence_Body) : 1024 * 8 - sizeof(LV2_Atom);
            inst.connect(p, seq);
        } else {
            inst.connect(p, nullptr);
        }
    }
    for (LilvNode* n : {audio, control, input, atom}) lilv_node_free(n);
    // Four inputs are a stereo pair and a stereo sidechain, which then hears the main inputs.
    if ((inst.audio_in.size() != 2 && inst.audio_in.size() != 4) || inst.audio_out.size() != 2) {
        inst.destroy();
        return std::unexpected(uri + ": not a stereo plugin");
    }
    lilv_instance_activate(instance);
    state->instances.push_back(std::move(inst));
    return PluginHost(std::move(state));
#endif
}

void PluginHost::run(std::span<const float> in_left, std::span<const float> in_right, std::span<float> out_left,
                     std::span<float> out_right) {
    // Stops at the shortest span; with no frames the plugin is not run at all.
    const std::size_t frames = std::min({in_left.size(), in_right.size(), out_left.size(), out_right.size()});
    float* in[2] = {const_cast<float*>(in_left.data()), const_cast<float*>(in_right.data())};
    float* out[2] = {out_left.data(), out_right.data()};
    for (std::size_t at = 0; at < frames; at += block_frames) {
        // The last block may be short: 600 frames run as 256, 256 and 88. Plugin state carries
        // over between blocks and between calls.
        const auto n = static_cast<std::uint32_t>(std::min(block_frames, frames - at));
        for (std::size_t i = 0; i < state_->instances.size(); ++i) {
            Instance& inst = state_->instances[i];
            // Two instances exist only for a mono effect, where the instance index is the channel.
            // Otherwise the port position picks it, so four inputs receive left, right, left,
            // right and a single input receives left.
            const bool per_channel = state_->instances.size() == 2;
            for (std::size_t c = 0; c < inst.audio_in.size(); ++c)
                inst.connect(inst.audio_in[c], in[per_channel ? i : c % 2] + at);
            for (std::size_t c = 0; c < inst.audio_out.size(); ++c)
                inst.connect(inst.audio_out[c], out[per_channel ? i : c % 2] + at);
            inst.run(n);
        }
    }
}

}  // namespace velmora::bench
