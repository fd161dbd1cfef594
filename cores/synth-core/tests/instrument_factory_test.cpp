/*
 * Checks how the instrument factory turns a spec, a sample rate and a polyphony into a built
 * instrument. Most tests pass build_with a table of fake constructors, which write what they
 * receive into a global and return a RecordingModel; the test then compares that record, the
 * wrapper around the model and the reference counts of the shared assets. Because the record and
 * the fakes' switches are global, the fixture resets them before each test, and loops clear the
 * record again where they count calls. The last test uses the real constructors instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/instrument/contract/instrument_factory.hpp"
#include "velmora/synth/instruments/sampler/sampler_model.hpp"
#include "velmora/synth/instruments/factory/model_constructors.hpp"
#include "velmora/synth/instruments/factory/sustain_adapter.hpp"
#include "velmora/synth/testing/silent_instrument.hpp"

namespace velmora::synth {
namespace {

// A constructed model that keeps what its constructor was handed.
class RecordingModel final : public testing::SilentInstrument {
public:
    explicit RecordingModel(InstrumentAssets kept, bool keeps_pedal) : assets(std::move(kept)), keeps_pedal_(keeps_pedal) {}
    void note_on(std::uint8_t, float, float) override { ++note_ons; }
    bool handles_sustain() const override { return keeps_pedal_; }

    // Holding the assets for the model's whole life is what lets the tests see shared ownership
    // rise on build and fall on destruction.
    InstrumentAssets assets;
    int note_ons = 0;

private:
    bool keeps_pedal_;
};

// What the last constructor call received; the fakes are plain functions, so it is global.
struct Received {
    // Staying at zero after a failed build proves the refusal came before any constructor ran.
    int calls = 0;
    std::optional<InstrumentModel> model;
    float rate = 0.0f;
    std::uint32_t polyphony = 0;
    // Kept for comparing addresses, which shows that the factory hands on the caller's own spec
    // and not a copy.
    const InstrumentSpec* spec = nullptr;
    const dsp::SynthesisMemoryBudget* budget = nullptr;
    bool build_option = false;
};
Received received;
bool program_polyphonic = true;
// While set, take_modular returns this error instead of a model; SetUp clears it so that it cannot
// reach the next test.
std::optional<AdmissionError> modular_failure;

void record(const ModelRequest& request) {
    ++received.calls;
    received.model = request.spec->model;
    received.rate = request.sample_rate;
    received.polyphony = request.polyphony;
    received.spec = request.spec;
}

std::unique_ptr<Instrument> take(ModelRequest request) {
    record(request);
    return std::make_unique<RecordingModel>(std::move(request.assets), false);
}

// The call is recorded before the failure check, so a refused build is still visible. On refusal
// the request is destroyed with its assets, which gives their references back.
InstrumentBuild take_modular(ModelRequest request, const dsp::SynthesisMemoryBudget* budget, bool build_option) {
    record(request);
    received.budget = budget;
    received.build_option = build_option;
    if (modular_failure) return std::unexpected(*modular_failure);
    return std::make_unique<RecordingModel>(std::move(request.assets), true);
}

// Must not read its argument: in these tests the reference leads to raw storage, not to a real
// ModularProgram.
bool voice_mode(const ModularProgram&) { return program_polyphonic; }

// Slot 0 of the fixed table is null and slots 1 to 8 are filled, matching the tags 1 to 8 that the
// loops below cast to fixed models.
constexpr ModelConstructors fakes{
    .modular = take_modular,
    .program_is_polyphonic = voice_mode,
    .fixed = {nullptr, take, take, take, take, take, take, take, take},
};

// Counted handles whose counts a test watches through their owners; the handles never point at
// a real record, since only the model reads one.
alignas(std::max_align_t) unsigned char program_storage[64];

// Uses the aliasing constructor of shared_ptr: the result shares the owner's count but points at
// the dummy storage. Copies therefore show up in owner.use_count(), and the last release destroys
// the int, never a T. Dereferencing such a handle would be invalid.
template <class T>
std::shared_ptr<const T> handle(const std::shared_ptr<int>& owner) {
    return std::shared_ptr<const T>(owner, reinterpret_cast<const T*>(program_storage));
}

class InstrumentFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        received = Received{};
        program_polyphonic = true;
        modular_failure.reset();
        // Modular builds need a program, so one is present by default; program_owner's count is
        // then 2, one for the owner and one for the spec.
        spec.assets.modular_program = handle<ModularProgram>(program_owner);
    }

    // Writes the model into the shared spec, so a later build in the same test changes what
    // spec.model says; the build option is fixed to false here.
    InstrumentBuild build(InstrumentModel model, float rate, std::uint32_t polyphony,
                          const dsp::SynthesisMemoryBudget* budget = nullptr) {
        spec.model = model;
        return instrument_factory::build_with(fakes, rate, spec, polyphony, budget, false);
    }

    std::shared_ptr<int> program_owner = std::make_shared<int>();
    InstrumentSpec spec;
};

constexpr float inf = std::numeric_limits<float>::infinity();

// The first four fields are inputs; given_rate and given_polyphony are what the constructor should
// receive, and wrapped tells whether a SustainAdapter should surround the model.
struct FactoryCase {
    InstrumentModel model;
    float rate;
    std::uint32_t polyphony;
    bool polyphonic_program;
    float given_rate;
    std::uint32_t given_polyphony;
    bool wrapped;
};

TEST_F(InstrumentFactoryTest, SanitisesRateAndPolyphonyAndWrapsAllButThePiano) {
    using M = InstrumentModel;
    // NaN and both infinities fall back to 48000, while finite rates are clamped to 8000 through
    // 384000 and rounded, so 44100.4 gives 44100 and 44100.5 gives 44101. Polyphony 0 selects the
    // model's default (8 for Additive, 32 for Piano, 16 for several others) and larger requests
    // stop at 64. GuitarString receives 0 whatever is asked, and a program that is not polyphonic
    // forces 1, even for a request of 64.
    const FactoryCase cases[] = {
        {M::Fm, std::nanf(""), 4, true, 48000.0f, 4, true},
        {M::Fm, inf, 4, true, 48000.0f, 4, true},
        {M::Fm, -inf, 4, true, 48000.0f, 4, true},
        {M::Subtractive, 0.0f, 4, true, 8000.0f, 4, true},
        {M::Subtractive, -1.0f, 4, true, 8000.0f, 4, true},
        {M::Subtractive, 1000.0f, 4, true, 8000.0f, 4, true},
        {M::Subtractive, 1e9f, 4, true, 384000.0f, 4, true},
        {M::Subtractive, 44100.4f, 4, true, 44100.0f, 4, true},
        {M::Subtractive, 44100.5f, 4, true, 44101.0f, 4, true},
        {M::Subtractive, 0.0f, 0, true, 8000.0f, 16, true},
        {M::Additive, 48000.0f, 0, true, 48000.0f, 8, true},
        {M::Fm, 48000.0f, 0, true, 48000.0f, 16, true},
        {M::Pluck, 48000.0f, 0, true, 48000.0f, 16, true},
        {M::Guitar, 48000.0f, 0, true, 48000.0f, 16, true},
        {M::Sampler, 48000.0f, 0, true, 48000.0f, 16, true},
        {M::Piano, 48000.0f, 0, true, 48000.0f, 32, false},
        {M::Piano, 48000.0f, 65, true, 48000.0f, 64, false},
        {M::Additive, 48000.0f, 65, true, 48000.0f, 64, true},
        {M::Fm, 48000.0f, 1000000, true, 48000.0f, 64, true},
        {M::Fm, 48000.0f, 64, true, 48000.0f, 64, true},
        {M::GuitarString, 48000.0f, 0, true, 48000.0f, 0, true},
        {M::GuitarString, 48000.0f, 12, true, 48000.0f, 0, true},
        {M::ModularPatch, 48000.0f, 0, true, 48000.0f, 16, true},
        {M::ModularPatch, 48000.0f, 65, true, 48000.0f, 64, true},
        {M::ModularPatch, 48000.0f, 64, false, 48000.0f, 1, true},
        {M::ModularPatch, 48000.0f, 0, false, 48000.0f, 1, true},
    };
    for (const FactoryCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << static_cast<int>(c.model) << " rate " << c.rate
                                          << " polyphony " << c.polyphony);
        // Cleared per case, since the check below expects exactly one constructor call for each
        // build.
        received = Received{};
        program_polyphonic = c.polyphonic_program;
        InstrumentBuild built = build(c.model, c.rate, c.polyphony);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(received.calls, 1);
        EXPECT_EQ(received.model, c.model);
        EXPECT_EQ(received.rate, c.given_rate);
        EXPECT_EQ(received.polyphony, c.given_polyphony);
        EXPECT_EQ(received.spec, &spec);  // the settings record is the caller's, unchanged
        // The pointer form of dynamic_cast yields null for an unwrapped model, so the piano row
        // can be checked without a throw.
        const auto* adapter = dynamic_cast<const SustainAdapter*>(built->get());
        EXPECT_EQ(adapter != nullptr, c.wrapped);
        if (adapter != nullptr) {
            EXPECT_NE(dynamic_cast<const RecordingModel*>(&adapter->inner()), nullptr);
        }
    }
}

TEST_F(InstrumentFactoryTest, TheWrapperPassesOperationsThroughAndAsksAboutThePedalOnce) {
    InstrumentBuild fm = build(InstrumentModel::Fm, 48000.0f, 0);
    ASSERT_TRUE(fm.has_value());
    (*fm)->note_on(60, 0.0f, 1.0f);
    // The reference form throws std::bad_cast if the instrument is not wrapped, which fails the
    // test.
    const auto& adapter = dynamic_cast<const SustainAdapter&>(**fm);
    EXPECT_EQ(dynamic_cast<const RecordingModel&>(adapter.inner()).note_ons, 1);
    EXPECT_FALSE((*fm)->handles_sustain());

    InstrumentBuild modular = build(InstrumentModel::ModularPatch, 48000.0f, 0);
    ASSERT_TRUE(modular.has_value());
    // take_modular builds its model with keeps_pedal true and take with false, so the differing
    // answers show that the wrapper reports its inner model's own.
    EXPECT_TRUE((*modular)->handles_sustain());
}

TEST_F(InstrumentFactoryTest, ABudgetIsRefusedForEveryFixedModelBeforeAnythingIsBuilt) {
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1 << 20, 64});
    for (int tag = 1; tag <= 8; ++tag) {
        received = Received{};
        // The NaN rate and zero polyphony would be corrected in a build without a budget, so the
        // refusal here rests on the budget alone.
        InstrumentBuild built = build(static_cast<InstrumentModel>(tag), std::nanf(""), 0, &budget);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().code, AdmissionErrorCode::UnsupportedInstrument);
        EXPECT_EQ(received.calls, 0);
    }
}

TEST_F(InstrumentFactoryTest, TheModularBuildGetsTheBudgetAndItsRefusalComesBackUnchanged) {
    const dsp::SynthesisMemoryBudget budget(dsp::ResourceLimits{1 << 20, 64});
    spec.model = InstrumentModel::ModularPatch;
    // Calls build_with directly because the fixture's helper always passes false as the build
    // option.
    InstrumentBuild built = instrument_factory::build_with(fakes, 48000.0f, spec, 8, &budget, true);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(received.budget, &budget);
    EXPECT_TRUE(received.build_option);

    AdmissionError refusal{AdmissionErrorCode::LimitExceeded};
    // Filling in the amounts as well as the code makes the equality check below cover the whole
    // error, not just its kind.
    refusal.required = {4096, 3};
    refusal.limits = {1024, 64};
    modular_failure = refusal;
    InstrumentBuild refused = instrument_factory::build_with(fakes, 48000.0f, spec, 8, &budget, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), refusal);
    // The first instrument is still alive here, so a reference kept by the refused build would
    // raise the count to 4.
    EXPECT_EQ(program_owner.use_count(), 3);  // the owner, the InstrumentSpec and the built instrument
}

TEST_F(InstrumentFactoryTest, AModularSpecWithoutAProgramIsUnsupported) {
    // Drops the handle that SetUp installed; the factory must then refuse although a modular
    // constructor is available in the table.
    spec.assets.modular_program.reset();
    InstrumentBuild built = build(InstrumentModel::ModularPatch, 48000.0f, 0);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().code, AdmissionErrorCode::UnsupportedInstrument);
    EXPECT_EQ(received.calls, 0);
}

TEST_F(InstrumentFactoryTest, SharedAssetsAreClonedIntoTheInstrumentAndGivenBackWithIt) {
    const auto bank_owner = std::make_shared<int>();
    const auto piano_owner = std::make_shared<int>();
    const auto streaming_owner = std::make_shared<int>();
    spec.assets.sample_bank = handle<SampleBank>(bank_owner);
    spec.assets.piano_bank = handle<PianoBank>(piano_owner);
    spec.assets.piano_streaming = handle<PianoStreamingRuntime>(streaming_owner);
    // Baselines are read after the spec has taken its handles, so each is 2: the local owner and
    // the spec.
    const long bank = bank_owner.use_count();
    const long piano = piano_owner.use_count();
    const long streaming = streaming_owner.use_count();
    const long program = program_owner.use_count();

    struct Row {
        InstrumentModel model;
        long bank, piano, streaming, program;  // the increments while the instrument lives
    };
    // Each model receives just the assets it uses, although the spec carries all four. For the
    // sampler the bank count goes from 2 to 3 and back to 2, while the other counts stay at 2.
    const Row rows[] = {
        {InstrumentModel::Sampler, 1, 0, 0, 0},
        {InstrumentModel::Piano, 0, 1, 1, 0},
        {InstrumentModel::ModularPatch, 0, 0, 0, 1},
        {InstrumentModel::Fm, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.model));
        InstrumentBuild built = build(row.model, 48000.0f, 0);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(bank_owner.use_count(), bank + row.bank);
        EXPECT_EQ(piano_owner.use_count(), piano + row.piano);
        EXPECT_EQ(streaming_owner.use_count(), streaming + row.streaming);
        EXPECT_EQ(program_owner.use_count(), program + row.program);
        // Resets the unique_ptr inside the result, destroying the instrument while the result
        // object itself is still in scope; the counts must drop at once.
        built->reset();
        EXPECT_EQ(bank_owner.use_count(), bank);
        EXPECT_EQ(piano_owner.use_count(), piano);
        EXPECT_EQ(streaming_owner.use_count(), streaming);
        EXPECT_EQ(program_owner.use_count(), program);
    }

    // Half a piano pair is no pair: the piano builds without its bank.
    spec.assets.piano_streaming.reset();
    InstrumentBuild piano_alone = build(InstrumentModel::Piano, 48000.0f, 0);
    ASSERT_TRUE(piano_alone.has_value());
    // The piano is not wrapped, so the built object can be cast straight to the recording model.
    const auto& model = dynamic_cast<const RecordingModel&>(**piano_alone);
    EXPECT_EQ(model.assets.piano_bank, nullptr);
    // The spec still holds the bank, so an unchanged count shows that the instrument took no
    // reference to it.
    EXPECT_EQ(piano_owner.use_count(), piano);
}

// Every fixed model is built in; the sampler needs a playable sample.
TEST(InstrumentFactory, EveryFixedModelIsBuiltIn) {
    // Real constructors run here, so the sampler needs an actual bank with samples in both
    // channels, not one of the counted handles.
    auto bank = std::make_shared<SampleBank>();
    bank->left.assign(64, 0.5f);
    bank->right.assign(64, 0.5f);
    for (int tag = 1; tag <= 8; ++tag) {
        SCOPED_TRACE(tag);
        InstrumentSpec spec;
        spec.model = static_cast<InstrumentModel>(tag);
        spec.assets.sample_bank = bank;
        InstrumentBuild built = instrument_factory::build(48000.0f, spec, 0, nullptr, false);
        ASSERT_TRUE(built.has_value());
        EXPECT_TRUE((*built)->is_silent());
        // Of the seven models compared, GuitarString is the one expected to handle the pedal
        // itself; the piano's answer is not compared.
        if (spec.model != InstrumentModel::Piano) {
            EXPECT_EQ((*built)->handles_sustain(), spec.model == InstrumentModel::GuitarString);
        }
    }
}

}  // namespace
}  // namespace velmora::synth
