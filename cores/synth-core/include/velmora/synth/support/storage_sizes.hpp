#pragma once

#include <cstdint>

namespace velmora::synth {

// Byte sizes that storage accounting charges against the synthesis memory budget. They are
// fixed figures of the accounting, not the sizes of this build's C++ records, so they stay the
// same whatever the compiler lays out.

// One `ModularVoice` record of a polyphonic modular voice bank.
inline constexpr std::uint64_t modular_voice_record_bytes = 816;
// The boxed record of a mono modular voice bank (voice, glide, held-note stack, current note),
// charged as one allocation.
inline constexpr std::uint64_t mono_voice_record_bytes = 14688;
// The companion entries a voice pool keeps per voice: key, note identity, note-on stamp and
// hold mark.
inline constexpr std::uint64_t voice_key_entry_bytes = 1;
inline constexpr std::uint64_t voice_note_identity_bytes = 16;
inline constexpr std::uint64_t voice_stamp_entry_bytes = 8;
inline constexpr std::uint64_t voice_hold_mark_bytes = 3;
// One shared backing block (64-byte payload, strong count, the reservation paying for it),
// charged as one allocation.
inline constexpr std::uint64_t shared_backing_bytes = 96;

}  // namespace velmora::synth
