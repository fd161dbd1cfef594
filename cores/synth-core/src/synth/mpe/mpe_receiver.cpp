/*
 * Turns MIDI messages packed into 32-bit words into events for two engine tracks, one for each
 * zone of channels. `route_midi` checks a message, finds the channel's role and passes it on to
 * the note, controller or parameter handling. Member channels shape their own notes, while a
 * manager channel shapes its zone's whole track. Two shared tables tie note-offs to notes:
 * `notes_` holds the notes started and not yet released, and `swallow_` counts, for each channel
 * and key, the coming note-offs that must be ignored.
 */
#include "velmora/synth/mpe/mpe_receiver.hpp"

#include <algorithm>
#include <limits>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/replacement/replacement_commit.hpp"

namespace velmora::synth {

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
// Sequence numbers fill the low 56 bits of a note id; the top byte holds the prefix.
constexpr std::uint64_t sequence_end = std::uint64_t{1} << 56;

void add(std::uint64_t& counter, std::uint64_t amount) noexcept {
    // Testing against the remaining room first keeps the sum from wrapping; the counter sticks at
    // its maximum instead.
    counter = counter > saturated - amount ? saturated : counter + amount;
}

}  // namespace

MpeReceiver::MpeReceiver(std::uint8_t lower_members, std::uint8_t upper_members, std::uint8_t id_prefix,
                         std::uint8_t lower_track, std::uint8_t upper_track)
    : swallow_(16 * 128, 0), id_prefix_(id_prefix), lower_track_(lower_track), upper_track_(upper_track) {
    configured_lower_ = std::min<std::uint8_t>(lower_members, 15);
    // With both zones in use, their members share the 14 channels between the two managers, and
    // the lower zone is served first: 10 and 8 become 10 and 4. A zone on its own may have 15.
    configured_upper_ = configured_lower_ > 0 && upper_members > 0
                            ? std::min<std::uint8_t>(upper_members, configured_lower_ >= 14 ? 0 : 14 - configured_lower_)
                            : std::min<std::uint8_t>(upper_members, 15);
    lower_members_ = configured_lower_;
    upper_members_ = configured_upper_;
    reset_channels();
}

MpeReceiver::Role MpeReceiver::role(std::uint8_t c, std::uint8_t lower_count, std::uint8_t upper_count) const noexcept {
    // The lower zone grows up from its manager on channel 0, the upper one down from its manager
    // on channel 15. An upper count of 4 covers channels 11 to 15, with 11 to 14 as members. A
    // count of 0 switches the zone off, manager included.
    if (lower_count > 0 && c <= lower_count) return {lower, c == 0};
    if (upper_count > 0 && c >= 15 - upper_count) return {upper, c == 15};
    return {free_zone, false};
}

ExpressionControls MpeReceiver::expression(std::uint8_t c, std::uint8_t zone, bool manager) const noexcept {
    const Channel& ch = channels_[c];
    // The ranges are stored as lower manager, lower member, upper manager, upper member.
    const double range = bend_ranges_[(zone == lower ? 0 : 2) + (manager ? 0 : 1)];
    const double offset = static_cast<double>(ch.bend) - 8192.0;
    // The centre 8192 leaves 8191 steps above and 8192 below. Dividing each side by its own count
    // makes both ends reach the full range: with 48, a bend of 16383 gives 48 and 0 gives -48.
    const double bend = offset >= 0.0 ? offset / 8191.0 * range : offset / 8192.0 * range;
    return {static_cast<float>(bend), static_cast<float>(ch.pressure) / 127.0f,
            static_cast<float>(ch.modulation) / 127.0f, static_cast<float>(ch.timbre) / 127.0f};
}

void MpeReceiver::send(std::uint8_t track, const PerformanceEvent& event, Engine& engine) noexcept {
    ReplacementHandle::route_event(engine, track, TrackEvent::of(event));
}

void MpeReceiver::reset_channel(std::uint8_t c, bool member) noexcept {
    channels_[c] = {8192, 0, 0, static_cast<std::uint8_t>(member ? 64 : 0)};
}

void MpeReceiver::reset_channels() noexcept {
    for (std::uint8_t c = 0; c < 16; ++c) {
        const Role r = role(c, lower_members_, upper_members_);
        reset_channel(c, r.zone != free_zone && !r.manager);
    }
}

void MpeReceiver::restore_configured() noexcept {
    // The counts must be restored before `reset_channels`, which reads them to decide which
    // channels rest as members, with timbre at 64 rather than 0.
    lower_members_ = configured_lower_;
    upper_members_ = configured_upper_;
    clear();
    rpn_.fill({});
    bend_ranges_ = {2, 48, 2, 48};
    reset_channels();
}

void MpeReceiver::clear_swallow(std::uint8_t c) noexcept {
    std::fill_n(swallow_.begin() + c * 128, 128, 0);
}

void MpeReceiver::apply_manager(std::uint8_t zone, const ExpressionControls& e, Engine& engine) noexcept {
    const std::uint8_t t = track_of(zone);
    auto tracks = engine.tracks();
    if (t >= tracks.size()) return;
    Track& track = tracks[t];
    // The expression goes straight to the instrument, not through an event, and is remembered on
    // the track only if the instrument accepts it.
    if (track.instrument->apply_expression(e)) {
        track.has_remembered_expression = true;
        track.remembered_expression = e;
    }
}

void MpeReceiver::apply_controls(std::uint8_t c, std::uint8_t zone, bool manager, Engine& engine) noexcept {
    if (manager) {
        apply_manager(zone, expression(c, zone, true), engine);
    } else {
        update_channel(c, expression(c, zone, false), engine);
    }
}

bool MpeReceiver::insert(const Note& note) noexcept {
    for (Note& n : notes_) {
        if (n.zone == free_zone) {
            n = note;
            return true;
        }
    }
    return false;
}

// Drops notes whose instrument no longer reports them active, although their note-offs are still
// to come. Say a key was struck twice and the older note has ended: the newer one gains a pending
// off, so the first note-off releases it and the second is swallowed. With no newer note, the debt
// goes to `swallow_`.
void MpeReceiver::sweep(Engine& engine) noexcept {
    const auto tracks = engine.tracks();
    for (Note& n : notes_) {
        if (n.zone == free_zone) continue;
        if (n.track < tracks.size() && tracks[n.track].instrument->is_note_id_active(n.note_id)) continue;
        const Note ended = n;
        n.zone = free_zone;
        // The ended note's own note-off, and those it was to swallow, go to the next newer note
        // of its channel and key, so that they never release that newer note.
        Note* newer = nullptr;
        for (Note& m : notes_) {
            if (m.zone == free_zone || m.channel != ended.channel || m.key != ended.key || m.note_id <= ended.note_id)
                continue;
            if (newer == nullptr || m.note_id < newer->note_id) newer = &m;
        }
        std::uint64_t& target = newer != nullptr ? newer->pending_offs : swallow_[ended.channel * 128u + ended.key];
        add(target, ended.pending_offs);
        add(target, 1);
    }
}

void MpeReceiver::release_zone(std::uint8_t zone, Engine& engine) noexcept {
    for (Note& n : notes_) {
        if (n.zone != zone) continue;
        n.zone = free_zone;
        send(n.track, {PerformanceEvent::NoteOffById{n.note_id}}, engine);
    }
}

void MpeReceiver::release_channel(std::uint8_t c, Engine& engine) noexcept {
    for (Note& n : notes_) {
        if (n.zone == free_zone || n.channel != c) continue;
        n.zone = free_zone;
        send(n.track, {PerformanceEvent::NoteOffById{n.note_id}}, engine);
    }
    // The channel starts afresh, so a late note-off is no longer swallowed and counts as unmatched
    // if it finds no note.
    clear_swallow(c);
}

void MpeReceiver::update_channel(std::uint8_t c, const ExpressionControls& e, Engine& engine) noexcept {
    for (const Note& n : notes_) {
        if (n.zone != free_zone && n.channel == c) send(n.track, {PerformanceEvent::Expression{n.note_id, e}}, engine);
    }
}

void MpeReceiver::clear() noexcept {
    for (Note& n : notes_) n.zone = free_zone;
    std::fill(swallow_.begin(), swallow_.end(), 0);
}

// Runs when the note table is full. Both tracks fall silent and the configured layout returns. The
// reset wipes the swallow counts, so the debt for the note that did not fit is added after it, and
// that note is the 1 in the rejected count.
void MpeReceiver::emergency_reset(std::uint8_t c, std::uint8_t key, Engine& engine) noexcept {
    ReplacementHandle::route_event(engine, lower_track_, TrackEvent::silence_all());
    ReplacementHandle::route_event(engine, upper_track_, TrackEvent::silence_all());
    restore_configured();
    unmatched_note_offs_ = 0;
    rejected_note_ons_ = 1;
    add(swallow_[c * 128u + key], 1);
}

void MpeReceiver::note_on(std::uint8_t c, Role r, std::uint8_t key, std::uint8_t velocity, Engine& engine) noexcept {
    std::uint64_t& swallow = swallow_[c * 128u + key];
    // A refused note-on still has a note-off on its way, so it is added to the swallow count. A
    // saturated count can no longer be trusted to tell the offs apart, and further notes on that
    // key are refused.
    if (ids_exhausted_ || next_sequence_ >= sequence_end || swallow == saturated) {
        if (next_sequence_ >= sequence_end) ids_exhausted_ = true;
        add(rejected_note_ons_, 1);
        add(swallow, 1);
        return;
    }
    // Prefix 1 and sequence 5 give 0x8100000000000005. The sequence only rises and no reset here
    // rewinds it, so a larger id means a newer note; `sweep` and `note_off` rely on that.
    const std::uint64_t id = (std::uint64_t{static_cast<std::uint8_t>(id_prefix_ ^ 0x80u)} << 56) + next_sequence_;
    ++next_sequence_;
    // A note on the manager channel starts neutral, since the manager's controls act on the whole
    // track through `apply_manager`.
    const ExpressionControls e = r.manager ? ExpressionControls{} : expression(c, r.zone, false);
    const std::uint8_t track = track_of(r.zone);
    const PerformanceEvent start{PerformanceEvent::NoteOn{e, id, 0.0f, static_cast<float>(velocity) / 127.0f, key}};
    if (!ReplacementHandle::route_event(engine, track, TrackEvent::of(start))) {
        add(rejected_note_ons_, 1);
        add(swallow, 1);
        return;
    }
    // Sweeping first frees slots for the new note and may also raise this key's swallow count, so
    // it has to come before that count is read.
    sweep(engine);
    // The new note takes over the key's swallow count and the count drops to zero. The next
    // note-off then releases this note, and the older debts wait in `pending_offs` until it is
    // gone.
    const Note entry{id, swallow, track, c, key, r.zone};
    swallow = 0;
    if (!insert(entry)) emergency_reset(c, key, engine);
}

void MpeReceiver::note_off(std::uint8_t c, std::uint8_t key, Engine& engine) noexcept {
    std::uint64_t& swallow = swallow_[c * 128u + key];
    // A saturated count has lost its exact value, so it is never counted down and note-offs for
    // this key stay ignored until the table is cleared.
    if (swallow == saturated) return;
    if (swallow > 0) {
        --swallow;
        return;
    }
    Note* newest = nullptr;
    for (Note& n : notes_) {
        if (n.zone == free_zone || n.channel != c || n.key != key) continue;
        if (newest == nullptr || n.note_id > newest->note_id) newest = &n;
    }
    if (newest == nullptr) {
        add(unmatched_note_offs_, 1);
        return;
    }
    newest->zone = free_zone;
    // The offs that this note held back are due next, ahead of any older note on the same key.
    swallow = newest->pending_offs;
    send(newest->track, {PerformanceEvent::NoteOffById{newest->note_id}}, engine);
}

void MpeReceiver::reset_controllers(std::uint8_t zone, Engine& engine) noexcept {
    ReplacementHandle::route_event(engine, track_of(zone), TrackEvent::sustain(false));
    for (std::uint8_t c = 0; c < 16; ++c) {
        const Role r = role(c, lower_members_, upper_members_);
        // Members go back to a timbre of 64, and their sounding notes are updated at once; the
        // manager follows below with 0. Bend ranges and the layout stay as they are.
        if (r.zone != zone || r.manager) continue;
        rpn_[c] = {};
        channels_[c] = {8192, 0, 0, 64};
        apply_controls(c, zone, false, engine);
    }
    if (members_of(zone) == 0) return;
    const std::uint8_t m = manager_of(zone);
    rpn_[m] = {};
    channels_[m] = {8192, 0, 0, 0};
    apply_manager(zone, {}, engine);
}

// Gives zone `w` a new member count and shrinks the other zone if both no longer fit: from 7 and
// 7, setting the lower to 10 leaves the upper 4. A zone that is set or shrunk is silenced, loses
// its notes and gets bend ranges 2 and 48 again. If the other zone keeps its count, it plays on.
void MpeReceiver::change_layout(std::uint8_t w, std::uint8_t n, Engine& engine) noexcept {
    const std::uint8_t other = w == lower ? upper : lower;
    const std::uint8_t old_lower = lower_members_, old_upper = upper_members_;
    std::uint8_t counts[2] = {lower_members_, upper_members_};
    counts[w] = n;
    if (n > 0 && counts[other] > 0) counts[other] = std::min<std::uint8_t>(counts[other], n >= 14 ? 0 : 14 - n);
    const bool other_changed = counts[other] != members_of(other);
    for (const std::uint8_t z : {w, other}) {
        if (z == other && !other_changed) continue;
        ReplacementHandle::route_event(engine, track_of(z), TrackEvent::silence_all());
        for (Note& note : notes_) {
            if (note.zone == z) note.zone = free_zone;
        }
        bend_ranges_[z == lower ? 0 : 2] = 2;
        bend_ranges_[z == lower ? 1 : 3] = 48;
        for (std::uint8_t c = 0; c < 16; ++c) {
            // Both the old and the new extent are cleared, so channels that leave or join the zone
            // carry no stale note-off debts.
            if (role(c, old_lower, old_upper).zone == z || role(c, counts[0], counts[1]).zone == z) clear_swallow(c);
        }
    }
    lower_members_ = counts[0];
    upper_members_ = counts[1];
    for (std::uint8_t c = 0; c < 16; ++c) {
        const Role before = role(c, old_lower, old_upper), after = role(c, lower_members_, upper_members_);
        // Channels that keep their role also keep their controller values, so only those that
        // changed are reset.
        if (!(before == after)) reset_channel(c, after.zone != free_zone && !after.manager);
    }
    const auto manager_expression = [&](std::uint8_t z) {
        return members_of(z) == 0 ? ExpressionControls{} : expression(manager_of(z), z, true);
    };
    if (!(w == upper && lower_members_ == old_lower)) apply_manager(lower, manager_expression(lower), engine);
    if (!(w == lower && upper_members_ == old_upper)) apply_manager(upper, manager_expression(upper), engine);
}

bool MpeReceiver::data_entry(std::uint8_t c, std::uint8_t value, Engine& engine) noexcept {
    const Rpn& p = rpn_[c];
    // Data entry for another parameter, or with none selected, is accepted without effect.
    if (p.registered != 1 || p.parameter_msb != 0) return true;
    // Registered parameter 0 is the bend range. A value sent on one member channel holds for all
    // members of its zone, so the sounding notes of each are updated.
    if (p.parameter_lsb == 0) {
        const Role r = role(c, lower_members_, upper_members_);
        if (value > 96 || r.zone == free_zone) return false;
        if (r.manager) {
            bend_ranges_[r.zone == lower ? 0 : 2] = value;
            apply_controls(c, r.zone, true, engine);
        } else {
            bend_ranges_[r.zone == lower ? 1 : 3] = value;
            for (std::uint8_t ch = 0; ch < 16; ++ch) {
                const Role q = role(ch, lower_members_, upper_members_);
                if (q.zone == r.zone && !q.manager) update_channel(ch, expression(ch, r.zone, false), engine);
            }
        }
        return true;
    }
    // Registered parameter 6 sets the zone layout and is taken only on the two manager channels,
    // with at most 15 members.
    if (p.parameter_lsb == 6) {
        if (c != 0 && c != 15) return false;
        if (value > 15) return false;
        change_layout(c == 0 ? lower : upper, value, engine);
        return true;
    }
    return true;
}

// The low byte is the kind, then come the channel and two data bytes; for kind 6 the upper half is
// one 14-bit value. 0x403C0101 is a note-on for channel 1, key 60, velocity 64. Returns false when
// the message is malformed or does not apply to the channel.
bool MpeReceiver::route_midi(std::uint32_t message, Engine& engine) noexcept {
    const auto kind = static_cast<std::uint8_t>(message & 0xFFu);
    const auto c = static_cast<std::uint8_t>((message >> 8) & 0xFFu);
    const auto d1 = static_cast<std::uint8_t>((message >> 16) & 0xFFu);
    const auto d2 = static_cast<std::uint8_t>((message >> 24) & 0xFFu);
    const auto value14 = static_cast<std::uint32_t>(message >> 16);
    if (kind > 6 || c >= 16) return false;
    if (kind == 6 ? value14 >= 16384 : (kind == 4 || kind == 5) ? d1 >= 128 : (d1 >= 128 || d2 >= 128)) return false;
    // Parameter messages are handled before the zone check, because a manager channel whose zone
    // has no members counts as free and must still be able to switch the zone on.
    if (kind == 3) {
        switch (d1) {
            case 98:
            // Selecting a non-registered parameter deselects the registered one, so later data
            // entry does not alter the ranges or the layout.
            case 99: rpn_[c].registered = 0; return true;
            case 100:
                rpn_[c].parameter_lsb = d2;
                rpn_[c].registered = 1;
                return true;
            case 101:
                rpn_[c].parameter_msb = d2;
                rpn_[c].registered = 1;
                return true;
            case 38: return true;
            case 6: return data_entry(c, d2, engine);
            default: break;
        }
    }
    const Role r = role(c, lower_members_, upper_members_);
    if (r.zone == free_zone) return false;
    const std::uint8_t m = manager_of(r.zone);
    switch (kind) {
        case 1:
            if (d2 > 0) {
                note_on(c, r, d1, d2, engine);
                return true;
            }
            // A note-on with velocity 0 is a note-off by MIDI convention.
            [[fallthrough]];
        case 0: note_off(c, d1, engine); return true;
        case 3:
            switch (d1) {
                case 74:
                    channels_[c].timbre = d2;
                    apply_controls(c, r.zone, c == m, engine);
                    return true;
                case 121:
                    if (c != m) return false;
                    reset_controllers(r.zone, engine);
                    return true;
                case 123:
                    // On the manager channel this releases the whole zone, on a member channel
                    // just that channel.
                    if (c == m) {
                        release_zone(r.zone, engine);
                        for (std::uint8_t ch = 0; ch < 16; ++ch) {
                            if (role(ch, lower_members_, upper_members_).zone == r.zone) clear_swallow(ch);
                        }
                    } else {
                        release_channel(c, engine);
                    }
                    return true;
                case 1:
                    if (c != m) return false;
                    channels_[m].modulation = d2;
                    apply_controls(m, r.zone, true, engine);
                    return true;
                case 64:
                    if (c != m) return false;
                    ReplacementHandle::route_event(engine, track_of(r.zone), TrackEvent::sustain(d2 >= 64));
                    return true;
                default: return false;
            }
        case 5:
            channels_[c].pressure = d1;
            apply_controls(c, r.zone, c == m, engine);
            return true;
        case 6:
            channels_[c].bend = static_cast<std::uint16_t>(value14);
            apply_controls(c, r.zone, c == m, engine);
            return true;
        default: return false;
    }
}

// Silences both tracks and returns controls, layout and counters to their starting state. The note
// sequence runs on, so ids are not used twice, and an exhausted sequence stays exhausted.
void MpeReceiver::configure(Engine& engine) noexcept {
    for (const std::uint8_t z : {lower, upper}) {
        ReplacementHandle::route_event(engine, track_of(z), TrackEvent::silence_all());
        apply_manager(z, {}, engine);
    }
    restore_configured();
    rejected_note_ons_ = 0;
    unmatched_note_offs_ = 0;
}

MpeStatus MpeReceiver::status() const noexcept {
    MpeStatus s;
    s.rejected_note_ons = rejected_note_ons_;
    s.unmatched_note_offs = unmatched_note_offs_;
    s.lower_members = lower_members_;
    s.upper_members = upper_members_;
    // The lower zone's range sits in the low byte and the upper zone's in the high byte; the
    // default member ranges of 48 give 0x3030.
    s.member_ranges = static_cast<std::uint16_t>(bend_ranges_[1] | bend_ranges_[3] << 8);
    s.manager_ranges = static_cast<std::uint16_t>(bend_ranges_[0] | bend_ranges_[2] << 8);
    for (const Note& n : notes_) s.active_notes = static_cast<std::uint16_t>(s.active_notes + (n.zone != free_zone ? 1 : 0));
    s.ids_exhausted = ids_exhausted_;
    return s;
}

}  // namespace velmora::synth
