/*
 * Reduces an engine's observable state to one 64-bit number, so that a test can take it before and
 * after an operation and compare. The static entry point walks the engine in a fixed order and
 * feeds each value to an overload of add, which ends in the byte-wise hash step. Order and
 * presence flags are part of the result, so a value that moves to another place changes it too.
 * Object addresses go in as well, so a hash is meaningful only for comparison within one process,
 * not as a stored constant.
 */
#pragma once

#include <bit>
#include <type_traits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "velmora/synth/engine/engine.hpp"
#include "velmora/synth/engine/insert_chain.hpp"
#include "velmora/synth/testing/pass_through_chain.hpp"

namespace velmora::synth::test {

// FNV-1a over everything of an engine a commit could touch that its public view shows: play
// state, counters, per track the schedule, alignment, gain, generation, instrument, chain and
// old tails (by object identity and state), the shared block and the installed effects. Two
// equal hashes mean a refused commit left the engine as it was.
class EngineStateHash {
public:
    static std::uint64_t of(const Engine& engine) {
        EngineStateHash h;
        h.add(engine.position());
        h.add(engine.playing());
        h.add(engine.render_count());
        h.add(engine.rejected_note_ons());
        h.add(engine.rejected_for_work());
        h.add(engine.loop().active);
        h.add(engine.loop().start_frame);
        h.add(engine.loop().end_frame);
        // The frame count is wider than 64 bits; its low 64 bits are what enters the hash.
        h.add(static_cast<std::uint64_t>(engine.transport().frames));
        h.add(engine.transport().anchor_beat);
        h.add(engine.transport().tempo_bpm);
        h.add(engine.transport().running);
        h.add(engine.master_gain_smoother());
        h.add(engine.master_gain());
        for (const Track& t : engine.tracks()) {
            h.add(t.work_profile);
            h.add(t.schedule.cursor());
            h.add(t.schedule.pending_releases());
            for (const auto& slot : t.schedule.release_slots()) h.add(slot);
            h.add(t.alignment);
            // Hashes the address, not the contents: an instrument replaced by an equal one still
            // changes the result.
            h.add(t.instrument.get());
            h.add(t.instrument->active_voice_count());
            h.add(t.insert_chain.get());
            // The cast gives null for an absent chain and for one of another type. Then the
            // address added above is all that represents the chain.
            if (const auto* chain = dynamic_cast<const testing::PassThroughChain*>(t.insert_chain.get())) {
                for (const auto& p : chain->parameters()) h.add(p.value);
                h.add(chain->handed_over());
            }
            h.add(t.gain_smoother);
            h.add(t.program_generation);
            h.add(t.has_remembered_expression);
            h.add(t.remembered_expression);
            h.add(t.gain);
            h.add(t.hold);
            h.add(t.sustain);
            for (const OldTail& tail : t.old_tails) {
                // The flag is added even for an empty slot, so a tail that moves from one slot to
                // another alters the hash.
                h.add(static_cast<bool>(tail));
                if (!tail) continue;
                h.add(tail.member().instrument.get());
                h.add(tail.member().fade);
                h.add(tail.member().alignment);
            }
        }
        const EngineShared& s = *engine.shared();
        for (auto v : s.accepts_identified_notes) h.add(v);
        for (auto v : s.accepts_expression) h.add(v);
        for (const auto& p : s.work_profiles) h.add(p);
        for (auto g : s.program_generations) h.add(g);
        h.add(s.master_latency);
        h.add(s.failures.load());
        h.add(engine.master_chain());
        if (const MasterChain* m = engine.master_chain()) {
            h.add(m->runtime.get());
            h.add(m->latency);
            // The parameter values of the master chain count only for the pass-through type, as
            // with the track chains.
            if (const auto* chain = dynamic_cast<const testing::PassThroughChain*>(m->runtime.get())) {
                for (const auto& p : chain->parameters()) h.add(p.value);
            }
        }
        if (const EffectsOwner* owner = engine.effects_owner()) {
            h.add(owner->id);
            h.add(owner->generation);
        }
        return h.value_;
    }

private:
    // One FNV-1a step per byte: xor first, then multiply by the 64-bit prime. The product wraps
    // modulo 2^64, which is well defined for unsigned values.
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001b3ull;
    }
    // Fallback for plain values; the overloads below win for their own types. It hashes the raw
    // bytes, so 0.0 and −0.0 differ, and a struct with padding should get an overload that adds
    // its fields singly, because padding bytes may vary between equal values.
    template <class T>
    void add(const T& v) {
        if constexpr (std::is_pointer_v<T>) {
            add(reinterpret_cast<std::uintptr_t>(v));
        } else {
            static_assert(std::is_trivially_copyable_v<T>);
            bytes(&v, sizeof v);
        }
    }
    // Presence goes in first, so a missing profile and one full of zeros give different input.
    void add(const std::optional<WorkProfile>& p) {
        add(p.has_value());
        if (p) bytes(p->components.data(), sizeof p->components);
    }
    void add(const OnePoleSmoother& s) {
        add(s.current);
        add(s.target);
        add(s.coefficient);
    }
    void add(const ExpressionControls& e) {
        add(e.bend_semitones);
        add(e.pressure);
        add(e.modulation);
        add(e.timbre);
    }
    // The due frame is added for free slots too, so even a leftover value there must stay the
    // same.
    void add(const NoteSchedule::ReleaseSlot& slot) {
        add(slot.occupied);
        add(slot.due_frame);
    }
    // Covers the two latencies and, if there is a delay line, its length, write position and count
    // of sounding frames. The samples in the line are not read.
    void add(const LatencyAlignment& a) {
        add(a.own_latency());
        add(a.target_latency());
        add(a.line().has_value());
        if (!a.line()) return;
        add(a.line()->length());
        add(a.line()->write_index());
        add(a.line()->sounding_frames());
    }

    // The FNV-1a 64-bit offset basis. Each call of the entry point starts from it with a fresh
    // object.
    std::uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace velmora::synth::test
