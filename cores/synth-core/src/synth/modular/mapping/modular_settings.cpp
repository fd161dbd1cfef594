/*
 * Keeps an instrument's global settings within their ranges and reads or writes them through
 * numeric ids. A table gives the limits for each id, and get, set and validate use the same ids.
 * Values that are not in force, such as the times of an unselected glide law, go into an optional
 * remembered record, so switching back restores them. Public edits work on a copy that replaces
 * the object only after validate accepts it. Two free functions at the end force raw envelope and
 * expression input into range instead of refusing it.
 */
#include "velmora/synth/modular/mapping/modular_settings.hpp"

#include <algorithm>
#include <cmath>

#include "velmora/synth/sync/slew_law.hpp"

#include "same_bits.hpp"

namespace velmora::synth::modular {

namespace {

constexpr const char* play_modes[] = {"Polyphonic", "Monophonic"};
constexpr const char* priorities[] = {"Last played", "Highest key", "Lowest key"};
constexpr const char* off_on[] = {"Off", "On"};
constexpr const char* legato_velocities[] = {"Keep first note", "Follow each note"};
constexpr const char* applications[] = {"Every note", "Overlapping notes only"};
constexpr const char* glide_laws[] = {"Off", "Linear rate", "Exponential time constant"};

// Packs the id into the low 8 bits and the scale above it. Bit 16 is set for id 19 alone and bit
// 24 for the play mode alone, so id 19 gives 0x10013 combined with its scale shifted left by 8.
constexpr std::uint32_t row_flags(std::uint32_t id, std::uint32_t scale) {
    return id | (scale << 8) | (id == 19 ? 1u << 16 : 0u) | (id == play_mode_setting ? 1u << 24 : 0u);
}

using namespace setting_scale;

// A row's position is its setting id, and the switches in get and write_setting use the same
// numbers, so rows cannot be reordered on their own. For choices the maximum is the index of the
// last label: three note priorities give 0 to 2.
constexpr ModularSettingDescriptor descriptor_rows[modular_setting_count] = {
    {"Attack", "ms", {}, 0.5, 20000.0, 5.0, row_flags(0, logarithmic), false},
    {"Decay", "ms", {}, 1.0, 20000.0, 150.0, row_flags(1, logarithmic), false},
    {"Sustain", "linear", {}, 0.0, 1.0, 0.7, row_flags(2, linear), false},
    {"Release", "ms", {}, 2.0, 30000.0, 250.0, row_flags(3, logarithmic), false},
    {"Voice gain", "linear", {}, 0.0, 4.0, 0.5, row_flags(4, linear), false},
    {"Velocity amount", "linear", {}, 0.0, 1.0, 1.0, row_flags(5, linear), false},
    {"Play mode", "", play_modes, 0.0, 1.0, 0.0, row_flags(6, choice), true},
    {"Note priority", "", priorities, 0.0, 2.0, 0.0, row_flags(7, choice), true},
    {"Legato", "", off_on, 0.0, 1.0, 1.0, row_flags(8, choice), true},
    {"Legato velocity", "", legato_velocities, 0.0, 1.0, 0.0, row_flags(9, choice), true},
    {"Glide application", "", applications, 0.0, 1.0, 1.0, row_flags(10, choice), true},
    {"Glide law", "", glide_laws, 0.0, 2.0, 0.0, row_flags(11, choice), true},
    {"Linear glide rise", "st/s", {}, 0.0, 1000000000.0, 24.0, row_flags(12, linear), false},
    {"Linear glide fall", "st/s", {}, 0.0, 1000000000.0, 36.0, row_flags(13, linear), false},
    {"Exponential glide rise", "ms", {}, 0.01, 60000.0, 80.0, row_flags(14, logarithmic), false},
    {"Exponential glide fall", "ms", {}, 0.01, 60000.0, 120.0, row_flags(15, logarithmic), false},
    {"Master transpose", "st", {}, -96.0, 96.0, 0.0, row_flags(16, linear), false},
    {"Master fine tune", "cent", {}, -1200.0, 1200.0, 0.0, row_flags(17, linear), false},
    {"Override reference", "", off_on, 0.0, 1.0, 0.0, row_flags(18, choice), true},
    {"Reference frequency", "Hz", {}, 0.000001, 1000000.0, 440.0, row_flags(19, logarithmic), false},
};

constexpr GlidePair linear_defaults{24.0f, 36.0f};
constexpr GlidePair exponential_defaults{80.0f, 120.0f};
constexpr std::uint8_t reference_setting = 19;

// Finite, in the row's range, whole where the row asks it, and (except the reference, kept in
// 64 bits) still in range once stored as a 32-bit float.
bool fits_row(std::uint8_t id, double value) {
    const ModularSettingDescriptor& row = descriptor_rows[id];
    if (!std::isfinite(value) || value < row.minimum || value > row.maximum) return false;
    if (row.whole && std::trunc(value) != value) return false;
    if (id == reference_setting) return true;
    // Rounding to float can carry a value over a limit. For id 14 a value of exactly 0.01 is
    // refused, because the nearest float is about 0.0099999998, just under the minimum.
    const double stored = static_cast<double>(static_cast<float>(value));
    return std::isfinite(stored) && stored >= row.minimum && stored <= row.maximum;
}

// The law is written explicitly because a plain MonoSettings{} is what set() uses to return to
// polyphonic play; this record has to stand for monophonic play without glide.
MonoSettings default_context() {
    MonoSettings m;
    m.glide_law = glide_law::off;
    return m;
}

// Creates the record on first use. That already changes remembered_flags, so it is meant for
// writing; readers test s.remembered instead.
RememberedSettings& remembered_record(ModularSettings& s) {
    if (!s.remembered) s.remembered.emplace();
    return *s.remembered;
}

// The mono settings the glide settings act on: in force when monophonic, else the remembered ones.
MonoSettings glide_context(const ModularSettings& s) {
    if (!s.polyphonic()) return s.mono;
    if (s.remembered && s.remembered->mono) return *s.remembered->mono;
    return default_context();
}

void store_context(ModularSettings& s, const MonoSettings& context) {
    if (!s.polyphonic()) {
        s.mono = context;
    } else {
        remembered_record(s).mono = context;
    }
}

// Looks in three places: the context if it uses this law, then the remembered pair, then the
// defaults. With glide off and nothing remembered, the linear law gives 24 and 36 and the
// exponential one 80 and 120. A law other than linear_rate is treated as exponential in the last
// two steps.
GlidePair law_pair(const ModularSettings& s, std::uint32_t law) {
    const MonoSettings context = glide_context(s);
    if (context.glide_law == law) return {context.rise, context.fall};
    const std::optional<GlidePair>* kept = nullptr;
    if (s.remembered) {
        kept = law == glide_law::linear_rate ? &s.remembered->linear_glide : &s.remembered->exponential_glide;
    }
    if (kept != nullptr && kept->has_value()) return **kept;
    return law == glide_law::linear_rate ? linear_defaults : exponential_defaults;
}

// The reference points into s.remembered, creating the record if needed, so it must not be kept
// after s is assigned anew.
std::optional<GlidePair>& kept_pair(ModularSettings& s, std::uint32_t law) {
    RememberedSettings& r = remembered_record(s);
    return law == glide_law::linear_rate ? r.linear_glide : r.exponential_glide;
}

// Tells whether a setting acts now or is only remembered. set() may skip an equal value only when
// it acts now. With the override off, get(19) may already answer 440 from the program, yet setting
// 440 must still be recorded as the remembered reference.
bool in_force(const ModularSettings& s, std::uint8_t id) {
    if (id >= 7 && id <= 11) return !s.polyphonic();
    if (id == 12 || id == 13) return glide_context(s).glide_law == glide_law::linear_rate;
    if (id == 14 || id == 15) return glide_context(s).glide_law == glide_law::exponential_time;
    if (id == reference_setting) return s.tuning.override_reference == 1;
    return true;
}

// Setting a glide time: the live pair when that law is in force, else the remembered pair.
void set_glide_time(ModularSettings& s, std::uint32_t law, bool rise, double value) {
    // Reads the whole pair first so the other half survives. With glide off and nothing
    // remembered, a linear rise of 12 turns 24 and 36 into 12 and 36 and stores that as the
    // remembered linear pair.
    MonoSettings context = glide_context(s);
    GlidePair times = law_pair(s, law);
    (rise ? times.rise : times.fall) = static_cast<float>(value);
    if (context.glide_law == law) {
        context.rise = times.rise;
        context.fall = times.fall;
        store_context(s, context);
    } else {
        kept_pair(s, law) = times;
    }
}

void set_glide_law(ModularSettings& s, std::uint32_t law) {
    // Both pairs are read before the context changes, because the pair of the current law lives in
    // the context's rise and fall and is about to be overwritten.
    const GlidePair linear = s.linear_glide();
    const GlidePair exponential = s.exponential_glide();
    MonoSettings context = glide_context(s);
    if (context.glide_law == glide_law::linear_rate || context.glide_law == glide_law::exponential_time) {
        // Puts away the pair of the law being left. Going from linear 10 and 20 to exponential
        // keeps 10 and 20 as the linear pair and loads the exponential times; choosing off leaves
        // rise and fall as they are.
        kept_pair(s, context.glide_law) = GlidePair{context.rise, context.fall};
    }
    context.glide_law = law;
    if (law == glide_law::linear_rate) {
        context.rise = linear.rise;
        context.fall = linear.fall;
    } else if (law == glide_law::exponential_time) {
        context.rise = exponential.rise;
        context.fall = exponential.fall;
    }
    store_context(s, context);
}

// Switching off remembers the reference only if it was in force, so a second call cannot overwrite
// the remembered value. Switching on takes the remembered reference, or else the program's, and
// leaves the frequency alone when the override is already on.
void set_override(ModularSettings& s, bool on) {
    TuningSettings& t = s.tuning;
    if (!on) {
        if (t.override_reference == 1) remembered_record(s).reference = t.reference_frequency;
        t.override_reference = 0;
        return;
    }
    if (t.override_reference != 1) {
        if (s.remembered && s.remembered->reference) {
            t.reference_frequency = *s.remembered->reference;
        } else {
            t.reference_frequency = s.program_reference;
        }
    }
    t.override_reference = 1;
}

// Writes without checking; set() tests the range beforehand, passes a copy and validates it
// afterwards. The play mode has no case here, as set() changes it through set_mono.
void write_setting(ModularSettings& s, std::uint8_t id, double value) {
    const auto narrow = static_cast<float>(value);
    VoiceEnvelopeSettings& e = s.envelope;
    MonoSettings context = glide_context(s);
    const auto flag = static_cast<std::uint8_t>(value != 0.0);
    switch (id) {
        case 0: e.attack = narrow; break;
        case 1: e.decay = narrow; break;
        case 2: e.sustain = narrow; break;
        case 3: e.release = narrow; break;
        case 4: e.voice_gain = narrow; break;
        case 5: e.velocity_amount = narrow; break;
        case 7: context.note_priority = static_cast<std::uint8_t>(value); store_context(s, context); break;
        case 8: context.legato = flag; store_context(s, context); break;
        case 9: context.legato_velocity = flag; store_context(s, context); break;
        case 10: context.glide_application = flag; store_context(s, context); break;
        case 11: set_glide_law(s, static_cast<std::uint32_t>(value)); break;
        case 12: set_glide_time(s, glide_law::linear_rate, true, value); break;
        case 13: set_glide_time(s, glide_law::linear_rate, false, value); break;
        case 14: set_glide_time(s, glide_law::exponential_time, true, value); break;
        case 15: set_glide_time(s, glide_law::exponential_time, false, value); break;
        case 16: s.tuning.master_transpose = narrow; break;
        case 17: s.tuning.master_fine_tune = narrow; break;
        case 18: set_override(s, value != 0.0); break;
        case 19:
            // Without the override the value is only remembered, and set_override picks it up when
            // it is switched on.
            if (s.tuning.override_reference == 1) {
                s.tuning.reference_frequency = value;
            } else {
                remembered_record(s).reference = value;
            }
            break;
        default: break;
    }
}

// Unlike set(), this clamps out-of-range numbers and ignores non-finite ones: a transpose of 200
// becomes 96, and NaN keeps the current one. A finite reference switches the override on, and an
// absent one switches it off. If a reference is marked present but is not finite, the override
// stays as it was.
bool apply_tuning(ModularSettings& s, const TuningUpdate& u) {
    ModularSettings copy = s;
    TuningSettings& t = copy.tuning;
    if (std::isfinite(u.transpose)) t.master_transpose = std::clamp(u.transpose, -96.0f, 96.0f);
    if (std::isfinite(u.fine_tune)) t.master_fine_tune = std::clamp(u.fine_tune, -1200.0f, 1200.0f);
    if (u.reference_present != 0) {
        if (std::isfinite(u.reference)) {
            t.reference_frequency = std::clamp(u.reference, 0.000001, 1000000.0);
            t.override_reference = 1;
        }
    } else {
        set_override(copy, false);
    }
    if (!copy.validate()) return false;
    s = copy;
    return true;
}

}  // namespace

std::span<const ModularSettingDescriptor> modular_setting_descriptors() noexcept { return descriptor_rows; }

// The record bit is set as soon as the record exists, even if none of its fields is filled.
std::uint8_t ModularSettings::remembered_flags() const noexcept {
    if (!remembered) return 0;
    std::uint8_t flags = remembered_bits::record;
    if (remembered->mono) flags |= remembered_bits::mono;
    if (remembered->linear_glide) flags |= remembered_bits::linear_glide;
    if (remembered->exponential_glide) flags |= remembered_bits::exponential_glide;
    if (remembered->reference) flags |= remembered_bits::reference;
    return flags;
}

// Also answers for settings not in force, with the remembered value or a default, so validate can
// test each row through it. Unknown ids give 0.
double ModularSettings::get(std::uint8_t id) const noexcept {
    const MonoSettings context = glide_context(*this);
    switch (id) {
        case 0: return envelope.attack;
        case 1: return envelope.decay;
        case 2: return envelope.sustain;
        case 3: return envelope.release;
        case 4: return envelope.voice_gain;
        case 5: return envelope.velocity_amount;
        case 6: return polyphonic() ? 0.0 : 1.0;
        case 7: return context.note_priority;
        case 8: return context.legato;
        case 9: return context.legato_velocity;
        case 10: return context.glide_application;
        case 11: return context.glide_law;
        case 12: return linear_glide().rise;
        case 13: return linear_glide().fall;
        case 14: return exponential_glide().rise;
        case 15: return exponential_glide().fall;
        case 16: return tuning.master_transpose;
        case 17: return tuning.master_fine_tune;
        case 18: return static_cast<double>(tuning.override_reference);
        case 19:
            if (tuning.override_reference == 1) return tuning.reference_frequency;
            if (remembered && remembered->reference) return *remembered->reference;
            return program_reference;
        default: return 0.0;
    }
}

GlidePair ModularSettings::linear_glide() const noexcept { return law_pair(*this, glide_law::linear_rate); }
GlidePair ModularSettings::exponential_glide() const noexcept { return law_pair(*this, glide_law::exponential_time); }

// Refuses an unknown id or unfit value instead of clamping it, and leaves the object unchanged
// whenever it returns false.
bool ModularSettings::set(std::uint8_t id, double value) noexcept {
    if (id >= modular_setting_count || !fits_row(id, value)) return false;
    if (in_force(*this, id) && settings_bits::same(get(id), value)) return validate();
    ModularSettings copy = *this;
    if (id == play_mode_setting) {
        if (value != 0.0) {
            // Going monophonic brings back the remembered mono settings, or the ones without glide
            // if there are none.
            if (!copy.set_mono(glide_context(copy))) return false;
        } else if (!copy.set_mono(MonoSettings{})) {
            return false;
        }
    } else {
        write_setting(copy, id, value);
    }
    if (!copy.validate()) return false;
    *this = copy;
    return true;
}

// Replaces the mono record as a whole while keeping what would be lost. Leaving monophonic play
// remembers the record in force. Otherwise, if the glide law changes, the times of the old law are
// put away: linear 24 and 36 followed by a record with glide off leaves 24 and 36 as the
// remembered linear pair.
bool ModularSettings::set_mono(const MonoSettings& record) noexcept {
    GlideSettings times;
    times.law = record.glide_law;
    times.rise = record.rise;
    times.fall = record.fall;
    if (!GlideSettings::is_valid(times)) return false;
    ModularSettings copy = *this;
    if (record.polyphonic()) {
        if (!copy.polyphonic()) remembered_record(copy).mono = copy.mono;
    } else {
        const MonoSettings current = glide_context(copy);
        const std::uint32_t c = current.glide_law;
        if ((c == glide_law::linear_rate || c == glide_law::exponential_time) && c != record.glide_law) {
            kept_pair(copy, c) = GlidePair{current.rise, current.fall};
        }
    }
    copy.mono = record;
    if (!copy.validate()) return false;
    *this = copy;
    return true;
}

// Routes by payload type. A mono record is accepted only while already monophonic, a single
// setting may not be the play mode, and other payload types return false.
bool ModularSettings::apply_update(const ModularSettingsUpdate& update) noexcept {
    if (const auto* tuning_update = std::get_if<TuningUpdate>(&update.payload)) return apply_tuning(*this, *tuning_update);
    if (const auto* mono_update = std::get_if<MonoSettings>(&update.payload)) {
        return !polyphonic() && set_mono(*mono_update);
    }
    if (const auto* single = std::get_if<SingleSettingUpdate>(&update.payload)) {
        return single->id != play_mode_setting && set(single->id, single->value);
    }
    return false;
}

bool ModularSettings::validate() const noexcept {
    if (!std::isfinite(program_reference) || program_reference < 0.000001 || program_reference > 1000000.0) return false;
    if (remembered) {
        // The remembered values are laid out as a GlideSettings so that its own rules judge them,
        // including pairs and a reference that are not in force. The 440 only fills the field when
        // no reference is remembered.
        GlideSettings kept;
        kept.law = remembered->mono ? remembered->mono->glide_law : glide_law::absent;
        if (remembered->mono) {
            kept.rise = remembered->mono->rise;
            kept.fall = remembered->mono->fall;
        }
        if (remembered->linear_glide) kept.linear = {true, remembered->linear_glide->rise, remembered->linear_glide->fall};
        if (remembered->exponential_glide) {
            kept.exponential = {true, remembered->exponential_glide->rise, remembered->exponential_glide->fall};
        }
        kept.reference_present = remembered->reference.has_value();
        kept.reference_hz = remembered->reference.value_or(440.0);
        if (!GlideSettings::is_valid(kept)) return false;
    }
    // Checks the values as get reports them, so each row is tested whether it is in force or not.
    for (std::uint8_t id = 0; id < modular_setting_count; ++id) {
        if (!fits_row(id, get(id))) return false;
    }
    return true;
}

// Non-finite input takes the fallback rather than a limit: an infinite attack becomes 5 ms,
// whereas 50000 is clamped to 20000. Fallbacks and limits repeat rows 0 to 5 of the descriptor
// table and have to be changed together with them.
VoiceEnvelopeSettings sanitize_envelope(const VoiceEnvelopeSettings& u) noexcept {
    const auto pick = [](float v, float fallback, float lo, float hi) {
        return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
    };
    VoiceEnvelopeSettings e;
    e.attack = pick(u.attack, 5.0f, 0.5f, 20000.0f);
    e.decay = pick(u.decay, 150.0f, 1.0f, 20000.0f);
    e.sustain = pick(u.sustain, 0.7f, 0.0f, 1.0f);
    e.release = pick(u.release, 250.0f, 2.0f, 30000.0f);
    e.velocity_amount = pick(u.velocity_amount, 1.0f, 0.0f, 1.0f);
    e.voice_gain = pick(u.voice_gain, 0.5f, 0.0f, 4.0f);
    return e;
}

// Lane 0 ranges from -120 to 120 and the other three from 0 to 1; non-finite input becomes 0. So
// 150 in lane 0 gives 120, and -0.5 in lane 2 gives 0.
std::array<float, 4> sanitize_expression(const ExpressionUpdate& u) noexcept {
    std::array<float, 4> lanes{};
    for (std::size_t i = 0; i < 4; ++i) {
        const float v = std::isfinite(u.lanes[i]) ? u.lanes[i] : 0.0f;
        lanes[i] = i == 0 ? std::clamp(v, -120.0f, 120.0f) : std::clamp(v, 0.0f, 1.0f);
    }
    return lanes;
}

}  // namespace velmora::synth::modular
