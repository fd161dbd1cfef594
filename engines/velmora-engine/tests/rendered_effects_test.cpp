// The score is heard through its patch's insert chain: renders through the real sound service
// against the same render without effects, measured by what each node of the chain should do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/engine/demo_study.hpp"
#include "velmora/engine/playback_instrument.hpp"
#include "velmora/engine/sound_notes.hpp"
#include "velmora/engine/sound_render.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"
#include "velmora/fx/graph/parameter_keys.hpp"
#include "velmora/fx/modulation/chorus.hpp"
#include "velmora/synth/engine/effect_graph_chain.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::sound {
namespace {

using fx::EffectNodeTag;
constexpr double rate = sound_rate;
constexpr std::array patches{project::Patch::Acoustic, project::Patch::Electric, project::Patch::Synth};

// The render's own heap use between the first block and the last, from the block hook.
struct BlockHeap {
    std::optional<velmora::testing::AllocationCounter> counter;
    std::uint64_t allocations = 0, frees = 0;
};

// What a capturing render is given and what it keeps: the raw interleaved output of the
// synthesizer before the sound service's level steps.
struct Capture {
    const synth::EffectRuntimeBuilder* effects = nullptr;  // the standard builder
    // Replaces the patch's chain before the render; none keeps it.
    std::function<fx::EffectGraphDocument(const fx::EffectGraphDocument&)> edit;
    synth::InstrumentFactoryFunction factory = &synth::instrument_factory::build;
    BlockHeap* heap = nullptr;
    std::vector<float> raw;
};

OfflineRenderer capturing(Capture& c) {
    return [&c](float r, synth::EngineRequest request, const std::optional<fx::EffectGraphDocument>& graph,
                const synth::OfflineRenderOptions& options, const CancelFlag* cancel) {
        synth::OfflineRenderEnvironment environment;
        environment.factory = c.factory;
        environment.effects = c.effects;
        if (c.heap != nullptr) {
            environment.hook_context = c.heap;
            environment.block_hook = [](void* context, std::uint64_t frames) {
                auto& heap = *static_cast<BlockHeap*>(context);
                if (frames == 0) {
                    heap.counter.emplace();
                    return;
                }
                heap.allocations = heap.counter->allocations();
                heap.frees = heap.counter->frees();
            };
        }
        std::optional<fx::EffectGraphDocument> document = graph;
        if (document && c.edit) document = c.edit(*document);
        auto audio = synth::EngineControl::render_offline(r, std::move(request), document, options, cancel, environment);
        if (c.heap != nullptr) c.heap->counter.reset();
        if (audio) c.raw = audio->samples;
        return audio;
    };
}

// The raw render of `project` with `patch`, through the chain (edited) or without effects.
std::vector<float> raw_render(const project::Project& project, project::Patch patch, Capture c) {
    const auto clip = render_notes(project, patch, nullptr, false, capturing(c));
    EXPECT_TRUE(clip.has_value()) << (clip ? "" : clip.error().detail);
    return c.raw;
}

Capture dry() { return Capture{.effects = &synth::testing::pass_through_effects()}; }

// The patch's chain reduced to the nodes `keep` accepts, in their order, each taking the one
// before it.
std::function<fx::EffectGraphDocument(const fx::EffectGraphDocument&)> only(std::function<bool(const fx::EffectNode&)> keep) {
    return [keep](const fx::EffectGraphDocument& chain) {
        fx::EffectGraphDocument d;
        d.add_node(0, fx::EffectNodeKind::of(EffectNodeTag::Input));
        std::uint32_t last = 0;
        for (const fx::EffectNode& n : chain.nodes) {
            if (n.kind.tag == EffectNodeTag::Input || !keep(n)) continue;
            fx::EffectNode& copy = d.add_node(n.identity, n.kind);
            copy.parameters = n.parameters;
            copy.add_input(last, 1.0);
            last = n.identity;
        }
        d.output = last;
        d.schema = d.required_schema();
        return d;
    };
}

const fx::EffectNode& node_of(const fx::EffectGraphDocument& d, EffectNodeTag tag) {
    const auto it = std::find_if(d.nodes.begin(), d.nodes.end(), [tag](const fx::EffectNode& n) { return n.kind.tag == tag; });
    EXPECT_NE(it, d.nodes.end());
    return *it;
}

// The demo study cut after its first `bars` bars.
project::Project study_opening(std::uint64_t bars) {
    project::Project p = smoke::demo_study();
    const std::uint64_t end = bars * 4 * p.clock.ppq();
    std::erase_if(p.notes, [end](const project::Note& n) { return n.start >= end; });
    for (project::Note& n : p.notes) n.end = std::min(n.end, end);
    p.end_tick = end;
    return p;
}

// Least-squares slope of y over x.
double line_slope(const std::vector<double>& x, const std::vector<double>& y) {
    const auto n = static_cast<double>(x.size());
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The demo study's last `bars` bars alone, moved to the start.
project::Project study_closing(std::uint64_t bars) {
    project::Project p = smoke::demo_study();
    const std::uint64_t length = bars * 4 * p.clock.ppq();
    const std::uint64_t from = p.end_tick - length;
    std::erase_if(p.notes, [from](const project::Note& n) { return n.end <= from; });
    for (project::Note& n : p.notes) {
        n.start = n.start > from ? n.start - from : 0;
        n.end -= from;
    }
    p.chords.clear();
    p.end_tick = length;
    return p;
}

std::vector<double> channel(const std::vector<float>& interleaved, std::size_t c) {
    std::vector<double> out(interleaved.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = interleaved[2 * i + c];
    return out;
}

TEST(RenderedEffects, TheStudyIsHeardThroughItsChain) {
    const project::Project study = smoke::demo_study();
    const std::vector<float> wet = raw_render(study, project::Patch::Acoustic, {});
    const std::vector<float> plain = raw_render(study, project::Patch::Acoustic, dry());
    ASSERT_FALSE(wet.empty());
    // The chain keeps the music's length and adds the plate's tail beyond the dry render's end.
    EXPECT_GT(wet.size(), plain.size());
    double difference = 0.0, level = 0.0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        difference += (static_cast<double>(wet[i]) - plain[i]) * (static_cast<double>(wet[i]) - plain[i]);
        level += static_cast<double>(plain[i]) * plain[i];
    }
    std::printf("Acoustic study: the chain changes the render by %.1f dB of its level\n",
                10.0 * std::log10(difference / level));
    EXPECT_GT(difference, 0.01 * level);
}

// One octave band of a signal: two Butterworth high-pass sections at `low` and two low-pass
// sections at twice it (RBJ designs with Q 1/√2, run forwards in double).
std::vector<double> octave_band(std::vector<double> x, double low) {
    const auto section = [&x](double f, bool high) {
        const double w0 = 2.0 * std::numbers::pi * f / rate, alpha = std::sin(w0) / std::numbers::sqrt2;
        const double c = std::cos(w0);
        const double b0 = high ? (1 + c) / 2 : (1 - c) / 2, b1 = high ? -(1 + c) : 1 - c, a0 = 1 + alpha;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = (b0 * v + b1 * x1 + b0 * x2 + 2 * c * y1 - (1 - alpha) * y2) / a0;
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            v = y;
        }
    };
    section(low, true), section(low, true), section(2 * low, false), section(2 * low, false);
    return x;
}

// The decay time (60 dB) of a sound from `from` seconds on, in one octave band: its energy
// integrated backwards from its end (Schroeder's decay curve, which smooths the beating of a
// single decay), fitted as a line from 3 to 30 dB below its start.
double decay_seconds(const std::vector<double>& left, const std::vector<double>& right, double from, double band) {
    const std::vector<double> l = octave_band(left, band), r = octave_band(right, band);
    const auto first = static_cast<std::size_t>(from * rate);
    std::vector<double> edc(l.size() - first);
    double sum = 0.0;
    for (std::size_t i = l.size(); i-- > first;) edc[i - first] = sum += l[i] * l[i] + r[i] * r[i];
    std::vector<double> t, db;
    for (std::size_t i = 0; i < edc.size(); i += 64) {
        const double level = 10.0 * std::log10(edc[i] / edc[0]);
        if (level > -3.0 || level < -30.0) continue;
        t.push_back(static_cast<double>(i) / rate);
        db.push_back(level);
    }
    EXPECT_GE(t.size(), 100u) << "too short a decay to measure";
    return -60.0 / line_slope(t, db);
}

// An instrument that plays `Sample` on both channels while any key is held and stops at once on
// its release: a sine of 441 Hz (100 samples a period at 44.1 kHz) or white noise.
template <float (*Sample)(std::uint64_t& frame)>
class HeldSource final : public synth::Instrument {
public:
    void note_on(std::uint8_t, float, float velocity) override { held += velocity > 0.0f ? 1 : 0; }
    void note_off(std::uint8_t) override { held = held > 0 ? held - 1 : 0; }
    void release_all() override { held = 0; }
    void silence_all() override { held = 0; }
    void update_settings(const synth::InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        if (held == 0) return;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const float x = Sample(state);
            left[i] += x;
            right[i] += x;
        }
    }
    bool is_silent() const override { return held == 0; }
    std::uint64_t active_voice_count() const override { return held; }
    bool is_note_active(std::uint8_t) const override { return held > 0; }
    void reset() override { held = 0; }

    static synth::InstrumentBuild build(float, const synth::InstrumentSpec&, std::uint32_t,
                                        const dsp::SynthesisMemoryBudget*, bool) {
        return std::make_unique<HeldSource>();
    }

private:
    std::uint64_t held = 0, state = 1;
};

constexpr double sine_amplitude = 0.4;

float sine_441(std::uint64_t& frame) {
    return static_cast<float>(sine_amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(frame++ % 100) / 100.0));
}

float white_noise(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(0.3 * (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5));
}

// The plate of a chain as its processor alone, outside the graph: built at the render's rate
// with the node's feedback decay and damping, wet only, without predelay.
fx::DattorroReverb plate_alone(const fx::EffectNode& node) {
    fx::DattorroReverb plate = fx::DattorroReverb::compile(*fx::DattorroReverb::create(static_cast<float>(rate)));
    plate.set_feedback_decay(static_cast<float>(node.parameters.at(11)));
    (void)plate.set_damping(static_cast<float>(node.parameters.at(12)));
    plate.dry_wet = 1.0f;
    plate.predelay_ms = 0.0f;
    return plate;
}

std::pair<std::vector<double>, std::vector<double>> through(fx::DattorroReverb plate, const std::vector<double>& left,
                                                            const std::vector<double>& right) {
    std::pair<std::vector<double>, std::vector<double>> out{left, right};
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto [l, r] = plate.process(static_cast<float>(left[i]), static_cast<float>(right[i]));
        out.first[i] = l;
        out.second[i] = r;
    }
    return out;
}

// Where the dry render of a score stops sounding: its kept silence begins there.
double sound_end(const std::vector<float>& dry_render) { return static_cast<double>(dry_render.size() / 2) / rate - 0.05; }

TEST(RenderedEffects, TheTailDecaysAsThePlateSays) {
    const fx::EffectGraphDocument chain = PlaybackInstrument::effect_chain(project::Patch::Acoustic);
    const fx::EffectNode& plate = node_of(chain, EffectNodeTag::PlateReverb);
    const std::array bands{250.0, 500.0, 1000.0, 2000.0};

    // A sound that stops at once (held noise through the Acoustic chain): after it the tail
    // falls as the plate's impulse response says, band by band (its decay time over 3..30 dB of
    // the backward-integrated energy).
    project::Project burst = project::Project::create("Burst");
    (void)burst.add_note_at(0, burst.clock.ppq(), 60, project::Hand::Right, 96);
    burst.end_tick = burst.clock.ppq();  // 0.5 s
    const std::vector<float> noise_wet = raw_render(burst, project::Patch::Acoustic, {.factory = &HeldSource<white_noise>::build});
    Capture noise_dry = dry();
    noise_dry.factory = &HeldSource<white_noise>::build;
    const double noise_end = sound_end(raw_render(burst, project::Patch::Acoustic, noise_dry));
    std::vector<double> impulse(static_cast<std::size_t>(4 * rate), 0.0);
    impulse[0] = 1.0;
    const auto [ir_left, ir_right] = through(plate_alone(plate), impulse, impulse);
    for (const double band : bands) {
        const double measured = decay_seconds(channel(noise_wet, 0), channel(noise_wet, 1), noise_end, band);
        const double rt60 = decay_seconds(ir_left, ir_right, 0.0, band);
        std::printf("%.0f Hz octave: after held noise the tail falls 60 dB in %.3f s; the plate's RT60 %.3f s\n",
                    band, measured, rt60);
        EXPECT_NEAR(measured / rt60, 1.0, 0.1) << band << " Hz";
    }

    // The demo study's last bar: after the piano's release the tail falls as the plate's RT60
    // says, and as the plate alone falls after the same dry sound.
    const project::Project p = study_closing(1);
    const std::vector<float> wet = raw_render(p, project::Patch::Acoustic, {});
    std::vector<float> plain = raw_render(p, project::Patch::Acoustic, dry());
    const double piano_end = sound_end(plain);
    plain.resize(wet.size(), 0.0f);  // the plate alone rings on as long as the chain's render
    const auto [alone_left, alone_right] = through(plate_alone(plate), channel(plain, 0), channel(plain, 1));
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const double measured = decay_seconds(channel(wet, 0), channel(wet, 1), piano_end, bands[b]);
        const double own = decay_seconds(alone_left, alone_right, piano_end, bands[b]);
        const double rt60 = decay_seconds(ir_left, ir_right, 0.0, bands[b]);
        std::printf("%.0f Hz octave: after the piano the tail falls 60 dB in %.3f s, the plate alone in %.3f s\n",
                    bands[b], measured, own);
        EXPECT_NEAR(measured / rt60, 1.0, 0.1) << bands[b] << " Hz";
        EXPECT_NEAR(measured / own, 1.0, 0.03) << bands[b] << " Hz";
    }
}

// |H(f)|² of one EQ band node as the filter designs define it (RBJ cookbook, a0 divided out).
double eq_power(const fx::EffectNode& n, double f) {
    const auto value = [&n](fx::ParameterId id, double fallback) {
        const auto it = n.parameters.find(id);
        return it == n.parameters.end() ? fallback : it->second;
    };
    const double f0 = value(2, 1000.0), gain = value(3, 0.0), q = value(4, 0.707);
    const double w0 = 2.0 * std::numbers::pi * f0 / rate, alpha = std::sin(w0) / (2.0 * q), c = std::cos(w0);
    const double a = std::pow(10.0, gain / 40.0), sa = 2.0 * std::sqrt(a) * alpha;
    std::array<double, 3> b{}, d{};
    switch (n.kind.shape) {
        case 0: b = {1 + alpha * a, -2 * c, 1 - alpha * a}, d = {1 + alpha / a, -2 * c, 1 - alpha / a}; break;
        case 1:
            b = {a * ((a + 1) - (a - 1) * c + sa), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - sa)};
            d = {(a + 1) + (a - 1) * c + sa, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - sa};
            break;
        case 2:
            b = {a * ((a + 1) + (a - 1) * c + sa), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - sa)};
            d = {(a + 1) - (a - 1) * c + sa, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - sa};
            break;
        default: b = {(1 + c) / 2, -(1 + c), (1 + c) / 2}, d = {1 + alpha, -2 * c, 1 - alpha}; break;  // high-pass
    }
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> h = (b[0] + b[1] * z + b[2] * z * z) / (d[0] + d[1] * z + d[2] * z * z);
    return std::norm(h);
}

// Long-term power spectrum of a stereo render (both channels), Hann frames of n with half overlap.
std::vector<double> long_term_power(const std::vector<float>& interleaved, std::size_t n) {
    std::vector<double> power(n / 2 + 1, 0.0);
    for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<double> x = channel(interleaved, c);
        std::vector<double> frame(n);
        for (std::size_t start = 0; start + n <= x.size(); start += n / 2) {
            for (std::size_t i = 0; i < n; ++i) {
                frame[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n)));
            }
            const auto bins = fx::probe::spectrum(frame, n);
            for (std::size_t k = 0; k < power.size(); ++k) power[k] += std::norm(bins[k]);
        }
    }
    return power;
}

TEST(RenderedEffects, TheEqBandsShowInTheLongTermSpectrum) {
    const project::Project p = study_opening(3);
    const fx::EffectGraphDocument chain = PlaybackInstrument::effect_chain(project::Patch::Acoustic);
    const auto is_eq = [](const fx::EffectNode& n) { return n.kind.tag == EffectNodeTag::EqBand; };
    std::vector<float> wet = raw_render(p, project::Patch::Acoustic, {.edit = only(is_eq)});
    const std::vector<float> plain = raw_render(p, project::Patch::Acoustic, dry());
    // The dry render stops at the piano's silence, the filtered one a little later.
    ASSERT_GE(wet.size(), plain.size());
    wet.resize(plain.size());
    constexpr std::size_t n = 16384;
    const std::vector<double> pw = long_term_power(wet, n), pd = long_term_power(plain, n);
    std::vector<const fx::EffectNode*> bands;
    for (const fx::EffectNode& node : chain.nodes)
        if (is_eq(node)) bands.push_back(&node);
    ASSERT_EQ(bands.size(), 4u);
    // Three frequencies per band; the gain is read over a sixth of an octave around each, the
    // analytic response weighted by the dry power of the same bins.
    const double frequencies[4][3] = {{55.0, 65.0, 98.0}, {130.0, 190.0, 260.0}, {2200.0, 2750.0, 3300.0},
                                      {4400.0, 5800.0, 8000.0}};
    for (std::size_t b = 0; b < 4; ++b) {
        for (const double f : frequencies[b]) {
            double wet_sum = 0.0, dry_sum = 0.0, expected = 0.0;
            const auto lo = static_cast<std::size_t>(f * std::pow(2.0, -1.0 / 12.0) * n / rate);
            const auto hi = static_cast<std::size_t>(f * std::pow(2.0, 1.0 / 12.0) * n / rate);
            for (std::size_t k = lo; k <= hi; ++k) {
                double h = 1.0;
                for (const fx::EffectNode* band : bands) h *= eq_power(*band, static_cast<double>(k) * rate / n);
                wet_sum += pw[k];
                dry_sum += pd[k];
                expected += h * pd[k];
            }
            const double measured_db = 10.0 * std::log10(wet_sum / dry_sum);
            const double analytic_db = 10.0 * std::log10(expected / dry_sum);
            std::printf("band %zu at %.0f Hz: measured %+.2f dB, analytic %+.2f dB\n", b, f, measured_db, analytic_db);
            EXPECT_NEAR(measured_db, analytic_db, 0.5) << "band " << b << " at " << f << " Hz";
        }
    }
}

TEST(RenderedEffects, TheStereoImageWidensTheSide) {
    const project::Project p = study_opening(2);
    for (const auto patch : patches) {
        const fx::EffectGraphDocument chain = PlaybackInstrument::effect_chain(patch);
        const double width = node_of(chain, EffectNodeTag::StereoImage).parameters.at(14);
        // Everything up to the image, with and without it; the drive after it is left out so the
        // two renders differ by the image alone.
        const auto before_image = only([](const fx::EffectNode& n) {
            return n.kind.tag != EffectNodeTag::StereoImage && n.kind.tag != EffectNodeTag::Drive;
        });
        const auto with_image = only([](const fx::EffectNode& n) { return n.kind.tag != EffectNodeTag::Drive; });
        const std::vector<float> narrow = raw_render(p, patch, {.edit = before_image});
        const std::vector<float> wide = raw_render(p, patch, {.edit = with_image});
        ASSERT_EQ(narrow.size(), wide.size());
        double side_narrow = 0.0, side_wide = 0.0, mid_narrow = 0.0, mid_wide = 0.0;
        for (std::size_t i = 0; i + 1 < narrow.size(); i += 2) {
            const auto side = [](const std::vector<float>& x, std::size_t j) { return 0.5 * (static_cast<double>(x[j]) - x[j + 1]); };
            const auto mid = [](const std::vector<float>& x, std::size_t j) { return 0.5 * (static_cast<double>(x[j]) + x[j + 1]); };
            side_narrow += side(narrow, i) * side(narrow, i);
            side_wide += side(wide, i) * side(wide, i);
            mid_narrow += mid(narrow, i) * mid(narrow, i);
            mid_wide += mid(wide, i) * mid(wide, i);
        }
        const double side_gain = std::sqrt(side_wide / side_narrow);
        std::printf("patch %d: side x%.4f (width %.2f), mid x%.4f\n", static_cast<int>(patch), side_gain, width,
                    std::sqrt(mid_wide / mid_narrow));
        EXPECT_NEAR(side_gain, width, 0.002 * width);
        EXPECT_NEAR(mid_wide / mid_narrow, 1.0, 0.002);
    }
}

TEST(RenderedEffects, TheDriveAddsTheHarmonicsOfItsCurve) {
    project::Project p = project::Project::create("Sine");
    (void)p.add_note_at(0, 4 * p.clock.ppq(), 69, project::Hand::Right, 100);  // 2 s
    p.end_tick = 4 * p.clock.ppq();
    const fx::EffectGraphDocument chain = PlaybackInstrument::effect_chain(project::Patch::Acoustic);
    const fx::EffectNode& drive = node_of(chain, EffectNodeTag::Drive);
    ASSERT_EQ(drive.kind.shape, 1);  // tanh
    const auto drive_only = only([](const fx::EffectNode& n) { return n.kind.tag == EffectNodeTag::Drive; });
    const std::vector<float> out = raw_render(p, project::Patch::Acoustic, {.edit = drive_only, .factory = &HeldSource<sine_441>::build});
    // One second of the held tone, well after the gain smoothers have settled.
    const std::vector<double> left = channel(out, 0);
    ASSERT_GT(left.size(), static_cast<std::size_t>(1.5 * rate));
    const std::vector<double> steady(left.begin() + 22050, left.begin() + 22050 + 44100);
    const fx::probe::Harmonics measured = fx::probe::harmonics(steady, 441, 6);
    // The curve's own Fourier series for this sine: tanh(0.4·sin θ), odd harmonics only.
    std::vector<double> period(4096);
    for (std::size_t i = 0; i < period.size(); ++i) {
        period[i] = std::tanh(sine_amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / 4096.0));
    }
    const fx::probe::Harmonics curve = fx::probe::harmonics(period, 1, 6);
    for (std::size_t h = 0; h < 5; ++h) {
        const double m = measured.harmonics[h] / measured.fundamental;
        const double c = curve.harmonics[h] / curve.fundamental;
        std::printf("harmonic %zu: %.1f dB, the curve's %.1f dB\n", h + 2, fx::probe::db(m + 1e-300), fx::probe::db(c + 1e-300));
        if (h % 2 == 1) {
            EXPECT_NEAR(fx::probe::db(m), fx::probe::db(c), 0.1) << "harmonic " << h + 2;
        } else {
            EXPECT_LT(m, 1e-5) << "harmonic " << h + 2;
        }
    }
    // The node's output gain and the master gain scale the fundamental.
    EXPECT_NEAR(measured.fundamental, 0.96 * 0.88 * curve.fundamental, 1e-3);
}

// The level of `x` at `hz`, through a four-term Blackman-Harris window (its side lobes sit
// below -92 dB, so a tone a few bins away does not leak into the reading).
double level_at(std::span<const double> x, double hz) {
    const auto n = static_cast<double>(x.size());
    std::complex<double> sum{}, turn{1.0, 0.0};
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    double gain = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        gain += w;
        sum += w * x[i] * turn;
        turn *= step;
    }
    return 2.0 * std::abs(sum) / gain;
}

// Electric and Synth carry a chorus whose voices read a delay swung by one slow sine: a held
// 441 Hz tone comes out with sidebands at the swing's rate around it. Both channels share the
// swing, so the side signal stays silent and the left channel is read; beside it, the chorus
// processor alone over the same tone, and the render without the chorus.
TEST(RenderedEffects, TheChorusPutsSidebandsAtItsRate) {
    namespace chorus = fx::keys::chorus;
    project::Project p = project::Project::create("Held");
    const std::uint64_t beats = 48;  // 24 s at 120 a minute
    (void)p.add_note_at(0, beats * p.clock.ppq(), 69, project::Hand::Right, 100);
    p.end_tick = beats * p.clock.ppq();
    const auto chorus_only = only([](const fx::EffectNode& n) { return n.kind.tag == EffectNodeTag::Chorus; });
    const auto nothing = only([](const fx::EffectNode&) { return false; });
    // 20 s from the second second on: the swing's sidebands lie 7 bins apart.
    const auto from = static_cast<std::size_t>(2 * rate), length = static_cast<std::size_t>(20 * rate);
    const auto relative = [](std::span<const double> x, double hz) { return level_at(x, hz) / level_at(x, 441.0); };
    for (const auto patch : {project::Patch::Electric, project::Patch::Synth}) {
        SCOPED_TRACE(static_cast<int>(patch));
        const fx::EffectGraphDocument chain = PlaybackInstrument::effect_chain(patch);
        const fx::EffectNode& node = node_of(chain, EffectNodeTag::Chorus);
        const std::vector<double> wet = channel(raw_render(p, patch, {.edit = chorus_only, .factory = &HeldSource<sine_441>::build}), 0);
        const std::vector<double> plain = channel(raw_render(p, patch, {.edit = nothing, .factory = &HeldSource<sine_441>::build}), 0);
        ASSERT_GE(wet.size(), from + length);
        ASSERT_GE(plain.size(), from + length);
        fx::ChorusSettings settings;
        settings.voices = static_cast<std::uint64_t>(node.parameters.at(chorus::kVoices));
        settings.rate_hz = static_cast<float>(node.parameters.at(chorus::kLFORate));
        settings.depth = static_cast<float>(node.parameters.at(chorus::kDepth));
        settings.phase_spread = static_cast<float>(node.parameters.at(chorus::kVoicePhaseSpread));
        settings.dry_wet = static_cast<float>(node.parameters.at(chorus::kDryWet));
        settings.base_delay_ms = static_cast<float>(node.parameters.at(chorus::kBaseDelay));
        settings.max_excursion_ms = static_cast<float>(node.parameters.at(chorus::kMaximumExcursion));
        fx::ChorusChannel alone = fx::ChorusChannel::create(
            {static_cast<std::uint64_t>(std::ceil(0.06 * rate)) + 8, static_cast<float>(rate)}, settings);
        std::vector<float> tone(from + length);
        std::uint64_t frame = 0;
        for (float& v : tone) v = sine_441(frame);
        alone.process(tone);
        const std::vector<double> reference(tone.begin(), tone.end());
        const std::span<const double> w(wet.data() + from, length), d(plain.data() + from, length),
            r(reference.data() + from, length);
        for (int k = 1; k <= 3; ++k) {
            for (const int side : {-1, 1}) {
                const double hz = 441.0 + side * k * static_cast<double>(settings.rate_hz);
                const double measured = fx::probe::db(relative(w, hz)), expected = fx::probe::db(relative(r, hz));
                std::printf("sideband %+d: %.1f dB, the chorus alone %.1f dB, without it %.1f dB\n", side * k, measured,
                            expected, fx::probe::db(relative(d, hz)));
                EXPECT_NEAR(measured, expected, 0.5) << "sideband " << side * k;
                EXPECT_GT(measured, fx::probe::db(relative(d, hz)) + 40.0) << "sideband " << side * k;
            }
        }
    }
}

TEST(RenderedEffects, EachPatchChainAllocatesItsPlanAndTheRenderThreadNothing) {
    const project::Project p = study_opening(1);
    for (const auto patch : patches) {
        const fx::EffectBus bus{PlaybackInstrument::effect_chain(patch), fx::EffectBusTarget::master()};
        auto setup = synth::standard_effects().set_up(bus, static_cast<float>(rate));
        ASSERT_TRUE(setup.has_value());
        const fx::StorageRequirement planned = setup->plan->storage;
        std::uint64_t bytes = 0, allocations = 0;
        {
            const velmora::testing::AllocationCounter counter;
            const auto chain = synth::standard_effects().compile(bus, *setup, static_cast<float>(rate));
            bytes = counter.bytes();
            allocations = counter.allocations();
        }
        std::printf("patch %d: chain of %llu bytes in %llu allocations\n", static_cast<int>(patch),
                    static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(allocations));
        EXPECT_EQ(bytes, planned.bytes + sizeof(synth::EffectGraphChain));
        EXPECT_EQ(allocations, planned.allocations + 1);

        BlockHeap heap;
        const std::vector<float> wet = raw_render(p, patch, {.heap = &heap});
        EXPECT_FALSE(wet.empty());
        EXPECT_EQ(heap.allocations, 0u) << static_cast<int>(patch);
        EXPECT_EQ(heap.frees, 0u) << static_cast<int>(patch);
    }
}

}  // namespace
}  // namespace velmora::sound
