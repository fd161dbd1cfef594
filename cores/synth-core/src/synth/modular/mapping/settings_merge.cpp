/*
 * Works out which value each setting keeps when a plan written against one state meets an
 * instrument that has since moved on. The rule throughout is that a value the plan changes, seen
 * as a difference between base and target, wins, and one it leaves alone keeps the current value.
 * ModularSettings::merge applies this by setting id after RememberedSettings::merge has applied it
 * to the remembered groups. Both rest on the comparisons here, which ignore fields that have no
 * effect in the present mode.
 */
#include "velmora/synth/modular/mapping/modular_settings.hpp"
#include "velmora/synth/sync/slew_law.hpp"

#include "same_bits.hpp"

// The three-way merge of a mapping install: the plan's base and target against the instrument's
// settings as they are now.
namespace velmora::synth::modular {

namespace {

// Two empty optionals are equal. Past the first test both sides are in the same state, so checking
// a alone is enough before reading b.
bool same_pair(const std::optional<GlidePair>& a, const std::optional<GlidePair>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (settings_bits::same(a->rise, b->rise) && settings_bits::same(a->fall, b->fall));
}

bool same_reference(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || settings_bits::same(*a, *b);
}

bool same_mono(const std::optional<MonoSettings>& a, const std::optional<MonoSettings>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->equals(*b);
}

bool same_remembered(const RememberedSettings& a, const RememberedSettings& b) {
    return same_mono(a.mono, b.mono) && same_pair(a.linear_glide, b.linear_glide) &&
           same_pair(a.exponential_glide, b.exponential_glide) && same_reference(a.reference, b.reference);
}

GlideSettings glide_of(const MonoSettings& m) {
    GlideSettings g;
    g.law = m.glide_law;
    g.rise = m.rise;
    g.fall = m.fall;
    return g;
}

// With base 1 and current 2, a target of 1 gives 2, since the plan left the value alone, and a
// target of 3 gives 3.
std::uint8_t merged_byte(std::uint8_t base, std::uint8_t current, std::uint8_t target) {
    return target != base ? target : current;
}

// Presence is merged before content: a group the plan adds or removes follows the target, and one
// missing from both base and target stays as it is now. Only when all three exist and the plan
// changed something are fields merged one by one.
std::optional<MonoSettings> merge_mono(const std::optional<MonoSettings>& base, const std::optional<MonoSettings>& current,
                                       const std::optional<MonoSettings>& target) {
    if (!base) return target ? target : current;
    if (!target) return std::nullopt;
    // equals ignores rise and fall under glide laws that do not use them, so a plan differing only
    // there counts as no change.
    if (base->equals(*target)) return current;
    if (!current) return target;
    // Law, rise and fall are merged as one unit, not by merged_byte, because the law decides
    // whether the times matter.
    const GlideSettings glide = GlideSettings::merge(glide_of(*base), glide_of(*current), glide_of(*target));
    MonoSettings out;
    out.glide_law = glide.law;
    out.rise = glide.rise;
    out.fall = glide.fall;
    out.legato = merged_byte(base->legato, current->legato, target->legato);
    out.legato_velocity = merged_byte(base->legato_velocity, current->legato_velocity, target->legato_velocity);
    out.glide_application = merged_byte(base->glide_application, current->glide_application, target->glide_application);
    out.note_priority = merged_byte(base->note_priority, current->note_priority, target->note_priority);
    return out;
}

// Follows the presence rules of merge_mono, then merges each side alone. Base 10/20, current 15/25
// and target 10/40 give rise 15 from the instrument and fall 40 from the plan.
std::optional<GlidePair> merge_pair(const std::optional<GlidePair>& base, const std::optional<GlidePair>& current,
                                    const std::optional<GlidePair>& target) {
    if (!base) return target ? target : current;
    if (!target) return std::nullopt;
    if (same_pair(base, target)) return current;
    if (!current) return target;
    return GlidePair{settings_bits::same(base->rise, target->rise) ? current->rise : target->rise,
                     settings_bits::same(base->fall, target->fall) ? current->fall : target->fall};
}

// Settings whose meaning another setting decides: Play mode, Glide law, Override reference.
bool changed(const ModularSettings& base, const ModularSettings& target, std::uint8_t id) {
    // An absent remembered group is viewed as a default one, so absent and default compare alike
    // here. A plan that alters only what is remembered for the id still counts as changing it.
    const RememberedSettings none;
    return !settings_bits::same(base.get(id), target.get(id)) ||
           !base.remembered.value_or(none).view(id).same(target.remembered.value_or(none).view(id));
}

}  // namespace

bool MonoSettings::equals(const MonoSettings& other) const noexcept {
    if (legato != other.legato || legato_velocity != other.legato_velocity ||
        glide_application != other.glide_application || note_priority != other.note_priority ||
        glide_law != other.glide_law) {
        return false;
    }
    // Under any other law the times have no effect, so settings that differ only in rise or fall
    // are equal.
    if (glide_law != glide_law::linear_rate && glide_law != glide_law::exponential_time) return true;
    return settings_bits::same(rise, other.rise) && settings_bits::same(fall, other.fall);
}

bool RememberedView::same(const RememberedView& other) const noexcept {
    // A value is compared only if its flag is set, so view may leave leftovers in unused fields.
    if (present != other.present || mono_relevant != other.mono_relevant) return false;
    if (present && !settings_bits::same(value, other.value)) return false;
    return !mono_relevant || settings_bits::same(mono_value, other.mono_value);
}

// Shows what the remembered groups hold for one setting id. Ids 12 and 13 read the linear pair, 14
// and 15 the exponential pair, and 19 the reference; other ids have no value of their own.
RememberedView RememberedSettings::view(std::uint8_t id) const noexcept {
    RememberedView v;
    if ((id == 12 || id == 13) && linear_glide) {
        v.present = true;
        v.value = id == 12 ? linear_glide->rise : linear_glide->fall;
    } else if ((id == 14 || id == 15) && exponential_glide) {
        v.present = true;
        v.value = id == 14 ? exponential_glide->rise : exponential_glide->fall;
    } else if (id == 19 && reference) {
        v.present = true;
        v.value = *reference;
    }
    // Separate from the chain above because ids 12 to 15 can have both a pair value and a mono
    // value.
    if (mono && id >= 7 && id <= 15) {
        const MonoSettings& m = *mono;
        switch (id) {
            case 7: v.mono_value = m.note_priority; break;
            case 8: v.mono_value = m.legato; break;
            case 9: v.mono_value = m.legato_velocity; break;
            case 10: v.mono_value = m.glide_application; break;
            case 11: v.mono_value = m.glide_law; break;
            default: break;
        }
        // A glide time in the mono group belongs to one law at a time: under linear_rate it is
        // relevant for ids 12 and 13, but not for 14 and 15.
        v.mono_relevant = id <= 11 || ((id == 12 || id == 13) && m.glide_law == glide_law::linear_rate) ||
                          ((id == 14 || id == 15) && m.glide_law == glide_law::exponential_time);
        if (id >= 12) v.mono_value = (id == 12 || id == 14) ? m.rise : m.fall;
    }
    return v;
}

std::optional<RememberedSettings> RememberedSettings::merge(const std::optional<RememberedSettings>& base,
                                                            const std::optional<RememberedSettings>& current,
                                                            const std::optional<RememberedSettings>& target) noexcept {
    if (!base && !target) return current;
    if (base && target && same_remembered(*base, *target)) return current;
    // With one of the three missing there is nothing to merge field by field, so the target is
    // taken whole, even when it is empty.
    if (!base || !target || !current) return target;
    RememberedSettings out;
    out.mono = merge_mono(base->mono, current->mono, target->mono);
    out.linear_glide = merge_pair(base->linear_glide, current->linear_glide, target->linear_glide);
    out.exponential_glide = merge_pair(base->exponential_glide, current->exponential_glide, target->exponential_glide);
    out.reference = same_reference(base->reference, target->reference) ? current->reference : target->reference;
    return out;
}

ModularSettings ModularSettings::merge(const ModularSettings& base, const ModularSettings& current,
                                       const ModularSettings& target) noexcept {
    // Starting from the target means that whatever the loop skips keeps the plan's value,
    // including fields that have no id, such as the program reference.
    ModularSettings result = target;
    result.remembered = RememberedSettings::merge(base.remembered, current.remembered, target.remembered);
    const bool play_mode = changed(base, target, 6);
    const bool glide_law = changed(base, target, 11);
    const bool override_reference = changed(base, target, 18);
    const RememberedSettings none;
    // Ids 6, 11 and 18 come first because they decide what the others mean, so a dependent value
    // is read and set after its deciding setting is settled. A new id must be added here, or its
    // current value is not carried over.
    constexpr std::uint8_t order[modular_setting_count] = {6, 11, 18, 0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 19};
    for (const std::uint8_t id : order) {
        // This test and the next skip ids the plan changed, by value or by what is remembered.
        if (!settings_bits::same(target.get(id), base.get(id))) continue;
        if (!target.remembered.value_or(none).view(id).same(base.remembered.value_or(none).view(id))) continue;
        // When the plan changes a deciding setting, its dependents come from the plan too. If it
        // changes the glide law, a rise edited on the instrument under the old law is dropped,
        // even though base and target agree on it.
        if (play_mode && id >= 7 && id <= 15) continue;
        if (glide_law && id >= 12 && id <= 15) continue;
        if (override_reference && id == 19) continue;
        const double now = current.get(id);
        if (!settings_bits::same(result.get(id), now)) result.set(id, now);
    }
    return result;
}

}  // namespace velmora::synth::modular
