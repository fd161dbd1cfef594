// The playback sounds' insert chains against their table, and that each builds as a graph.
#include "velmora/engine/playback_instrument.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "velmora/engine/sound_render.hpp"
#include "velmora/fx/graph/effect_graph_plan.hpp"

namespace velmora::sound {
namespace {

using fx::EffectNodeKind;
using fx::EffectNodeTag;

// Holds the playback sounds to tables written out by hand. For each patch, expected lists the
// effect nodes that must follow the input node, and the chain test walks that list beside the
// document from PlaybackInstrument::effect_chain, checking kinds, parameters and wiring before
// building the graph. The settings test works on synth_settings instead: record_of flattens
// whichever settings type the spec holds into one list of numbers, which is compared with the
// table position by position. Order therefore carries meaning in both tables, and a deliberate
// change to a sound needs the matching row or number changed here.
struct Row {
    EffectNodeKind kind;
    std::map<fx::ParameterId, double> parameters;
};

std::vector<Row> expected(project::Patch patch) {
    const auto eq = [](std::uint8_t shape) { return EffectNodeKind::eq_band(shape); };
    const auto plate = [](double decay, double damping, double predelay, double mix) {
        // The helpers take only the values that vary in the tables; the keys are parameter ids,
        // with 7 the mix for both the plate and the chorus.
        return Row{EffectNodeKind::of(EffectNodeTag::PlateReverb), {{11, decay}, {12, damping}, {13, predelay}, {7, mix}}};
    };
    const auto chorus = [](double mix) {
        return Row{EffectNodeKind::of(EffectNodeTag::Chorus),
                   {{28, 3}, {25, 0.36}, {26, 0.33}, {27, 0.78}, {29, 11}, {30, 3.3}, {7, mix}}};
    };
    const auto image = [](double width) { return Row{EffectNodeKind::of(EffectNodeTag::StereoImage), {{14, width}}}; };
    const Row drive{EffectNodeKind::drive(1), {{24, 0}, {0, 0.96}}};
    switch (patch) {
        case project::Patch::Acoustic:
            // The two-column layout reads left to right, then down, and that is the order of the
            // chain. Each patch lists seven rows, which is why the test can expect output 7 for
            // all of them.
            return {{eq(4), {{2, 28}, {4, 0.707}}},       {eq(1), {{2, 190}, {3, 2.2}, {4, 0.72}}},
                    {eq(0), {{2, 2750}, {3, -2}, {4, 1.15}}}, {eq(2), {{2, 5800}, {3, -2.4}, {4, 0.7}}},
                    plate(0.62, 0.56, 24, 0.25),          image(1.12),
                    drive};
        case project::Patch::Electric:
            return {{eq(4), {{2, 32}, {4, 0.707}}},          {eq(1), {{2, 210}, {3, 2.4}, {4, 0.72}}},
                    {eq(2), {{2, 5200}, {3, -1.8}, {4, 0.7}}}, chorus(0.26),
                    plate(0.6, 0.52, 22, 0.24),              image(1.22),
                    drive};
        case project::Patch::Synth:
            return {{eq(4), {{2, 30}, {4, 0.707}}},          {eq(1), {{2, 180}, {3, 1.8}, {4, 0.72}}},
                    {eq(2), {{2, 6400}, {3, -1.5}, {4, 0.7}}}, chorus(0.24),
                    plate(0.66, 0.48, 26, 0.26),             image(1.24),
                    drive};
    }
    return {};
}

// Kept as a restatement: the chain table is the patches' sound written out here apart from the
// code, so a changed value fails; what each node does to the sound rendered_effects_test measures.
TEST(PlaybackInstrument, ChainsFollowTheirTable) {
    for (const auto patch : {project::Patch::Acoustic, project::Patch::Electric, project::Patch::Synth}) {
        const fx::EffectGraphDocument d = PlaybackInstrument::effect_chain(patch);
        const std::vector<Row> rows = expected(patch);
        // Stops the test before any indexing if the lengths differ; seven rows need eight nodes,
        // the extra one being the input at index 0.
        ASSERT_EQ(d.nodes.size(), rows.size() + 1);
        EXPECT_EQ(d.nodes[0].kind, EffectNodeKind::of(EffectNodeTag::Input));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const fx::EffectNode& n = d.nodes[i + 1];
            EXPECT_EQ(n.identity, i + 1);
            EXPECT_EQ(n.kind, rows[i].kind) << i;
            // Map equality is exact in keys and values, so a missing or additional parameter fails
            // as well as a changed one.
            EXPECT_EQ(n.parameters, rows[i].parameters) << i;
            ASSERT_EQ(n.inputs.size(), 1u);
            // The chain is strictly serial: at i = 2 the node has identity 3 and its single input
            // is node 2, while the first row reads from node 0.
            EXPECT_EQ(n.inputs[0], (fx::EffectConnection{static_cast<std::uint32_t>(i), 1.0}));
        }
        EXPECT_EQ(d.output, 7u);
        EXPECT_EQ(d.schema, 2u);
        EXPECT_TRUE(fx::EffectGraph::build(d, 44100.0f).has_value());
    }
}

// A settings record in its field order: the floats, then the bytes, then the polyphony.
std::vector<double> record_of(const synth::InstrumentSpec& spec, std::uint64_t polyphony) {
    std::vector<double> v;
    const auto envelope = [&v](const synth::EnvelopeSettings& e) {
        v.insert(v.end(), {e.attack_ms, e.decay_ms, e.sustain, e.release_ms});
    };
    // The branch follows the type actually held, not spec.model, which the test checks separately.
    // If no branch matched, the record would hold the polyphony alone and fail the size check.
    if (const auto* p = std::get_if<synth::PianoSettings>(&spec.settings)) {
        v = {p->brightness, p->hardness, p->decay, p->width, p->release_ms, p->tune_cents, p->gain};
    } else if (const auto* f = std::get_if<synth::FmSettings>(&spec.settings)) {
        for (const auto& o : f->operators)
            v.insert(v.end(), {o.attack_ms, o.decay_ms, o.sustain, o.release_ms, o.ratio, o.detune_cents, o.level,
                               o.velocity});
        // A variable integer does not convert implicitly to double inside braces, so the algorithm
        // is cast.
        v.insert(v.end(), {f->feedback, f->gain, static_cast<double>(f->algorithm)});
    } else if (const auto* s = std::get_if<synth::SubtractiveSettings>(&spec.settings)) {
        envelope(s->filter_envelope);
        envelope(s->amp_envelope);
        v.insert(v.end(), {s->lfo_rate_hz, s->vibrato_cents, s->noise_level, s->cutoff_hz, s->resonance,
                           s->filter_envelope_octaves, s->key_tracking, s->velocity_to_cutoff, s->gain});
        for (const auto& o : {s->osc1, s->osc2})
            v.insert(v.end(), {o.detune_cents, o.level, o.pulse_width, static_cast<double>(o.octave),
                               static_cast<double>(o.wave)});
    }
    v.push_back(static_cast<double>(polyphony));
    return v;
}

TEST(PlaybackInstrument, SettingsFollowTheirTable) {
    struct Case {
        project::Patch patch;
        synth::InstrumentModel model;
        std::vector<double> record;
    };
    // Each record must match the order in which record_of appends. The Fm one has 36 numbers: four
    // operators of eight, then feedback 0.0, gain 0.92, algorithm 2 and polyphony 44.
    const Case cases[] = {
        {project::Patch::Acoustic, synth::InstrumentModel::Piano, {0.56, 0.44, 0.78, 0.76, 560.0, 0.0, 1.0, 48}},
        {project::Patch::Electric,
         synth::InstrumentModel::Fm,
         {2.5, 2100.0, 0.08, 420.0, 1.0, 0.0, 0.92, 0.45, 1.5, 95.0, 0.0, 90.0, 14.0, 0.0, 0.075, 0.8,
          2.5, 2300.0, 0.06, 420.0, 1.0, 3.5, 0.72, 0.45, 2.0, 360.0, 0.0, 200.0, 1.0, 0.0, 0.28, 0.72,
          0.0, 0.92, 2, 44}},
        {project::Patch::Synth,
         synth::InstrumentModel::Subtractive,
         {18.0, 440.0, 0.34, 380.0, 18.0, 280.0, 0.7, 380.0, 4.6, 5.0, 0.0, 960.0, 0.16, 1.5, 0.55, 0.5, 0.8,
          -5.5, 0.48, 0.5, 0, 1, 5.5, 0.48, 0.5, 0, 1, 40}},
    };
    for (const Case& c : cases) {
        const synth::InstrumentSpec spec = synth_settings(c.patch);
        EXPECT_EQ(spec.model, c.model);
        const std::vector<double> got = record_of(spec, patch_polyphony(c.patch));
        ASSERT_EQ(got.size(), c.record.size()) << static_cast<int>(c.patch);
        // Both sides are narrowed to float because a literal such as 0.56 has no exact float
        // value: a float setting widened to double would differ from the double in the table.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(static_cast<float>(got[i]), static_cast<float>(c.record[i])) << static_cast<int>(c.patch) << " field " << i;
    }
}

}  // namespace
}  // namespace velmora::sound
