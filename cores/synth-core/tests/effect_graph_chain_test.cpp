// Insert chains that run compiled effects graphs inside the engine: engine commands reaching the
// runtime, the render's stop at the chain's idle point, the memory budget, the hand-over of a
// running chain's state and the standard builder's storage.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fakes.hpp"
#include "velmora/fx/graph/parameter_keys.hpp"
#include "velmora/synth/engine/effect_graph_chain.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/engine/offline_render.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth {
namespace {

constexpr float rate = 48000.0f;

// A 480 Hz sine of amplitude 0.3 while any key is held; silent at once on its release, so that
// everything after the last note-off is the chain's own tail.
class HeldSine final : public Instrument {
public:
    void note_on(std::uint8_t, float, float velocity) override { held += velocity > 0.0f ? 1 : 0; }
    void note_off(std::uint8_t) override { held = held > 0 ? held - 1 : 0; }
    void release_all() override { held = 0; }
    void silence_all() override { held = 0; }
    void update_settings(const InstrumentSpec&) override {}
    void render(std::span<float> left, std::span<float> right) override {
        if (held == 0) return;
        for (std::size_t i = 0; i < left.size(); ++i, ++frame) {
            const auto x = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 480.0 * static_cast<double>(frame) / rate));
            left[i] += x;
            right[i] += 0.5f * x;
        }
    }
    bool is_silent() const override { return held == 0; }
    std::uint64_t active_voice_count() const override { return held; }
    bool is_note_active(std::uint8_t) const override { return held > 0; }
    void reset() override { held = 0; }

    std::uint64_t held = 0;
    std::uint64_t frame = 0;
};

InstrumentBuild held_sine(float, const InstrumentSpec&, std::uint32_t, const dsp::SynthesisMemoryBudget*, bool) {
    return std::make_unique<HeldSine>();
}

// One track with one note of `frames` from frame 0.
EngineRequest one_note(std::uint64_t frames) {
    EngineRequest request;
    request.tracks.push_back(test::track_with({test::note(0, frames)}));
    request.master_gain = 1.0f;
    return request;
}

// Input (0) → gain (1) → plate reverb (2) → output: a level to change and a tail to clear.
fx::EffectGraphDocument gain_into_plate(double dry_wet = 0.4) {
    fx::EffectGraphDocument d;
    d.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    d.add_node(1, fx::EffectNodeKind::of(fx::EffectNodeTag::Gain)).add_input(0, 1.0);
    d.add_node(2, fx::EffectNodeKind::of(fx::EffectNodeTag::PlateReverb))
        .add_input(1, 1.0)
        .set_parameter(11, 0.62)
        .set_parameter(7, dry_wet);
    d.output = 2;
    d.schema = d.required_schema();
    return d;
}

Engine installed(EngineRequest request, const fx::EffectGraphDocument& d,
                 const std::optional<dsp::SynthesisMemoryBudget>& budget = std::nullopt) {
    auto built = InstrumentContract::construct(std::move(request), rate, budget, &held_sine);
    EXPECT_TRUE(built.has_value());
    auto engine = InsertChain::install(std::move(*built), d);
    EXPECT_TRUE(engine.has_value()) << (engine ? "" : fx::message(engine.error()));
    engine->apply_command(EngineCommand{EngineCommand::Playback{PlaybackAction::play()}});
    return std::move(*engine);
}

// `blocks` blocks of 256 frames of the left channel, `before(b)` applied ahead of block b.
template <class Before>
std::vector<std::vector<float>> rendered_blocks(Engine& engine, int blocks, Before before) {
    std::vector<std::vector<float>> out;
    std::vector<float> l(256), r(256);
    for (int b = 0; b < blocks; ++b) {
        before(b);
        engine.render(l, r);
        out.push_back(l);
    }
    return out;
}

TEST(EffectGraphChainCommands, AParameterChangeReachesTheRuntimeFromItsBlockOn) {
    Engine plain = installed(one_note(48000), gain_into_plate());
    Engine changed = installed(one_note(48000), gain_into_plate());
    const auto a = rendered_blocks(plain, 20, [](int) {});
    const auto b = rendered_blocks(changed, 20, [&](int block) {
        if (block == 8) {
            changed.apply_command(EngineCommand{EngineCommand::EffectParameter{1, 0, 0.25, EffectTarget::master_chain()}});
        }
    });
    for (int block = 0; block < 8; ++block) EXPECT_EQ(a[block], b[block]) << "block " << block;
    for (int block = 8; block < 20; ++block) {
        EXPECT_NE(a[block][0], b[block][0]) << "block " << block;
    }
    // A key the node does not have, or another node, changes nothing.
    Engine other = installed(one_note(48000), gain_into_plate());
    const auto c = rendered_blocks(other, 20, [&](int block) {
        if (block == 8) {
            other.apply_command(EngineCommand{EngineCommand::EffectParameter{1, 99, 0.25, EffectTarget::master_chain()}});
            other.apply_command(EngineCommand{EngineCommand::EffectParameter{7, 0, 0.25, EffectTarget::master_chain()}});
        }
    });
    EXPECT_EQ(a, c);
}

TEST(EffectGraphChainCommands, AResetClearsTheTail) {
    // The note ends after 10 blocks; from then on only the plate sounds, until the reset.
    Engine engine = installed(one_note(2560), gain_into_plate());
    Engine untouched = installed(one_note(2560), gain_into_plate());
    const auto ringing = rendered_blocks(untouched, 30, [](int) {});
    const auto cleared = rendered_blocks(engine, 30, [&](int block) {
        if (block == 15) engine.apply_command(EngineCommand{EngineCommand::EffectReset{EffectTarget::master_chain()}});
    });
    EXPECT_EQ(ringing[14], cleared[14]);
    EXPECT_FALSE(untouched.is_silent());
    for (int block = 15; block < 30; ++block) {
        for (const float x : cleared[block]) ASSERT_EQ(x, 0.0f) << "block " << block;
        EXPECT_NE(ringing[block], cleared[block]);
    }
    EXPECT_TRUE(engine.is_silent());
}

// The end of a render: the rendered frames, from the block hook, and the kept audio.
struct RenderEnd {
    std::uint64_t rendered = 0;
    pcm::AudioBuffer audio;
};

RenderEnd render_to_end(const fx::EffectGraphDocument& d, float tail_seconds, const EffectRuntimeBuilder* effects) {
    RenderEnd end;
    OfflineRenderEnvironment environment;
    environment.factory = &held_sine;
    environment.effects = effects;
    environment.hook_context = &end.rendered;
    environment.block_hook = [](void* context, std::uint64_t frames) { *static_cast<std::uint64_t*>(context) = frames; };
    auto audio = EngineControl::render_offline(rate, one_note(4800), d, {512, tail_seconds, 600.0f}, nullptr,
                                               environment);
    EXPECT_TRUE(audio.has_value());
    end.audio = std::move(*audio);
    return end;
}

TEST(EffectGraphChainRender, TheRenderStopsWhenTheChainIsIdleOrAtItsTail) {
    const fx::EffectGraphDocument d = gain_into_plate();
    // Without effects the render stops at the first silent block after the note.
    const RenderEnd dry = render_to_end(d, 8.0f, &testing::pass_through_effects());
    EXPECT_EQ(dry.rendered, 5120u);
    // With a 1 s tail the plate still sounds at its end: the whole tail is rendered and kept.
    const RenderEnd tail = render_to_end(d, 1.0f, nullptr);
    EXPECT_EQ(tail.rendered, 4800u + 48000u);
    EXPECT_EQ(tail.audio.samples.size(), 2u * tail.rendered);
    double late = 0.0;
    for (std::size_t i = tail.audio.samples.size() - 9600; i < tail.audio.samples.size(); ++i) {
        late = std::max(late, static_cast<double>(std::fabs(tail.audio.samples[i])));
    }
    EXPECT_GT(late, 1e-5);
    // With a long tail the render runs until the plate is idle, well before the tail ends, and
    // keeps what is still audible.
    const RenderEnd idle = render_to_end(d, 60.0f, nullptr);
    EXPECT_GT(idle.rendered, tail.rendered);
    EXPECT_LT(idle.rendered, 4800u + static_cast<std::uint64_t>(40.0 * rate));
    EXPECT_LT(idle.audio.samples.size(), 2u * idle.rendered);
    std::printf("the plate after a 0.1 s note is idle after %.2f s\n", static_cast<double>(idle.rendered) / rate);
}

TEST(EffectGraphChainStorage, TheBudgetIsChargedWithThePlanAndRefusesAChainOverItsLimit) {
    const fx::EffectGraphDocument d = gain_into_plate();
    const fx::EffectBus bus{d, fx::EffectBusTarget::master()};
    auto setup = standard_effects().set_up(bus, rate);
    ASSERT_TRUE(setup.has_value());
    const std::uint64_t planned = setup->plan->storage.bytes;
    EXPECT_EQ(setup->bytes, planned + sizeof(EffectGraphChain));
    // What compilation allocates is what the set-up counted, chain record included.
    {
        const velmora::testing::AllocationCounter counter;
        auto chain = standard_effects().compile(bus, *setup, rate);
        ASSERT_TRUE(chain.has_value());
        EXPECT_EQ(counter.allocations(), setup->allocations);
        EXPECT_EQ(counter.bytes(), setup->bytes);
        EXPECT_FALSE(setup->plan.has_value());
    }

    const dsp::SynthesisMemoryBudget budget({std::uint64_t{1} << 30, 1u << 20});
    {
        Engine engine = installed(one_note(100), d, budget);
        const dsp::StorageSize in_use = budget.in_use();
        EXPECT_GE(in_use.bytes, setup->bytes + master_chain_record_bytes);
        Engine bare = [&] {
            auto e = InstrumentContract::construct(one_note(100), rate, budget, &held_sine);
            return std::move(*e);
        }();
        const dsp::StorageSize after_bare = budget.in_use();
        // The second engine without effects takes its instrument's share only; the difference
        // between the two is the effects reservation.
        EXPECT_EQ(in_use.bytes - (after_bare.bytes - in_use.bytes), setup->bytes + master_chain_record_bytes);
        EXPECT_EQ(in_use.allocations - (after_bare.allocations - in_use.allocations),
                  setup->allocations + master_chain_record_allocations);
    }
    EXPECT_EQ(budget.in_use(), (dsp::StorageSize{0, 0}));

    // A budget that holds the instrument but not the plate refuses the installation.
    const dsp::SynthesisMemoryBudget tight({setup->bytes / 2, 1u << 20});
    auto built = InstrumentContract::construct(one_note(100), rate, tight, &held_sine);
    ASSERT_TRUE(built.has_value());
    auto refused = InsertChain::install(std::move(*built), d);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(fx::message(refused.error()), "synthesis memory budget exceeded");
    EXPECT_EQ(tight.in_use(), (dsp::StorageSize{0, 0}));
}

// Three track chains of four 5 s echoes at 384 kHz: each graph stays within its own history
// limit, together they pass the engine's 128 MiB and the installation is refused.
TEST(EffectGraphChainStorage, ChainsOverTheEnginesLimitAreRefused) {
    fx::EffectGraphDocument echoes;
    echoes.add_node(0, fx::EffectNodeKind::of(fx::EffectNodeTag::Input));
    for (std::uint32_t i = 1; i <= 4; ++i) echoes.add_node(i, fx::EffectNodeKind::echo(5000.0f)).add_input(i - 1, 1.0);
    echoes.output = 4;
    echoes.schema = echoes.required_schema();
    ASSERT_TRUE(standard_effects().set_up({echoes, fx::EffectBusTarget::track(0)}, 384000.0f).has_value());
    EngineRequest request;
    for (int t = 0; t < 3; ++t) request.tracks.push_back(test::track_with({test::note(0, 100)}));
    auto built = InstrumentContract::construct(std::move(request), 384000.0f, std::nullopt, &held_sine);
    ASSERT_TRUE(built.has_value());
    const std::vector<fx::EffectBus> buses{{echoes, fx::EffectBusTarget::track(0)},
                                           {echoes, fx::EffectBusTarget::track(1)},
                                           {echoes, fx::EffectBusTarget::track(2)}};
    auto refused = InsertChain::install_buses(std::move(*built), buses);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(fx::message(refused.error()), "effect graph exceeds its document/node/connection/history limit");
}

TEST(EffectGraphChainHandOver, AReplacementOfTheSameDocumentContinuesTheTailExactly) {
    const fx::EffectGraphDocument d = gain_into_plate();
    Engine straight = installed(one_note(2560), d);
    Engine replaced = installed(one_note(2560), d);
    ASSERT_TRUE(replaced.attach_effects_owner(3));
    const auto a = rendered_blocks(straight, 30, [](int) {});
    const auto b = rendered_blocks(replaced, 30, [&](int block) {
        if (block != 12) return;
        EffectsProgram program;
        program.owner = 3;
        program.master = std::make_unique<MasterChain>();
        EffectSetup setup = *standard_effects().set_up({d, fx::EffectBusTarget::master()}, rate);
        program.master->runtime = std::move(*standard_effects().compile({d, fx::EffectBusTarget::master()}, setup, rate));
        program.master->scratch_left.assign(256, 0.0f);
        program.master->scratch_right.assign(256, 0.0f);
        const auto generation = EffectsProgramCheck::preflight(replaced, program);
        ASSERT_TRUE(generation.has_value());
        const EffectChain* fresh = program.master->runtime.get();
        EffectChannel::handoff(replaced, program, *generation);
        EXPECT_EQ(replaced.master_chain()->runtime.get(), fresh);
    });
    EXPECT_EQ(a, b);

    // Another rate cannot take the state.
    fx::EffectGraphDocument other = d;
    EffectSetup at_other_rate = *standard_effects().set_up({other, fx::EffectBusTarget::master()}, 44100.0f);
    const auto chain = std::move(*standard_effects().compile({other, fx::EffectBusTarget::master()}, at_other_rate, 44100.0f));
    EXPECT_FALSE(straight.master_chain()->runtime->can_hand_over_to(*chain));
    EXPECT_FALSE(straight.master_chain()->runtime->can_hand_over_to(testing::PassThroughChain(0)));
}

// An effects control reaches a graph chain only when the document it was prepared against has the
// chain's structure, by the runtime's own document match: a parameter value that differs is no
// obstacle, a connection gain that differs refuses the whole batch.
TEST(EffectGraphChainDocument, ControlsAreCheckedByTheRuntimesDocumentMatch) {
    struct Case {
        const char* name;
        fx::EffectGraphDocument believed;
        bool applied;
    };
    fx::EffectGraphDocument other_gain = gain_into_plate();
    other_gain.nodes[2].inputs[0].gain = 0.5;
    const Case cases[] = {
        {"the installed document", gain_into_plate(), true},
        {"another dry/wet value", gain_into_plate(0.9), true},
        {"another connection gain", other_gain, false},
    };
    for (const Case& c : cases) {
        Engine engine = installed(one_note(48000), gain_into_plate());
        ASSERT_TRUE(engine.attach_effects_owner(3));
        EffectControls controls;
        controls.owner = 3;
        controls.expected_layout = {{c.believed, fx::EffectBusTarget::master()}};
        controls.changes = {{1, static_cast<std::uint8_t>(fx::keys::gain::kLevel), 0.25, EffectTarget::master_chain()}};
        const auto applied = EffectControl::apply(engine, controls);
        EXPECT_EQ(applied.has_value(), c.applied) << c.name;
        if (!c.applied) {
            EXPECT_EQ(applied.error().code, CommitErrorCode::InvalidTopology) << c.name;
        }
        EXPECT_EQ(controls.applied, c.applied) << c.name;
    }
}

// A chain matches the documents of its own structure: parameter values aside, a connection gain,
// an identity, a kind or a schema that differs does not.
TEST(EffectGraphChainDocument, DocumentsOfOneStructureMatch) {
    EffectSetup setup = *standard_effects().set_up({gain_into_plate(0.4), fx::EffectBusTarget::master()}, rate);
    const auto chain = std::move(*standard_effects().compile({gain_into_plate(0.4), fx::EffectBusTarget::master()},
                                                             setup, rate));
    EXPECT_TRUE(chain->matches_document(gain_into_plate(0.4)));
    EXPECT_TRUE(chain->matches_document(gain_into_plate(0.9)));  // values are not structure
    fx::EffectGraphDocument gain = gain_into_plate();
    gain.nodes[1].inputs[0].gain = std::nextafter(gain.nodes[1].inputs[0].gain, 2.0);
    EXPECT_FALSE(chain->matches_document(gain));
    fx::EffectGraphDocument identity = gain_into_plate();
    identity.nodes[2].identity = 9;
    identity.output = 9;
    EXPECT_FALSE(chain->matches_document(identity));
    fx::EffectGraphDocument schema = gain_into_plate();
    schema.schema += 1;
    EXPECT_FALSE(chain->matches_document(schema));
    fx::EffectGraphDocument shorter = gain_into_plate();
    shorter.nodes.pop_back();
    EXPECT_FALSE(chain->matches_document(shorter));
}

}  // namespace
}  // namespace velmora::synth
