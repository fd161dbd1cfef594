/*
 * Implements a reference-counted handle: copies point at one heap Block holding the payload, the
 * strong count and a storage reservation. Copying raises the count, moving hands over the pointer,
 * and the drop that takes the count from 1 to 0 deletes the block. A moved-from handle is null; it
 * may be destroyed or assigned to, but copying it or reading through it needs a block.
 */
#include "velmora/synth/faults/shared_backing.hpp"

#include <atomic>
#include <limits>
#include <string>
#include <utility>

#include "velmora/synth/support/fatal.hpp"

namespace velmora::synth::modular {

struct SharedBacking::Block {
    Payload payload;
    std::atomic<std::int64_t> strong{1};
    dsp::SynthesisReservation reservation;
};
static_assert(sizeof(dsp::SynthesisReservation) == 24 && alignof(dsp::SynthesisReservation) == 8);

namespace {

void append_pair(std::string& text, dsp::StorageSize s) {
    text.append("(").append(std::to_string(s.bytes)).append(", ").append(std::to_string(s.allocations)).append(")");
}

}  // namespace

dsp::StorageSize SharedBacking::layout() {
    static_assert(sizeof(Block) == 96, "the block is one 96-byte allocation");
    return {sizeof(Block), 1};
}

SharedBacking SharedBacking::from_reservation(std::optional<dsp::SynthesisReservation> reservation,
                                              const Payload& payload) {
    // A supplied reservation must match the layout exactly, 96 bytes in 1 allocation; this is
    // checked before anything is allocated.
    if (reservation && reservation->size() != layout()) {
        std::string text = "shared backing must consume its exact reserved layout: ";
        append_pair(text, reservation->size());
        text.append(" != ");
        append_pair(text, layout());
        fatal(text);
    }
    Block* block = new Block{payload, {1}, {}};
    if (reservation) {
        block->reservation = std::move(*reservation);
    }
    return SharedBacking(block);
}

SharedBacking::SharedBacking(const SharedBacking& other) : block_(other.block_) {
    std::int64_t count = block_->strong.load(std::memory_order_relaxed);
    do {
        // Tested before each exchange, which a plain fetch_add could not do, so the count never
        // wraps. A failed exchange reloads count and the test runs again.
        if (count == std::numeric_limits<std::int64_t>::max()) stop_count_overflow();
    } while (!block_->strong.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
}

void SharedBacking::stop_count_overflow() { fatal("shared strong-reference count overflow"); }

SharedBacking& SharedBacking::operator=(const SharedBacking& other) {
    if (this != &other) {
        // Takes the new reference before the old block is dropped.
        SharedBacking copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SharedBacking::SharedBacking(SharedBacking&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

SharedBacking& SharedBacking::operator=(SharedBacking&& other) noexcept {
    if (this != &other) {
        drop();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

SharedBacking::~SharedBacking() { drop(); }

void SharedBacking::set_strong_count(std::int64_t count) { block_->strong.store(count, std::memory_order_relaxed); }

void SharedBacking::drop() noexcept {
    Block* block = std::exchange(block_, nullptr);
    // fetch_sub returns the count before the subtraction, so 1 means this was the last handle. The
    // acquire-release order makes the other handles' earlier writes visible before the delete.
    if (block != nullptr && block->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The reservation goes back to its budget as the block's last member ends.
        delete block;
    }
}

const SharedBacking::Payload& SharedBacking::payload() const { return block_->payload; }

std::int64_t SharedBacking::strong_count() const { return block_->strong.load(std::memory_order_relaxed); }

}  // namespace velmora::synth::modular
