/*
 * Turns an InstrumentSpec into a playable Instrument. build hands the built_in constructor table
 * to build_with, which cleans up the rate and voice count, copies the asset handles the model
 * needs into a ModelRequest and calls the constructor for the model. Modular patches take a path
 * of their own, because their constructor can refuse a program and can work within a memory
 * budget. Refusals come back as AdmissionError, while a constructor that returns a null instrument
 * is fatal. Results are wrapped in a SustainAdapter, except for the piano.
 */
#include "velmora/synth/instrument/contract/instrument_factory.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "velmora/synth/instruments/factory/model_constructors.hpp"
#include "velmora/synth/instruments/factory/sustain_adapter.hpp"
#include "velmora/synth/instruments/additive/additive_model.hpp"
#include "velmora/synth/instruments/fm/fm_model.hpp"
#include "velmora/synth/instruments/piano/piano_model.hpp"
#include "velmora/synth/instruments/sampler/sampler_model.hpp"
#include "velmora/synth/instruments/strings/guitar_string_model.hpp"
#include "velmora/synth/instruments/strings/string_models.hpp"
#include "velmora/synth/instruments/subtractive/subtractive_model.hpp"
#include "velmora/synth/modular/host/instrument_plan.hpp"
#include "velmora/synth/modular/host/modular_instrument.hpp"
#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth {

// Stops compilation when the signature of build and InstrumentFactoryFunction drift apart.
static_assert(std::is_same_v<decltype(&instrument_factory::build), InstrumentFactoryFunction>);

namespace {

constexpr std::uint32_t max_polyphony = 64;

// The factory's own handle of the program is counted while the build takes its own.
InstrumentBuild make_modular(ModelRequest request, const dsp::SynthesisMemoryBudget* budget, bool build_option) {
    using modular::ModularInstrument;
    std::shared_ptr<const ModularProgram> program = std::move(request.assets.modular_program);
    const std::shared_ptr<const ModularProgram> kept = program;  // outlives the counted handle
    const modular::ProgramReference factory_handle(*kept);
    // A bare pointer is enough here: request is held by value and keeps its share of the assets
    // until this function returns.
    const modular::NodeAssets* assets = request.assets.modular_assets.get();
    if (budget == nullptr) {
        // Without a budget the build stops on a plan it cannot make: refuse such a program here.
        const auto plan = ModularInstrument::plan_build(*kept, request.sample_rate, {request.polyphony, assets, build_option});
        if (!plan) return std::unexpected(AdmissionError::from_layout(plan.error()));
        return ModularInstrument::build(std::move(program), request.sample_rate, request.polyphony, assets);
    }
    auto built = ModularInstrument::build_in_budget(std::move(program), request.sample_rate, request.polyphony, *budget,
                                                    build_option, assets);
    if (!built) return std::unexpected(built.error());
    return std::unique_ptr<Instrument>(std::move(*built));
}
bool program_is_polyphonic(const ModularProgram& program) { return program.polyphonic(); }

// A model's settings record from its InstrumentSpec; the record's defaults when it carries none.
template <class Settings>
Settings settings_of(const ModelRequest& request) {
    // get_if gives null when the variant holds another model's record, so a piano spec that
    // carries FmSettings is built with default PianoSettings. The request's spec pointer must be
    // set; build_with does that before it calls a constructor.
    const auto* settings = std::get_if<Settings>(&request.spec->settings);
    return settings != nullptr ? *settings : Settings{};
}

std::unique_ptr<Instrument> make_subtractive(ModelRequest request) {
    return std::make_unique<SubtractiveModel>(request.sample_rate, request.polyphony,
                                              settings_of<SubtractiveSettings>(request));
}

std::unique_ptr<Instrument> make_fm(ModelRequest request) {
    return std::make_unique<FmModel>(request.sample_rate, request.polyphony, settings_of<FmSettings>(request));
}

std::unique_ptr<Instrument> make_additive(ModelRequest request) {
    return std::make_unique<AdditiveModel>(request.sample_rate, request.polyphony,
                                           settings_of<AdditiveSettings>(request));
}

std::unique_ptr<Instrument> make_pluck(ModelRequest request) {
    return std::make_unique<PluckModel>(request.sample_rate, request.polyphony, settings_of<PluckSettings>(request));
}

std::unique_ptr<Instrument> make_guitar(ModelRequest request) {
    return std::make_unique<GuitarModel>(request.sample_rate, request.polyphony, settings_of<GuitarSettings>(request));
}

// The bank was checked before (`check_sample`), so the build cannot be refused here.
std::unique_ptr<Instrument> make_sampler(ModelRequest request) {
    auto built = SamplerModel::create(request.sample_rate, request.polyphony, request.assets.sample_bank,
                                      settings_of<SamplerSettings>(request));
    // Depends on build_with having run check_sample first. It skips that check for a table whose
    // check_sample is null; built_in sets it.
    if (!built) fatal("sampler built from an unchecked sample");
    return std::move(*built);
}

// build_with passes the raw pointer even when the spec has no bank, so check_sample_bank is also
// the one to judge null.
bool sample_is_playable(const SampleBank* bank) { return check_sample_bank(bank).has_value(); }

std::unique_ptr<Instrument> make_guitar_string(ModelRequest request) {
    // Takes no voice count: sanitize_polyphony yields 0 for this model and the value is not passed
    // on.
    return std::make_unique<GuitarStringModel>(request.sample_rate, settings_of<GuitarStringSettings>(request));
}

// The piano: sampled voices with a bank (kept with its runtime), modal voices without one. A bank
// that does not validate stops the build (`PianoModel`).
std::unique_ptr<Instrument> make_piano(ModelRequest request) {
    return std::make_unique<PianoModel>(request.sample_rate, request.polyphony, settings_of<PianoSettings>(request),
                                        request.assets.piano_bank);
}

// The entries of fixed are indexed by the numeric value of InstrumentModel, so their order must
// follow the enumerators, and a new model needs its entry at the matching place. The null first
// slot has to belong to ModularPatch, the one model that build_with returns for before it reads
// fixed.
constexpr ModelConstructors built_in{
    .modular = make_modular,
    .program_is_polyphonic = program_is_polyphonic,
    .fixed = {nullptr, make_subtractive, make_additive, make_fm, make_pluck, make_guitar, make_sampler, make_piano,
              make_guitar_string},
    .check_sample = sample_is_playable,
};

std::uint32_t default_polyphony(InstrumentModel model) noexcept {
    switch (model) {
        case InstrumentModel::Additive: return 8;
        case InstrumentModel::Piano: return 32;
        case InstrumentModel::GuitarString: return 0;
        default: return 16;
    }
}

// A request of 0 means the model's default. For Additive, 0 gives 8, 5 stays 5 and 100 is cut to
// 64. The defaults lie below the cap, so they need no clamping.
std::uint32_t sanitize_polyphony(InstrumentModel model, std::uint32_t requested) noexcept {
    if (model == InstrumentModel::GuitarString) return 0;
    return requested == 0 ? default_polyphony(model) : std::min(requested, max_polyphony);
}

// The clones the model keeps: the sampler's bank, the piano's bank with its runtime (half a
// pair counts as none) and the modular program.
InstrumentAssets clone_assets(InstrumentModel model, const InstrumentAssets& assets) {
    InstrumentAssets kept;
    switch (model) {
        case InstrumentModel::Sampler: kept.sample_bank = assets.sample_bank; break;
        case InstrumentModel::Piano:
            // A bank without its streaming runtime, or the reverse, leaves both handles null, and
            // make_piano then builds modal voices instead of sampled ones.
            if (assets.piano_bank && assets.piano_streaming) {
                kept.piano_bank = assets.piano_bank;
                kept.piano_streaming = assets.piano_streaming;
            }
            break;
        case InstrumentModel::ModularPatch:
            kept.modular_program = assets.modular_program;
            kept.modular_assets = assets.modular_assets;
            break;
        default: break;
    }
    return kept;
}

std::unique_ptr<Instrument> wrapped(std::unique_ptr<Instrument> inner) { return SustainAdapter::create(std::move(inner)); }

}  // namespace

// The table has static storage, so the returned reference stays valid for the whole run of the
// program.
const ModelConstructors& built_in_model_constructors() noexcept { return built_in; }

namespace instrument_factory {

float sanitize_rate(float sample_rate) noexcept {
    if (!std::isfinite(sample_rate)) return 48000.0f;
    return std::round(std::clamp(sample_rate, 8000.0f, 384000.0f));
}

InstrumentBuild build_with(const ModelConstructors& constructors, float sample_rate, const InstrumentSpec& spec,
                           std::uint32_t polyphony, const dsp::SynthesisMemoryBudget* budget, bool build_option) {
    const InstrumentModel model = spec.model;
    const auto tag = static_cast<std::size_t>(model);
    // Guards the index into fixed below against a tag outside the enumeration. It relies on
    // GuitarString being the last enumerator, so a model added after it would be refused until
    // this bound moves.
    if (tag > static_cast<std::size_t>(InstrumentModel::GuitarString)) return std::unexpected(AdmissionError{});
    // Only the modular build accounts its storage; nothing else may be built under a limit.
    if (budget != nullptr && model != InstrumentModel::ModularPatch) return std::unexpected(AdmissionError{});

    ModelRequest request;
    request.sample_rate = sanitize_rate(sample_rate);
    // Points at the caller's spec, which is only sure to live for this call; a constructor has to
    // copy what it wants to keep.
    request.spec = &spec;
    request.assets = clone_assets(model, spec.assets);

    if (model == InstrumentModel::ModularPatch) {
        // Must come before the polyphony query, which dereferences the program. A program that is
        // not polyphonic gets one voice, whatever count was asked for.
        if (!request.assets.modular_program) return std::unexpected(AdmissionError{});
        request.polyphony = constructors.program_is_polyphonic(*request.assets.modular_program)
                                ? sanitize_polyphony(model, polyphony)
                                : 1;
        InstrumentBuild built = constructors.modular(std::move(request), budget, build_option);
        // An error from the modular constructor is passed on unchanged, and this has to be settled
        // before *built is read.
        if (!built) return built;
        if (!*built) fatal("instrument constructor returned no instrument");
        return wrapped(std::move(*built));
    }

    // A sample the sampler cannot play (none, no frames, unequal channels, rate 0) is refused
    // here rather than failing at its first note.
    if (model == InstrumentModel::Sampler && constructors.check_sample != nullptr &&
        !constructors.check_sample(request.assets.sample_bank.get())) {
        return std::unexpected(AdmissionError{AdmissionErrorCode::UnadmittedAssets});
    }
    request.polyphony = sanitize_polyphony(model, polyphony);
    std::unique_ptr<Instrument> built = constructors.fixed[tag](std::move(request));
    if (!built) fatal("instrument constructor returned no instrument");
    // The piano goes out bare, so note-offs and pedal changes reach it directly, without the
    // deferral that SustainAdapter adds for instruments that do not handle sustain themselves.
    if (model == InstrumentModel::Piano) return built;
    return wrapped(std::move(built));
}

InstrumentBuild build(float sample_rate, const InstrumentSpec& spec, std::uint32_t polyphony,
                      const dsp::SynthesisMemoryBudget* budget, bool build_option) {
    // Callers that need other constructors use build_with with their own table; the checks and the
    // wrapping stay the same.
    return build_with(built_in, sample_rate, spec, polyphony, budget, build_option);
}

}  // namespace instrument_factory

}  // namespace velmora::synth
