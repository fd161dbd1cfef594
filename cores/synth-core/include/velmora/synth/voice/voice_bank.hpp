#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/storage_sizes.hpp"
#include "velmora/synth/voice/mono_note_stack.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

namespace velmora::synth {

// What a voice bank needs of its modular voice, beside what the pool asks of every voice
// (`sounding`, `releasing`, `release`, `start`).
template <class V>
concept BankVoice = requires(V v, const V c, std::uint8_t key, float velocity) {
    { c.active() } -> std::convertible_to<bool>;        // envelope not idle, or within the silence hold
    { c.gate_open() } -> std::convertible_to<bool>;
    { c.envelope_idle() } -> std::convertible_to<bool>;
    { c.resolution_code() } -> std::convertible_to<std::uint8_t>;
    { c.same_layout(c) } -> std::convertible_to<bool>;  // program handle, layout and its two values
    { v.close_gate() };                                 // and enters release unless idle
    { v.copy_state_from(c) } -> std::convertible_to<bool>;  // the whole state; false: rejected
    { v.copy_transport_from(c) };                       // the transport clock only
    { v.start(key, 0.0f, velocity) };
    { v.set_transport(TransportState{}) };
};

// A shared program's strong count; a take past the largest signed 64-bit value is refused.
struct SharedProgramCount {
    std::atomic<std::int64_t> strong{1};

    bool take() noexcept {
        std::int64_t n = strong.load(std::memory_order_relaxed);
        do {
            if (n == std::numeric_limits<std::int64_t>::max()) return false;
        } while (!strong.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
        return true;
    }
};

struct StorageSize {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;
};

struct BankPlan {
    bool mono = false;
    std::uint64_t voices = 1;  // poly only
    bool separate_restrikes = false;
};

struct CapacityOverflow {};

// Bytes and allocations the bank's plan charges to the synthesis budget.
std::expected<StorageSize, CapacityOverflow> voice_bank_storage_size(const BankPlan& plan) noexcept;

// The engine transport as a voice with resolution code `code` counts it: ticks and rate scaled by
// (1, 2, 4, 4, 3, 5, 8)[code] (codes past the table count as 1). A tick count that overflows
// 128 bits restarts at 0 and the elapsed beats move into the beat total.
TransportState rescale_transport(const TransportState& engine, std::uint8_t resolution_code) noexcept;

// The newest-voice search's candidate.
template <class Voice>
struct NewestCandidate {
    std::uint64_t stamp = 0;
    std::size_t index = 0;
    Voice* voice = nullptr;
};

// From `start` on in pool order, every active voice whose stamp is at least the kept one's
// replaces it, so the largest stamp wins and equal stamps go to the later voice.
template <class Voice>
std::optional<NewestCandidate<Voice>> newest_active_voice(VoicePool<Voice>& pool, std::size_t start,
                                                          std::optional<NewestCandidate<Voice>> kept) noexcept {
    for (std::size_t i = start; i < pool.size(); ++i) {
        Voice& v = pool.voice(i);
        if (!v.active()) continue;
        const std::uint64_t stamp = pool.ledger().slot(i).stamp;
        if (!kept || stamp >= kept->stamp) kept = NewestCandidate<Voice>{stamp, i, &v};
    }
    return kept;
}

// The note a note update reaches and its voice.
template <class Voice>
struct NoteUpdateTarget {
    std::uint8_t kind = 0;  // 0 key-addressed, 1 identified
    std::uint64_t identifier = 0;
    std::uint8_t release_state = 0;  // release pending while the gate is open, 1 once closed
    std::uint8_t index = 0;
    std::uint8_t key = 0;
    Voice* voice = nullptr;
};

// A note-on's outcome: taken or refused, with the key it was judged by.
struct NoteOnResult {
    bool taken = false;
    std::uint8_t key = 0;
};

// The modular instrument's voices: one mono voice with its held-note stack, or a pool. The form
// is fixed when built; everything but building runs on the render thread and never allocates.
template <BankVoice Voice>
class VoiceBank {
public:
    struct Mono {
        Voice voice;
        MonoNoteStack stack;
        NoteIdentity current;
        std::uint8_t gate_open = 0;
        std::uint8_t release_pending = 0;
        std::uint8_t latch = 0;
        std::uint8_t current_key = 0;
        std::array<std::uint8_t, 16> note_state{};
    };

    // Cold. The mono form takes one more strong reference to the program; the poly form builds
    // `plan.voices` voices.
    static VoiceBank build(const BankPlan& plan, SharedProgramCount& program) {
        VoiceBank bank;
        if (plan.mono) {
            if (!program.take()) fatal("shared strong-reference count overflow");
            bank.form_ = std::make_unique<Mono>();
        } else {
            bank.form_.template emplace<VoicePool<Voice>>(plan.voices, plan.separate_restrikes);
        }
        return bank;
    }

    bool is_mono() const noexcept { return form_.index() == 0; }
    Mono& mono() noexcept { return *std::get<0>(form_); }
    const Mono& mono() const noexcept { return *std::get<0>(form_); }
    VoicePool<Voice>& pool() noexcept { return std::get<1>(form_); }
    const VoicePool<Voice>& pool() const noexcept { return std::get<1>(form_); }

    template <class F>
    void for_each_voice(F&& f) {
        if (is_mono()) {
            f(mono().voice);
        } else {
            for (std::size_t i = 0; i < pool().size(); ++i) f(pool().voice(i));
        }
    }

    // Velocity in 0..1 (non-finite 0) scaled to round(v·127); a non-zero one needs the key
    // (limited to 127) to have a positive tuned frequency. In the pool a key note-on of
    // velocity 0 is a note-off.
    NoteOnResult note_on(const NoteIdentity& identity, float velocity, std::span<const double, 128> tuning_hz,
                         NotePriority priority = NotePriority::LastPlayed) {
        const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
        const long scaled = std::lround(v * 127.0f);
        std::uint8_t key = std::min<std::uint8_t>(identity.key, 127);
        if (scaled != 0 && !(tuning_hz[key] > 0.0)) return {false, key};
        if (is_mono()) {
            Mono& m = mono();
            HeldNoteData data{};
            data[held_note_key_byte] = key;
            NoteIdentity id = identity;
            if (id.kind == 0) id.key = key;
            if (!m.stack.push(data, id, {})) return {false, key};
            follow_top(priority, static_cast<float>(scaled) / 127.0f);
            return {true, key};
        }
        if (identity.kind == 0) {
            if (scaled == 0) {
                pool().note_off(key);
            } else {
                pool().note_on(key, 0.0f, static_cast<float>(scaled) / 127.0f);
            }
            return {true, key};
        }
        const bool started = pool()
                                 .note_on_identified(identity.identifier, key, 0.0f, static_cast<float>(scaled) / 127.0f,
                                                     ExpressionControls{})
                                 .has_value();
        return {started, key};
    }

    // A note-off; `hold` is the pedal-down state.
    bool note_off(const NoteIdentity& identity, bool hold, std::uint8_t channel = 0,
                  NotePriority priority = NotePriority::LastPlayed) {
        if (is_mono()) {
            Mono& m = mono();
            const bool found = m.stack.release(identity, m.latch != 0, hold, channel);
            if (found) follow_top(priority, -1.0f);
            return found;
        }
        if (identity.kind == 0) {
            pool().note_off(identity.key);
            return true;
        }
        return pool().release_identified(identity.identifier, false, 0);
    }

    void release_sustain(std::uint8_t channel, NotePriority priority = NotePriority::LastPlayed) {
        if (is_mono()) {
            mono().stack.pedal_up(channel, false);
            follow_top(priority, -1.0f);
        } else {
            pool().set(false);
        }
    }

    // Empties the stack (mono) or the pool's holds, then closes every open gate not already
    // waiting to release.
    void release_all_voices() {
        if (is_mono()) {
            Mono& m = mono();
            m.stack.clear();
            m.latch = 0;
            if (m.voice.active() && m.gate_open != 0 && m.release_pending == 0) {
                m.voice.close_gate();
                m.gate_open = 0;
            }
            return;
        }
        pool().clear_holds();
        for_each_voice([](Voice& v) {
            if (v.active() && v.gate_open()) v.close_gate();
        });
    }

    void rescale(const TransportState& engine) {
        for_each_voice([&](Voice& v) { v.set_transport(rescale_transport(engine, v.resolution_code())); });
    }

    bool is_note_active(std::uint8_t key) const {
        key = std::min<std::uint8_t>(key, 127);
        if (is_mono()) {
            const Mono& m = mono();
            return m.current.kind == 0 && m.current.key == key && m.voice.active();
        }
        for (std::size_t i = 0; i < pool().size(); ++i) {
            const VoiceSlot s = pool().ledger().slot(i);
            if (!s.has_note_id && s.key == key && pool().voice(i).active()) return true;
        }
        return false;
    }

    bool is_identified_note_active(std::uint64_t id) const {
        if (is_mono()) {
            const Mono& m = mono();
            return m.stack.holds_identified(id) || (m.current.matches(NoteIdentity::by_id(id)) && m.voice.active());
        }
        for (std::size_t i = 0; i < pool().size(); ++i) {
            const VoiceSlot s = pool().ledger().slot(i);
            if (s.has_note_id && s.note_id == id && pool().voice(i).active()) return true;
        }
        return false;
    }

    std::optional<NoteUpdateTarget<Voice>> apply_note_update(const PoolVoiceSelector& selector) {
        using Kind = PoolVoiceSelector::Kind;
        if (is_mono()) {
            Mono& m = mono();
            if (!m.voice.active() || m.current.kind > 1) return std::nullopt;
            const bool accepted = selector.kind == Kind::NewestSounding ||
                                  (selector.kind == Kind::Index && selector.value == 0) ||
                                  (selector.kind == Kind::NoteId && m.current.matches(NoteIdentity::by_id(selector.value)));
            if (!accepted) return std::nullopt;
            return NoteUpdateTarget<Voice>{m.current.kind, m.current.identifier, release_state(m), 0, m.current_key,
                                           &m.voice};
        }
        VoicePool<Voice>& p = pool();
        if (selector.kind != Kind::NewestSounding) {
            const auto t = p.find_identified(selector);
            if (!t) return std::nullopt;
            return NoteUpdateTarget<Voice>{static_cast<std::uint8_t>(t->note_id ? 1 : 0), t->note_id.value_or(0),
                                           static_cast<std::uint8_t>(t->releasing ? 1 : 0), t->index, t->key, t->voice};
        }
        std::optional<NewestCandidate<Voice>> seed;
        std::size_t i = 0;
        for (; i < p.size() && !seed; ++i) {
            if (p.voice(i).active()) seed = NewestCandidate<Voice>{p.ledger().slot(i).stamp, i, &p.voice(i)};
        }
        if (!seed) return std::nullopt;
        const NewestCandidate<Voice> c = *newest_active_voice(p, i, seed);
        const VoiceSlot s = p.ledger().slot(c.index);
        return NoteUpdateTarget<Voice>{static_cast<std::uint8_t>(s.has_note_id ? 1 : 0), s.note_id,
                                       static_cast<std::uint8_t>(c.voice->releasing() ? 1 : 0),
                                       static_cast<std::uint8_t>(c.index), s.key, c.voice};
    }

    // Twins built from one plan: the whole state of `source` into `target`.
    static void copy_checkpoint(VoiceBank& target, const VoiceBank& source) {
        if (target.is_mono() != source.is_mono()) fatal("checkpoint bank modes must match");
        if (target.is_mono()) {
            Mono& t = target.mono();
            const Mono& s = source.mono();
            if (!t.voice.copy_state_from(s.voice)) fatal("all voices admitted before copying any state");
            t.stack = s.stack;
            t.current = s.current;
            t.note_state = s.note_state;
            t.latch = s.latch;
            t.current_key = s.current_key;
            return;
        }
        VoicePool<Voice>::copy_twin(target.pool(), source.pool());
    }

    static bool same_topology(const VoiceBank& a, const VoiceBank& b) {
        if (a.is_mono() != b.is_mono()) return false;
        if (a.is_mono()) return a.mono().voice.same_layout(b.mono().voice);
        if (a.pool().size() != b.pool().size()) return false;
        for (std::size_t i = 0; i < a.pool().size(); ++i) {
            if (!a.pool().voice(i).same_layout(b.pool().voice(i))) return false;
        }
        return true;
    }

    // The staged render's frame copy into the twin bank: active voices whole, idle ones only
    // their transport clock when asked (else untouched). `active` gets one mark per voice; the
    // pool goes through its frame capture. The bookkeeping is not part of a frame.
    static void copy_bank(VoiceBank& target, const VoiceBank& source, std::span<std::uint8_t> active,
                          bool copy_idle_transport) {
        if (target.is_mono() != source.is_mono()) {
            fatal("internal error: entered unreachable code: cold frame twins retain one bank topology");
        }
        if (target.is_mono()) {
            if (active.empty()) stop_unequal("index out of bounds: frame marks", 0, 1);
            const Voice& from = source.mono().voice;
            active[0] = from.active() ? 1 : 0;
            copy_frame_voice(target.mono().voice, from, active[0] != 0, copy_idle_transport);
            return;
        }
        const std::size_t n = source.pool().size();
        if (active.size() < n) stop_unequal("index out of bounds: frame marks", active.size(), n);
        VoiceActivity activity{};
        VoicePool<Voice>::capture_frame(source.pool(), target.pool(), activity, copy_idle_transport);
        for (std::size_t i = 0; i < n; ++i) active[i] = activity[i] ? 1 : 0;
    }

    // The frame back into the bank with the marks `copy_bank` gave: marked voices whole, the
    // others only their transport clock when asked.
    static void restore_bank(VoiceBank& bank, const VoiceBank& frame, std::span<const std::uint8_t> active,
                             bool copy_idle_transport) {
        if (bank.is_mono() != frame.is_mono()) {
            fatal("internal error: entered unreachable code: cold frame twins retain one bank topology");
        }
        if (bank.is_mono()) {
            if (active.empty()) stop_unequal("index out of bounds: frame marks", 0, 1);
            copy_frame_voice(bank.mono().voice, frame.mono().voice, active[0] != 0, copy_idle_transport);
            return;
        }
        const std::size_t n = bank.pool().size();
        if (active.size() < n) stop_unequal("index out of bounds: frame marks", active.size(), n);
        VoiceActivity activity{};
        for (std::size_t i = 0; i < n; ++i) activity[i] = active[i] != 0;
        VoicePool<Voice>::copy_checkpoint(bank.pool(), frame.pool(), activity, copy_idle_transport);
    }

private:
    static std::uint8_t release_state(const Mono& m) noexcept { return m.gate_open != 0 ? m.release_pending : 1; }

    static void copy_frame_voice(Voice& t, const Voice& s, bool whole, bool copy_idle_transport) {
        if (whole) {
            if (!t.copy_state_from(s)) fatal("private frame twins retain exact resources");
        } else if (copy_idle_transport) {
            t.copy_transport_from(s);
        }
    }

    // The mono voice follows the stack's top note: a new top starts, an empty stack closes the
    // gate. Legato and glide are the voice's own.
    void follow_top(NotePriority priority, float velocity) {
        Mono& m = mono();
        const std::optional<HeldNote> top = m.stack.top(priority);
        if (!top) {
            if (m.gate_open != 0) {
                m.voice.close_gate();
                m.gate_open = 0;
            }
            m.current = NoteIdentity{};
            return;
        }
        if (m.current.kind <= 1 && m.current.matches(top->identity) && m.gate_open != 0) return;
        m.current = top->identity;
        m.current_key = top->key();
        m.voice.start(m.current_key, 0.0f, velocity >= 0.0f ? velocity : 1.0f);
        m.gate_open = 1;
        m.release_pending = 0;
    }

    VoiceBank() = default;

    std::variant<std::unique_ptr<Mono>, VoicePool<Voice>> form_;
};

// The staged render's checkpoint of a voice bank into its twin's bank, and back.
struct CheckpointFrame {
    template <BankVoice Voice>
    static void copy_bank(VoiceBank<Voice>& target, const VoiceBank<Voice>& source, std::span<std::uint8_t> active,
                          bool copy_idle_transport) {
        VoiceBank<Voice>::copy_bank(target, source, active, copy_idle_transport);
    }
    template <BankVoice Voice>
    static void restore_bank(VoiceBank<Voice>& bank, const VoiceBank<Voice>& frame, std::span<const std::uint8_t> active,
                             bool copy_idle_transport) {
        VoiceBank<Voice>::restore_bank(bank, frame, active, copy_idle_transport);
    }
};

}  // namespace velmora::synth
