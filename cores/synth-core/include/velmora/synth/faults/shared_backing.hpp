#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "velmora/dsp/memory.hpp"

namespace velmora::synth::modular {

// A reference-counted block of the modular synthesizer: a 64-byte payload, its strong count and
// the reservation that accounts for the block. Copies share the block; the last one to go gives
// the reservation back once and frees the block. Build and teardown steps only (one allocation).
class SharedBacking {
public:
    using Payload = std::array<std::byte, 64>;

    // What the block's reservation must hold: its bytes and one allocation.
    static dsp::StorageSize layout();

    // A present reservation of any other share stops the program.
    static SharedBacking from_reservation(std::optional<dsp::SynthesisReservation> reservation,
                                          const Payload& payload);

    SharedBacking(const SharedBacking& other);
    SharedBacking& operator=(const SharedBacking& other);
    SharedBacking(SharedBacking&& other) noexcept;
    SharedBacking& operator=(SharedBacking&& other) noexcept;
    ~SharedBacking();

    // Another handle of the same form. The counted form: the block's own count, raised by a
    // compare-and-swap; the plain form: another ordinary reference. Either stops the program with
    // "shared strong-reference count overflow" when the count would pass its largest value.
    static SharedBacking clone(const SharedBacking& handle) { return handle; }
    template <class T>
    static std::shared_ptr<T> clone(const std::shared_ptr<T>& handle) {
        if (handle.use_count() == std::numeric_limits<long>::max()) stop_count_overflow();
        return handle;
    }

    const Payload& payload() const;
    std::int64_t strong_count() const;

private:
    friend struct SharedBackingTestAccess;
    struct Block;
    // Test hook: sets the strong count, to reach the overflow check.
    void set_strong_count(std::int64_t count);
    explicit SharedBacking(Block* block) : block_(block) {}
    [[noreturn]] static void stop_count_overflow();
    void drop() noexcept;

    Block* block_ = nullptr;
};

}  // namespace velmora::synth::modular
