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

#include "velmora/dsp/memory.hpp"
#include "velmora/synth/instrument/contract/performance_event.hpp"
#include "velmora/synth/instrument/contract/transport_state.hpp"
#include "velmora/synth/modular/runtime/voice.hpp"
#include "velmora/synth/support/fatal.hpp"
#include "velmora/synth/support/storage_sizes.hpp"
#include "velmora/synth/voice/mono_note_stack.hpp"
#include "velmora/synth/voice/mono_voice.hpp"
#include "velmora/synth/voice/voice_pool.hpp"

namespace velmora::synth {

using dsp::StorageSize;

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
struct NoteUpdateTarget {
    std::uint8_t kind = 0;  // 0 key-addressed, 1 identified
    std::uint64_t identifier = 0;
    std::uint8_t release_state = 0;  // 1 once the gate is closed or the voice fades
    std::uint8_t index = 0;
    std::uint8_t key = 0;
    modular::ModularVoice* voice = nullptr;
};

// The modular instrument's voices: one `MonoVoice` following its held notes, or a pool of
// modular voices. The form is fixed when built; everything but building runs on the render
// thread and never allocates.
class VoiceBank {
public:
    using Voice = modular::ModularVoice;
    using Pool = VoicePool<Voice>;

    // Cold. The mono form takes `make_voice()` (`ModularVoice::create`) and its own handle of
    // `program`, and applies its mono settings (an invalid record falls back as `MonoVoice` says);
    // the poly form takes the `plan.voices` voices `make_voices(plan.voices)` builds
    // (`ModularVoice::build_all`).
    template <class MakeVoice, class MakeVoices>
    static VoiceBank build(const BankPlan& plan, const modular::ModularProgram& program, MakeVoice&& make_voice,
                           MakeVoices&& make_voices) {
        VoiceBank bank;
        if (plan.mono) {
            bank.mono_handle_ = modular::ProgramReference(program);
            bank.form_ = std::make_unique<MonoVoice>(make_voice(), program.voice_mode);
        } else {
            bank.form_.emplace<Pool>(make_voices(plan.voices), plan.voices, plan.separate_restrikes);
        }
        return bank;
    }

    // A mapping install moved the voices to `program`: the mono form's handle follows them.
    void hold_program(const modular::ModularProgram& program) {
        if (is_mono()) mono_handle_ = modular::ProgramReference(program);
    }

    bool is_mono() const noexcept { return form_.index() == 0; }
    MonoVoice& mono() noexcept { return *std::get<0>(form_); }
    const MonoVoice& mono() const noexcept { return *std::get<0>(form_); }
    Pool& pool() noexcept { return std::get<1>(form_); }
    const Pool& pool() const noexcept { return std::get<1>(form_); }
    std::size_t voice_count() const noexcept { return is_mono() ? 1 : pool().size(); }
    // Voice `index` of the pool, or the mono voice.
    Voice& voice(std::size_t index) noexcept { return is_mono() ? mono().voice() : pool().voice(index); }
    const Voice& voice(std::size_t index) const noexcept { return is_mono() ? mono().voice() : pool().voice(index); }

    template <class F>
    void for_each_voice(F&& f) {
        for (std::size_t i = 0; i < voice_count(); ++i) f(voice(i));
    }
    template <class F>
    void for_each_voice(F&& f) const {
        for (std::size_t i = 0; i < voice_count(); ++i) f(voice(i));
    }

    // A note by key whose velocity the instrument mapped and whose key it found tuned.
    void note_on(std::uint8_t key, float cents, float velocity) {
        if (is_mono()) {
            mono().note_on(key, cents, velocity);
        } else {
            (void)pool().note_on(key, cents, velocity);
        }
    }
    void note_off(std::uint8_t key) {
        if (is_mono()) {
            (void)mono().held_note_changed(NoteIdentity::by_key(key), false, 0);
        } else {
            pool().note_off(key);
        }
    }
    void set_sustain(bool down) {
        if (is_mono()) {
            mono().set_sustain(down);
        } else {
            pool().set(down);
        }
    }

    // One identified-note event: the note starts (tags 0 and 3; a velocity that maps to 0 is a
    // release of the id, a start on a key without a tuned frequency is refused), the releases
    // (tag 1, and tag 5 with its keep-held flag and hold group), the expression updates (tags 2
    // and 4) and the release of a hold group (tag 6). True when the event was taken.
    bool dispatch_identified_event(const PerformanceEvent& event, std::span<const double, 128> tuning_hz);
    // The sustain of `channel` released: the hold group of that channel ends, in the mono form
    // through the held notes' pedal release, in the pool through its sustain hold.
    void release_sustain(std::uint8_t channel);

    // Empties the held notes (mono) or the pool's holds and pedal, then closes every open gate
    // of a voice that is not fading.
    void release_all_voices();
    // The same bookkeeping, and every sounding voice fades out at once.
    void silence_all_voices();
    // The bookkeeping cleared and every voice back to its just-built state.
    void reset();

    void rescale(const TransportState& engine) {
        for_each_voice([&](Voice& v) { v.set_transport(rescale_transport(engine, v.resolution_code())); });
    }

    bool is_note_active(std::uint8_t key) const;
    bool is_identified_note_active(std::uint64_t id) const;
    std::optional<NoteUpdateTarget> apply_note_update(const PoolVoiceSelector& selector);

    // Twins built from one plan: the whole state of `source` into `target`.
    static void copy_checkpoint(VoiceBank& target, const VoiceBank& source);
    static bool same_topology(const VoiceBank& a, const VoiceBank& b);

    // The staged render's frame copy into the twin bank: active voices whole, idle ones only
    // their transport clock when asked (else untouched). `active` gets one mark per voice. The
    // bookkeeping is not part of a frame.
    static void copy_bank(VoiceBank& target, const VoiceBank& source, std::span<std::uint8_t> active,
                          bool copy_idle_transport);
    // The frame back into the bank with the marks `copy_bank` gave: marked voices whole, the
    // others only their transport clock when asked.
    static void restore_bank(VoiceBank& bank, const VoiceBank& frame, std::span<const std::uint8_t> active,
                             bool copy_idle_transport);

private:
    VoiceBank() = default;

    std::variant<std::unique_ptr<MonoVoice>, Pool> form_;
    modular::ProgramReference mono_handle_;
};

// The staged render's checkpoint of a voice bank into its twin's bank, and back.
struct CheckpointFrame {
    static void copy_bank(VoiceBank& target, const VoiceBank& source, std::span<std::uint8_t> active,
                          bool copy_idle_transport) {
        VoiceBank::copy_bank(target, source, active, copy_idle_transport);
    }
    static void restore_bank(VoiceBank& bank, const VoiceBank& frame, std::span<const std::uint8_t> active,
                             bool copy_idle_transport) {
        VoiceBank::restore_bank(bank, frame, active, copy_idle_transport);
    }
};

}  // namespace velmora::synth
