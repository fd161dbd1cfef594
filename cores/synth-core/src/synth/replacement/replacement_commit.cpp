/*
 * Takes a waiting replacement program from the engine's mailbox and either installs it as a whole
 * or refuses it as a whole. ReplacementCommit::apply checks the program before it changes a track
 * or the effects, then silences an owner's tracks, hands over effects and controls, and installs
 * instruments or mappings member by member. A replaced instrument moves into its member, whose
 * lease can sit in one of the track's old-tail slots, where OldTails mixes it until it is silent.
 * ReplacementHandle::route_event passes track events to the current instrument and takes those
 * tails into account.
 */
#include "velmora/synth/replacement/replacement_commit.hpp"

#include <algorithm>
#include <limits>

#include "synth/engine/work_view.hpp"
#include "velmora/rhythm/cursor_walk.hpp"
#include "velmora/synth/engine/budget/budgeted_instrument.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/saturate.hpp"
#include "velmora/synth/support/velocity.hpp"

namespace velmora::synth {

namespace {

// A track at this generation accepts no further commit: adding one would wrap to 0, and an old
// expected generation could then match again.
constexpr std::uint64_t last_generation = std::numeric_limits<std::uint64_t>::max();

// Admission is reset as well, so a member that passed preflight before another one failed no
// longer counts as admitted; apply treats an unadmitted member at install time as fatal.
void refuse(ReplacementMember& m, std::uint32_t status, std::uint64_t first = 0, std::uint64_t second = 0) noexcept {
    m.status = status;
    m.status_first = first;
    m.status_second = second;
    m.admission = Admission::NotAdmitted;
}

// A refusal of the program's effect parts, written into every member.
void refuse_members(ReplacementProgram& program, std::uint32_t status,
                    const std::optional<CommitError>& error = std::nullopt) noexcept {
    for (ReplacementMember& m : program.members) {
        refuse(m, status);
        // Assigned even when empty, so that an error from an earlier refusal does not stay beside
        // the new status.
        m.commit_error = error;
    }
}

std::uint32_t effects_status(EffectsRefusal refusal) noexcept {
    switch (refusal) {
        case EffectsRefusal::NotInstalled: return member_status::wrong_engine;
        case EffectsRefusal::Exhausted: return member_status::generation_exhausted;
        case EffectsRefusal::NotTransferable: return member_status::not_transferable;
    }
    // Reached only by a value outside the enumerators, which then reads like NotInstalled.
    return member_status::wrong_engine;
}

}  // namespace

// Out of line, so code that only holds the pointer does not itself need the part's complete type
// for the delete.
void ProgramPartDelete::operator()(EffectsProgram* part) const noexcept { delete part; }
void ProgramPartDelete::operator()(EffectControls* part) const noexcept { delete part; }

// Only Resource and StaleGeneration print more than their name: expected 3 and actual 5 give
// "StaleGeneration { expected: 3, actual: 5 }".
std::string debug_form(const CommitError& error) {
    switch (error.code) {
        case CommitErrorCode::Resource: return "Resource(" + debug_form(error.admission) + ")";
        case CommitErrorCode::WrongEngine: return "WrongEngine";
        case CommitErrorCode::StaleGeneration:
            return "StaleGeneration { expected: " + std::to_string(error.expected) +
                   ", actual: " + std::to_string(error.actual) + " }";
        case CommitErrorCode::InvalidTopology: return "InvalidTopology";
        case CommitErrorCode::UnknownParameter: return "UnknownParameter";
        case CommitErrorCode::InvalidValue: return "InvalidValue";
        case CommitErrorCode::InvalidCount: return "InvalidCount";
        case CommitErrorCode::DuplicateParameter: return "DuplicateParameter";
        case CommitErrorCode::AlreadyCommitted: return "AlreadyCommitted";
    }
    return "CommitError";
}

// Checks one member against its track and writes the outcome into the member alone. On success the
// member holds its admission kind, its new generation and, for an instrument, the slot for the
// outgoing one; the install step relies on all three and does not check them again.
bool ReplacementCommit::preflight(const Engine& engine, ReplacementMember& m) noexcept {
    if (!engine.replacement_ || m.engine_identity != engine.identity_) {
        refuse(m, member_status::wrong_engine);
        return false;
    }
    if (m.track_index >= engine.tracks_.size()) {
        refuse(m, member_status::unknown_track, m.track_index);
        return false;
    }
    const Track& track = engine.tracks_[m.track_index];
    // An optional guard: a member prepared against generation 4 is refused once the track stands
    // at 5, with both numbers reported. Without an expected value it replaces whatever program is
    // there.
    if (m.expected_generation && *m.expected_generation != track.program_generation) {
        refuse(m, member_status::stale, *m.expected_generation, track.program_generation);
        return false;
    }
    if (track.program_generation == last_generation) {
        refuse(m, member_status::generation_exhausted);
        return false;
    }
    // A mapping owner leaves the instrument in place, so it needs no old-tail slot. Its work
    // profile must equal the track's, because the mapping commit does not update that profile.
    if (m.mapping_owner) {
        const auto checked = track.instrument->preflight_mapping(m.mapping.value_or(MappingInstallPlan{}));
        if (!checked) {
            refuse(m, member_status::mapping_preflight);
            m.build_error = checked.error();
            return false;
        }
        if (track.work_profile != m.work_profile) {
            refuse(m, member_status::work_profile);
            return false;
        }
        m.admission = Admission::MappingOwner;
    } else {
        if (engine.work_limits_ && !m.work_profile) {
            refuse(m, member_status::work_profile);
            return false;
        }
        // The outgoing instrument may still be ringing, so it needs an empty slot to move to; a
        // track whose slots are all taken refuses the member instead of cutting a tail off. The
        // first empty slot wins: with 0 and 1 taken, the member records 2.
        const auto free = std::find_if(track.old_tails.begin(), track.old_tails.end(),
                                       [](const OldTail& t) { return !t; });
        if (free == track.old_tails.end() || !m.instrument) {
            refuse(m, member_status::no_slot);
            return false;
        }
        m.admission = Admission::Instrument;
        m.old_tail_slot = static_cast<std::uint64_t>(free - track.old_tails.begin());
    }
    m.new_generation = track.program_generation + 1;
    return true;
}

namespace {

// The swap of one admitted instrument member into its track (the member lease holds it).
void swap_in(std::vector<Track>& tracks, EngineShared& shared, std::uint64_t position,
             OldTail lease) noexcept {
    ReplacementMember& m = lease.member();
    Track& track = tracks[m.track_index];
    {
        // This has to come before the swap, since afterwards track.instrument is the new
        // instrument and the pending entries would be released against the wrong one.
        BudgetedInstrument outgoing = BudgetedInstrument::for_flush(*track.instrument);
        track.schedule.release_pending(outgoing);
    }
    // The pedal is lifted before the release so that it cannot hold the released notes, which
    // could keep the tail from falling silent and its slot from being freed. Only the instrument
    // is told; track.sustain keeps the pedal state for the new instrument below.
    track.instrument->set_sustain(false);
    track.instrument->release_all();
    track.schedule.seek(position);
    if (m.mapping_owner) fatal("mapping owners never enter old-tail storage");
    // After these swaps the member holds the old instrument with its profile and alignment, and
    // the track holds the new set. From here on, m.instrument means the outgoing one.
    std::swap(track.instrument, m.instrument);
    std::swap(track.work_profile, m.work_profile);
    std::swap(track.alignment, m.alignment);
    // The tail is mixed through its own smoother, starting from the gain the track has at the
    // moment of the swap.
    m.fade = track.gain_smoother;
    // Read before the track's generation is raised below, so the tail carries the generation its
    // instrument played under.
    m.tail_generation = track.program_generation;
    // The new instrument has not seen the track's earlier expression and pedal events, so the
    // remembered state is applied to it here.
    if (track.has_remembered_expression) track.instrument->apply_expression(track.remembered_expression);
    track.instrument->set_sustain(track.sustain);
    track.program_generation = m.new_generation;
    m.applied_generation = m.new_generation;
    m.status = member_status::committed;
    m.status_first = m.new_generation;
    // The shared arrays repeat per-track facts, so they are refreshed after the swap and the
    // generation change; an entry left out would go on describing the old instrument.
    const std::size_t t = m.track_index;
    shared.accepts_identified_notes[t] = track.instrument->accepts_identified_notes() ? 1 : 0;
    shared.accepts_expression[t] = track.instrument->accepts_expression() ? 1 : 0;
    shared.work_profiles[t] = track.work_profile;
    shared.program_generations[t] = m.new_generation;
    // An old instrument with nothing left to sound takes no slot. The alignment is asked too,
    // because it can still hold delayed sound after the instrument has stopped.
    if (m.instrument->is_silent() && m.alignment.is_silent()) return;  // `lease` goes back here
    track.old_tails[m.old_tail_slot] = std::move(lease);  // a lease still there goes back first
}

}  // namespace

namespace {

// The owner's first admission step: context identity and version, its tracks, then its cursor
// walked over `frames`, first on a copy.
std::uint32_t admit_owner(ProgramOwner& owner, SourceProgramContext& context, std::span<const ReplacementMember> members,
                          std::uint64_t frames) noexcept {
    if (context.identity != owner.identity) return owner_result::other_owner;
    if (context.version != owner.version) {
        owner.status_detail = context.version;
        return owner_result::version;
    }
    // Every member must sit on one of the owner's tracks, but the owner may have tracks that no
    // member replaces.
    for (const ReplacementMember& m : members) {
        const auto& tracks = context.owner_tracks;
        if (std::find(tracks.begin(), tracks.end(), m.track_index) == tracks.end()) return owner_result::track_list;
    }
    if (!owner.timeline || owner.timeline->identity != owner.timeline_identity) return owner_result::timeline;
    // The block must fit the remaining budget whole: a budget of 512 admits 512 frames and refuses
    // 513.
    if (owner.frame_budget < frames) return owner_result::walk;
    // Nothing is lost in the cast, since apply refuses a block of 2^32 frames or more before it
    // calls this function.
    const auto block = static_cast<std::uint32_t>(frames);
    // A walk that fails partway spoils only the copy and leaves owner.cursor where it was. The
    // second walk repeats the same inputs on the real cursor.
    rhythm::TimelineCursor trial = owner.cursor;
    if (!rhythm::CursorWalk::emit(*owner.timeline, trial, block, owner.cycle_limit, false, ~std::uint32_t{0}))
        return owner_result::walk;
    if (!rhythm::CursorWalk::emit(*owner.timeline, owner.cursor, block, owner.cycle_limit, false, ~std::uint32_t{0}))
        return owner_result::walk;
    owner.frame_budget -= frames;
    // apply insists on these flags before it marks the sources committed.
    for (SourceProgram& p : context.programs) p.admitted = true;
    return owner_result::admitted;
}

// Members get the general group status with the owner's result as first detail, so the cause can
// be read from any of them.
void refuse_for_owner(ReplacementProgram& program, std::uint32_t result) noexcept {
    if (program.owner.present()) program.owner.status = result;
    for (ReplacementMember& m : program.members) refuse(m, member_status::group, result);
}

}  // namespace

// Up to the silencing of an owner's tracks, a refusal returns nullopt with its reason in every
// member. After that point the checked steps end in fatal when they fail, since a half-installed
// group has no way back. A nullopt also comes back when the engine has no replacement state or no
// program is waiting.
std::optional<CommitReport> ReplacementCommit::apply(Engine& engine, SourceProgramContext* context,
                                                     std::uint64_t frames) noexcept {
    if (!engine.replacement_) return std::nullopt;
    auto taken = engine.replacement_->take_leased();
    if (!taken) return std::nullopt;
    ReplacementProgram& program = taken->lease.value();
    if (!taken->complete) {
        for (ReplacementMember& m : program.members) refuse(m, member_status::no_slot);
        if (program.owner.present()) program.owner.status = member_status::no_slot;
        return std::nullopt;  // the lease writes the program back
    }
    for (ReplacementMember& m : program.members) {
        if (preflight(engine, m)) continue;
        const std::uint32_t status = m.status;
        const std::uint64_t a = m.status_first, b = m.status_second;
        const auto error = m.build_error;
        // The failing member's reason is copied to all of them, which also withdraws the admission
        // of members that had already passed.
        for (ReplacementMember& other : program.members) {
            refuse(other, status, a, b);
            other.build_error = error;
        }
        if (program.owner.present()) program.owner.status = status;
        return std::nullopt;
    }
    ProgramOwner& owner = program.owner;
    if (!owner.present()) {
        // A program without an owner may not replace a track that is marked in the context; the
        // commit of an owner's group below sets such marks. Tracks from 256 up are not looked up.
        if (context != nullptr) {
            for (const ReplacementMember& m : program.members) {
                if (m.track_index < 256 && context->marked[m.track_index] != 0) {
                    refuse_for_owner(program, owner_result::context);
                    return std::nullopt;
                }
            }
        }
    } else {
        // The conditions run from cheap to costly, and admit_owner comes last because it moves the
        // owner's cursor and spends its frame budget, which an earlier refusal must leave alone.
        std::uint32_t result = owner_result::admitted;
        if (context == nullptr) {
            result = owner_result::context;
        } else if (std::any_of(program.members.begin(), program.members.end(), [&](const ReplacementMember& m) {
                       return !engine.tracks_[m.track_index].schedule.notes().empty();
                   })) {
            result = owner_result::note_list;
        } else if (program.effects || program.controls) {
            result = owner_result::context;
        } else if (frames >= (std::uint64_t{1} << 32)) {
            result = owner_result::frames;
        } else {
            result = admit_owner(owner, *context, program.members, frames);
        }
        if (result != owner_result::admitted) {
            refuse_for_owner(program, result);
            return std::nullopt;
        }
    }
    // The effect parts, checked against the installed effects without changing them.
    if ((program.effects && program.controls) ||
        (program.channel && program.controls && program.channel->owner != program.controls->owner)) {
        // A full effects program and a controls change exclude each other, and a channel must name
        // the same owner as the controls it comes with.
        refuse_members(program, member_status::effects_mismatch);
        return std::nullopt;
    }
    if (program.controls) {
        if (auto checked = EffectControl::preflight(engine, *program.controls); !checked) {
            refuse_members(program, member_status::effect_controls, checked.error());
            return std::nullopt;
        }
    }
    std::uint64_t effects_generation = 0;
    if (program.effects) {
        const auto checked = EffectsProgramCheck::preflight(engine, *program.effects);
        if (!checked) {
            // The part keeps the exact refusal, while the members get only the mapped status, in
            // which NotInstalled reads as wrong_engine.
            program.effects->refusal = checked.error();
            refuse_members(program, effects_status(checked.error()));
            return std::nullopt;
        }
        effects_generation = *checked;
    }
    CommitReport report;
    if (owner.present()) {
        // An owner without a context was refused above; this guards the dereferences that follow.
        if (context == nullptr) fatal("program owner admitted");
        // The group: the owner's tracks and every member's, silenced together.
        for (std::uint8_t t : context->owner_tracks) context->marked[t] = 1;
        for (const ReplacementMember& m : program.members) {
            if (m.track_index < 256) context->marked[m.track_index] = 1;
        }
        // Counted before anything is silenced, so a group over the limit is refused with its sound
        // untouched. Silent tracks do not count: 70 marked tracks of which 60 sound stay within
        // the 64.
        std::size_t sounding = 0;
        for (std::size_t t = 0; t < engine.tracks_.size() && t < 256; ++t) {
            if (context->marked[t] != 0 && !engine.tracks_[t].instrument->is_silent()) ++sounding;
        }
        if (sounding > 64) {
            owner.status_detail = owner_result::track_list;
            refuse_for_owner(program, owner_result::group);
            return std::nullopt;
        }
        // Stopping at 256 keeps t within both the marks and the 8-bit track index.
        for (std::size_t t = 0; t < engine.tracks_.size() && t < 256; ++t) {
            if (context->marked[t] == 0 || report.silenced_count == report.silenced.size()) continue;
            // The silence event also lifts the remembered pedal and silences the old tails, so
            // swap_in later hands the new instrument a pedal that is up.
            ReplacementHandle::route_event(engine, static_cast<std::uint8_t>(t), TrackEvent::silence_all());
            report.silenced[report.silenced_count++] = static_cast<std::uint8_t>(t);
        }
        for (SourceProgram& p : context->programs) {
            if (!p.admitted) fatal("entire group admitted before source commit");
            p.committed = true;
        }
        owner.status = owner_result::admitted;
        report.source_result = owner_result::admitted;
    }
    if (program.effects) {
        // The preflight admitted the effects for the engine's owner; they are still meant for it.
        if (!engine.effects_owner_ || engine.effects_owner_->id != program.effects->owner) fatal("prepared effect owner");
        report.effect_channel = EffectChannel::handoff(engine, *program.effects, effects_generation);
        report.effects_committed = true;
        report.effects_generation = effects_generation;
    }
    if (program.controls) {
        if (!EffectControl::apply(engine, *program.controls))
            fatal("all source and effects controls admitted before group mutation");
        report.controls_applied = true;
    }
    if (program.channel) program.channel->taken = true;
    // From here each member has a lease of its own, so one can go back at once while another stays
    // in an old-tail slot. The program's lease is moved from, and neither program nor owner is
    // used below.
    auto leases = ReplacementMailbox::split_members(std::move(taken->lease));
    EngineShared& shared = *engine.shared_;
    for (std::size_t i = 0; i < leases.size(); ++i) {
        if (!leases[i]) continue;
        ReplacementMember& m = leases[i].member();
        if (m.admission == Admission::NotAdmitted) fatal("every member admitted");
        Track& track = engine.tracks_[m.track_index];
        // Filled in before the lease is released or moved away. Entry i belongs to lease i, so a
        // skipped lease leaves its entry at the default.
        report.members[i] = {true, m.track_index, m.new_generation};
        if (m.admission == Admission::MappingOwner) {
            // The instrument goes on playing with the new mapping: there is no swap and no tail,
            // and only the generation advances, in the track, the member and the shared array
            // alike.
            if (!track.instrument->install_mapping(m.mapping.value_or(MappingInstallPlan{})))
                fatal("all mapping owners preflighted before any group mutation");
            track.program_generation = m.new_generation;
            m.applied_generation = m.new_generation;
            m.status = member_status::committed;
            m.status_first = m.new_generation;
            shared.program_generations[m.track_index] = m.new_generation;
            // Comes last, because m is written through this lease until here.
            leases[i].release();
            continue;
        }
        swap_in(engine.tracks_, shared, engine.position_, std::move(leases[i]));
    }
    return report;
}

namespace {

// One tail's sub-block mixed into the destination; retired once silent with an empty line.
// In a staged call a tail with a staged renderer brings the frames it committed.
void render_tail(OldTail& tail, bool staged, std::span<float> block_left, std::span<float> block_right,
                 std::span<float> left, std::span<float> right) noexcept {
    // The destination sets the length; the scratch blocks must be at least as long, as they are
    // cut to it below.
    const std::size_t frames = left.size();
    ReplacementMember& m = tail.member();
    if (m.mapping_owner) fatal("mapping owners never enter old-tail storage");
    StagedRenderer* renderer = staged ? m.instrument->staged_renderer() : nullptr;
    const TrackSource source =
        instrument_source(*m.instrument, renderer, block_left.first(frames), block_right.first(frames));
    mix_source(m.fade, m.alignment, source, left, right);
    // The release empties the slot, which preflight can then give to a later replacement.
    if (m.instrument->is_silent() && m.alignment.is_silent()) tail.release();
}

}  // namespace

// All tails of the track use the same scratch blocks, so each is mixed into left and right before
// the next one renders.
void OldTails::render(Track& track, std::span<float> block_left, std::span<float> block_right,
                      std::span<float> left, std::span<float> right) noexcept {
    for (OldTail& tail : track.old_tails) {
        if (tail) render_tail(tail, false, block_left, block_right, left, right);
    }
}

void OldTails::render_staged(Track& track, std::span<float> block_left, std::span<float> block_right,
                             std::span<float> left, std::span<float> right) noexcept {
    for (OldTail& tail : track.old_tails) {
        if (tail) render_tail(tail, true, block_left, block_right, left, right);
    }
}

// Returns whether the event was taken; a track index out of range, an unknown tag or a refused
// note start gives false. Note starts pass through admit, except identified ones whose mapped
// velocity is 0; the other events go straight to the instrument.
bool ReplacementHandle::route_event(Engine& engine, std::uint8_t index, const TrackEvent& event) noexcept {
    if (index >= engine.tracks_.size()) return false;
    Track& track = engine.tracks_[index];
    // The admission path of a note start: the budget wrapper over the track's instrument.
    const auto admit = [&](auto&& pass) {
        // A held track takes no new notes, while note-offs and pedal events still get through
        // because they do not pass here.
        if (track.hold) return false;
        const std::uint64_t all = engine.active_voices();
        const std::uint64_t own = track.instrument->active_voice_count();
        const Engine::WorkView view(engine.tracks_);
        // The third argument is the number of voices outside this instrument: 10 in all with 4
        // here gives 6. The min keeps the unsigned subtraction from wrapping if the own count
        // exceeds the total.
        BudgetedInstrument wrapper(WorkBudget::estimate(view, index, engine.work_limits_), *track.instrument,
                                   all - std::min(all, own), engine.voice_limit_);
        const bool taken = pass(wrapper);
        // The wrapper lives for one event only, so its counts are added to the engine's totals
        // before it goes.
        engine.rejected_ += wrapper.rejected();
        engine.rejected_for_work_ += wrapper.rejected_for_work();
        return taken;
    };
    switch (event.tag) {
        case 7:
            return admit([&](BudgetedInstrument& w) {
                // Acceptance is read from the two rejection counters: if neither moved during
                // note_on, the note was taken.
                const std::uint32_t before = w.rejected() + w.rejected_for_work();
                w.note_on(event.key, event.cents, event.velocity);
                return w.rejected() + w.rejected_for_work() == before;
            });
        case 0:
        case 3: {
            const PerformanceEvent::NoteOn* start = event.performance.note_on();
            if (start == nullptr) return false;
            // Such a start skips the hold, the tail check and the budget, so none of them can
            // refuse it.
            if (map_velocity(start->velocity) == 0) return track.instrument->handle_event(event.performance);
            // A note id still active in an old tail is refused, so that it does not name one note
            // there and another in the new instrument.
            for (const OldTail& tail : track.old_tails) {
                if (tail && tail.member().instrument->is_note_id_active(start->note_id)) return false;
            }
            return admit([&](BudgetedInstrument& w) { return w.handle_event(event.performance); });
        }
        case 1:
        case 2:
        case 4:
        case 5:
        case 6: return track.instrument->handle_event(event.performance);
        // Old tails need no note-off, since swap_in released their notes when they were replaced.
        case 8: track.instrument->note_off(event.key); return true;
        case 9:
            // Remembered on the track so that swap_in can pass it to a replacement instrument.
            track.sustain = event.pedal_down;
            track.instrument->set_sustain(track.sustain);
            return true;
        case 10:
            track.sustain = false;
            track.instrument->release_all();
            return true;
        case 11:
            track.sustain = false;
            track.instrument->silence_all();
            // Releasing lets notes ring out, but silencing must reach the old tails too. Their
            // slots are freed later by render_tail, once the alignment is also silent.
            for (OldTail& tail : track.old_tails) {
                if (tail) tail.member().instrument->silence_all();
            }
            return true;
        default: return false;
    }
}

}  // namespace velmora::synth
