#include "velmora/synth/voice/voice_bank.hpp"

#include <array>

namespace velmora::synth {

std::expected<StorageSize, CapacityOverflow> voice_bank_storage_size(const BankPlan& plan) noexcept {
    if (plan.mono) return StorageSize{mono_voice_record_bytes, 1};
    const std::array<std::uint64_t, 5> entry{modular_voice_record_bytes, voice_key_entry_bytes,
                                             voice_note_identity_bytes, voice_stamp_entry_bytes, voice_hold_mark_bytes};
    StorageSize size;
    for (const std::uint64_t bytes : entry) {
        std::uint64_t array = 0;
        if (__builtin_mul_overflow(bytes, plan.voices, &array) || __builtin_add_overflow(size.bytes, array, &size.bytes)) {
            return std::unexpected(CapacityOverflow{});
        }
        if (array != 0) ++size.allocations;
    }
    return size;
}

TransportState rescale_transport(const TransportState& engine, std::uint8_t code) noexcept {
    static constexpr std::array<std::uint64_t, 7> factors{1, 2, 4, 4, 3, 5, 8};
    const std::uint64_t f = code < factors.size() ? factors[code] : 1;
    TransportState voice = engine;
    uint128 ticks = 0;
    if (__builtin_mul_overflow(engine.frames, static_cast<uint128>(f), &ticks)) {
        voice.frames = 0;
        voice.anchor_beat = engine.anchor_beat +
                            static_cast<double>(engine.frames) * engine.tempo_bpm / (60.0 * engine.sample_rate);
    } else {
        voice.frames = ticks;
    }
    voice.sample_rate = engine.sample_rate * static_cast<double>(f);
    return voice;
}

}  // namespace velmora::synth
