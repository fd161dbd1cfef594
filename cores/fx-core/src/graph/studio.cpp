// The studio kinds' processors: build with the shape check, per-frame dispatch, the per-frame
// parameter transfer, reset and the idle test.
#include <algorithm>
#include <bit>
#include <cmath>

#include "overloaded.hpp"
#include "velmora/dsp/invariant.hpp"
#include "velmora/fx/delay/tempo_delay.hpp"
#include "velmora/fx/graph/studio_processor.hpp"

namespace velmora::fx {

namespace {

// Indexed by the numeric studio kind, so the order must be that of StudioEffectKind and of the
// names below. Build picks the message from here when the number of values is wrong.
constexpr std::array<const char*, studio_kind_count> shape_messages{
    "stereo delay descriptor shape",    "pattern delay descriptor shape",  "room descriptor shape",
    "acoustic room descriptor shape",   "de-esser descriptor shape",       "transient shaper descriptor shape",
    "stereo motion descriptor shape",   "flanger descriptor shape",        "stereo chorus descriptor shape",
    "saturation descriptor shape",      "harmonic drive descriptor shape", "resonance descriptor shape",
    "octave descriptor shape",          "stereo detune descriptor shape",  "harmonic tremolo descriptor shape",
    "envelope filter descriptor shape", "limiter descriptor shape",        "dynamic EQ descriptor shape",
    "multiband descriptor shape",       "expander descriptor shape",       "rotary speaker descriptor shape",
    "stereo phaser descriptor shape"};

// Same order as the messages above. The array's size is fixed by studio_kind_count, so a missing
// name would not fail to compile but leave an empty view at the end.
constexpr std::array<std::string_view, studio_kind_count> names{
    "stereo delay",    "pattern delay",  "room",          "acoustic room", "de-esser",        "transient shaper",
    "stereo motion",   "flanger",        "stereo chorus", "saturation",    "harmonic drive",  "resonance",
    "octave",          "stereo detune",  "harmonic tremolo", "envelope filter", "limiter",     "dynamic EQ",
    "multiband",       "expander",       "rotary speaker", "stereo phaser"};

// The harmonic tremolo's values with the timing division's index replaced by its beats.
template <class Values>
Values with_division_beats(Values v) {
    // The division arrives as a smoothed double, so its fraction is dropped: 3.7 selects division
    // 3. The upper bound is tested before the cast and the table access.
    const double index = std::trunc(v[4]);
    if (index >= static_cast<double>(timing_divisions.size())) [[unlikely]]
        dsp::detail::stop_broken("harmonic tremolo timing division index out of range");
    // Anything below 1, as well as NaN, gives 0.0 beats, so entry 0 of the table is not read.
    v[4] = index >= 1.0 ? timing_divisions[static_cast<std::size_t>(index)].beats : 0.0;
    return v;
}

// The current values of the first N records; a shorter list stops the program.
template <std::size_t N>
std::array<double, N> currents(std::span<const RuntimeParameter> list) {
    // N is the number of values the effect expects. Records beyond the first N are ignored.
    if (list.size() < N) [[unlikely]]
        dsp::detail::stop_broken("studio parameter index out of range");
    std::array<double, N> v{};
    for (std::size_t i = 0; i < N; ++i) v[i] = list[i].current;
    return v;
}

// The two delay kinds take their first two history lengths together with the rate the descriptor
// was prepared for.
DelayLinesLayout lines_of(const StudioEffectDescriptor& d) {
    return {d.history_lengths[0], d.history_lengths[1], d.prepared_rate};
}

}  // namespace

// An unknown kind gives an empty view and does not stop the program.
std::string_view studio_kind_name(std::uint8_t kind) { return kind < names.size() ? names[kind] : std::string_view{}; }

// Turns a prepared descriptor and its starting values into a running processor. The values must be
// in the kind's parameter order, since the effects and transfer_parameters read them by position.
// A wrong kind, count or layout stops the program.
StudioProcessor StudioProcessor::build(StudioEffectDescriptor d, std::span<const double> v) {
    // Comes first because the kind indexes the value counts and the shape messages below.
    if (d.kind >= studio_kind_count) [[unlikely]]
        dsp::detail::stop_broken("not a studio effect kind");
    const auto kind = static_cast<StudioEffectKind>(d.kind);
    // The rooms take their design out first, so that it is released on every path.
    std::optional<RoomLayout> room = std::move(d.room);
    // Moving out of an optional leaves it engaged with a moved-from value, so it is emptied
    // explicitly.
    d.room.reset();
    if (v.size() != studio_value_counts[d.kind]) [[unlikely]]
        dsp::detail::stop_broken(shape_messages[d.kind]);
    const float fs = d.sample_rate;
    // StereoMotion only fills the variant until the switch puts the real state in place. The
    // sample rate is kept as its bit pattern.
    StudioProcessor p{kind, StereoMotion{}, {}, std::bit_cast<std::uint32_t>(fs)};
    // The layout numbers start as the descriptor's history lengths; the room kinds replace them in
    // room_layout.
    std::copy(d.history_lengths.begin(), d.history_lengths.end(), p.layout_numbers.begin());
    // Called by the two room kinds alone. Besides returning the layout it records the first
    // predelay, both early lengths and the first fdn length as the processor's layout numbers.
    const auto room_layout = [&]() -> const RoomLayout& {
        if (!room) [[unlikely]]
            dsp::detail::stop_broken("a room node without its prepared room layout");
        p.layout_numbers = {room->predelays[0], room->early[0], room->early[1], room->fdn[0]};
        return *room;
    };
    switch (kind) {
        case StudioEffectKind::StereoDelay: p.state.emplace<StereoDelay>(StereoDelay::create(lines_of(d), v)); break;
        case StudioEffectKind::PatternDelay: p.state.emplace<PatternDelay>(PatternDelay::create(lines_of(d), v)); break;
        case StudioEffectKind::Room: p.state.emplace<Room>(Room::create(room_layout(), v)); break;
        // Both room kinds are stored as a Room, so the variant alone cannot tell them apart and
        // later code has to look at kind.
        case StudioEffectKind::AcousticRoom: p.state.emplace<Room>(AcousticRoom::create(room_layout(), v)); break;
        case StudioEffectKind::DeEsser: p.state.emplace<DeEsser>(DeEsser::create(fs, v)); break;
        case StudioEffectKind::TransientShaper: p.state.emplace<TransientShaper>(TransientShaper::create(fs, v)); break;
        // Filled field by field, with the mode taken from the descriptor. Parameter transfers
        // replace the values but leave the mode and the rate as set here.
        case StudioEffectKind::StereoMotion: {
            StereoMotion m;
            std::copy(v.begin(), v.end(), m.values.begin());
            m.sample_rate = fs;
            m.mode = d.mode;
            p.state = m;
            break;
        }
        case StudioEffectKind::Flanger:
            p.state.emplace<Flanger>(Flanger::create({d.history_lengths[0], d.prepared_rate}, v));
            break;
        case StudioEffectKind::StereoChorus:
            p.state.emplace<StereoChorus>(
                StereoChorus::create({d.history_lengths[0], d.prepared_rate}, StereoChorusSettings::from_values(v)));
            break;
        case StudioEffectKind::Saturation: p.state.emplace<Saturation>(Saturation::create(fs, v)); break;
        case StudioEffectKind::HarmonicDrive: p.state.emplace<HarmonicDrive>(HarmonicDrive::create(fs, v)); break;
        case StudioEffectKind::Resonance:
            p.state.emplace<Resonance>(Resonance::create(
                {.analysis_rate = d.analysis_rate, .decimation = d.decimation, .fft_size = d.analysis_block, .sample_rate = fs},
                v));
            break;
        case StudioEffectKind::Octave: p.state.emplace<Octave>(Octave::create(fs, v)); break;
        case StudioEffectKind::StereoDetune:
            p.state.emplace<StereoDetune>(StereoDetune::create({d.history_lengths[0], fs}, v));
            break;
        // The values are copied so that the division index in slot 4 can be replaced by beats.
        // Transfers make the same replacement, so the effect is given beats both times.
        case StudioEffectKind::HarmonicTremolo: {
            HarmonicTremolo::Values values{};
            std::copy(v.begin(), v.end(), values.begin());
            p.state.emplace<HarmonicTremolo>(HarmonicTremolo::create(fs, with_division_beats(values)));
            break;
        }
        case StudioEffectKind::EnvelopeFilter: p.state.emplace<EnvelopeFilter>(EnvelopeFilter::create(fs, v)); break;
        case StudioEffectKind::Limiter: p.state.emplace<Limiter>(Limiter::create(fs, v)); break;
        case StudioEffectKind::DynamicEq: p.state.emplace<DynamicEq>(DynamicEq::create(fs, v)); break;
        case StudioEffectKind::Multiband: p.state.emplace<Multiband>(Multiband::create(fs, v)); break;
        // The mode is handed over here only; transfer_parameters passes on values alone.
        case StudioEffectKind::Expander: p.state.emplace<Expander>(Expander::create(fs, d.mode, v)); break;
        case StudioEffectKind::RotarySpeaker: {
            // The rotary histories are planned from the sample rate here and not taken from the
            // descriptor's lengths.
            const auto layout = RotaryLayout::plan(fs);
            if (!layout) [[unlikely]]
                dsp::detail::stop_broken("rotary speaker histories must have an addressable layout");
            p.state.emplace<RotarySpeaker>(RotarySpeaker::create(*layout, v));
            break;
        }
        case StudioEffectKind::StereoPhaser: p.state.emplace<StereoPhaser>(StereoPhaser::create(fs, v)); break;
    }
    return p;
}

// Runs one stereo frame through whichever effect is held. The effects that follow the tempo are
// named one by one, and the generic case takes the rest without it. A new effect that needs the
// tempo must get its own case, or it falls into the generic one, which does not pass it.
std::pair<float, float> StudioProcessor::process(float l, float r, double tempo) {
    return std::visit(Overloaded{
                          [&](StereoDelay& s) { return s.process(l, r, tempo); },
                          [&](PatternDelay& s) { return s.process(l, r, tempo); },
                          [&](StereoMotion& s) { return s.process(l, r, tempo); },
                          [&](StereoChorus& s) {
                              // The chorus takes its tempo by a separate call, which has to come
                              // before process for this frame to use it.
                              s.set_tempo(tempo);
                              return s.process(l, r);
                          },
                          [&](HarmonicTremolo& s) { return s.process(l, r, tempo); },
                          [&](StereoPhaser& s) { return s.process(l, r, tempo); },
                          [&](auto& s) { return s.process(l, r); },
                      },
                      state);
}

// Advances the smoothing by one step and returns whether the effect was given new values. The list
// must be in the kind's parameter order and at least as long as its value count.
bool StudioProcessor::transfer_parameters(std::span<RuntimeParameter> list) {
    // Every record takes its step; a record at its target (bit for bit) stays where it is. When
    // no value moved, the state already holds every value and nothing is handed on.
    if (list.size() < studio_value_counts[static_cast<std::size_t>(kind)]) [[unlikely]]
        dsp::detail::stop_broken("studio parameter index out of range");
    bool moved = false;
    for (RuntimeParameter& p : list) {
        // Comparing bits makes a NaN equal to itself, so a record whose current and target are the
        // same NaN counts as settled; with == it would be stepped on each call. It also tells 0.0
        // from -0.0.
        const auto before = std::bit_cast<std::uint64_t>(p.current);
        if (before == std::bit_cast<std::uint64_t>(p.target)) continue;
        // The |= does not short-circuit, so each unsettled record takes its step even after an
        // earlier one has moved.
        moved |= std::bit_cast<std::uint64_t>(p.step()) != before;
    }
    if (!moved) return false;
    const std::span<const RuntimeParameter> values = list;
    // One moved value is enough to hand on the whole set. The sizes given to currents must match
    // what each effect expects, and a new state type needs a case here.
    std::visit(Overloaded{
                   [&](StereoDelay& s) { s.update_parameters(currents<15>(values)); },
                   [&](PatternDelay& s) { s.set_values(currents<38>(values)); },
                   [&](Room& s) {
                       // The two rooms share the Room type but not their parameters: the acoustic
                       // one transfers 18 values through its own function, while the plain one
                       // copies 13 straight into the state.
                       if (kind == StudioEffectKind::AcousticRoom) {
                           AcousticRoom::transfer(s, currents<18>(values));
                       } else {
                           const auto v = currents<13>(values);
                           std::copy(v.begin(), v.end(), s.values.begin());
                       }
                   },
                   [&](DeEsser& s) { s.update_parameters(currents<13>(values)); },
                   [&](TransientShaper& s) { s.update_parameters(currents<8>(values)); },
                   [&](StereoMotion& s) { s.values = currents<7>(values); },
                   [&](Flanger& s) { s.set_parameters(currents<8>(values)); },
                   [&](StereoChorus& s) { s.update_parameters(StereoChorusSettings::from_values(currents<15>(values))); },
                   [&](Saturation& s) { s.update_parameters(currents<8>(values)); },
                   [&](HarmonicDrive& s) { s.update_parameters(currents<21>(values)); },
                   [&](Resonance& s) { s.update_parameters(currents<11>(values)); },
                   [&](Octave& s) { s.update_parameters(currents<15>(values)); },
                   [&](StereoDetune& s) { s.update_parameters(currents<17>(values)); },
                   [&](HarmonicTremolo& s) { s.update_parameters(with_division_beats(currents<17>(values))); },
                   [&](EnvelopeFilter& s) { s.update_parameters(currents<18>(values)); },
                   [&](Limiter& s) { s.update_parameters(currents<8>(values)); },
                   [&](DynamicEq& s) { s.update_parameters(currents<13>(values)); },
                   [&](Multiband& s) { s.update_parameters(currents<32>(values)); },
                   [&](Expander& s) { s.update_parameters(currents<16>(values)); },
                   [&](RotarySpeaker& s) { s.update_parameters(currents<18>(values)); },
                   [&](StereoPhaser& s) { s.update_parameters(currents<16>(values)); },
               },
               state);
    return true;
}

// Clears the running state through each effect's own reset. For StereoMotion only the phase
// returns to zero, and its values, rate and mode stay. Parameter records are not touched.
void StudioProcessor::reset() {
    std::visit(Overloaded{
                   [](StereoMotion& s) { s.phase = 0.0; },
                   [](auto& s) { s.reset(); },
               },
               state);
}

// Asks the effect held whether it is idle. StereoMotion answers true on every call, and the
// envelope filter also needs its parameter records, which the other effects ignore.
bool StudioProcessor::is_idle(std::span<const RuntimeParameter> parameters) const {
    return std::visit(Overloaded{
                          [](const StereoMotion&) { return true; },
                          [&](const EnvelopeFilter& s) {
                              // Index 17 is the highest read below, so 18 records are needed.
                              if (parameters.size() < 18) [[unlikely]]
                                  dsp::detail::stop_broken("envelope filter parameter index out of range");
                              // The targets are passed and not the current values, so the answer
                              // follows where the parameters are heading even while they are still
                              // being smoothed.
                              return s.is_idle(parameters[3].target, parameters[17].target, parameters[6].target);
                          },
                          [](const auto& s) { return s.is_idle(); },
                      },
                      state);
}

}  // namespace velmora::fx
