#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "velmora/sync/spsc_ring.hpp"

namespace velmora::sync {

// A one-value mailbox from the control side to the audio thread. The producer boxes each value
// (the only allocation of the exchange); the consumer takes the newest box by atomic exchange,
// applies it and hands the box back through the return ring, so that every box is freed on the
// control side, at the producer's next post or when the last end goes.
template <class T>
class OwnedMailbox {
    struct Block {
        explicit Block(std::size_t ring_capacity) : returned(ring_capacity) {}
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        // The last end is gone: the untaken value, then the ring's contents.
        ~Block() { delete pending.exchange(nullptr, std::memory_order_seq_cst); }

        SpscRing<T> returned;
        std::atomic<T*> pending{nullptr};
    };

public:
    // Control side. One thread at a time.
    class Producer {
    public:
        Producer() = default;

        // Boxes `value` and posts it; a value the consumer has not taken yet is freed here: the
        // newest post wins. Boxes the consumer returned are freed first.
        void post(T value) { post(std::make_unique<T>(std::move(value))); }
        void post(std::unique_ptr<T> box) {
            block_->returned.drain_retired();
            delete block_->pending.exchange(box.release(), std::memory_order_seq_cst);
        }
        // Frees the boxes the consumer has returned; returns how many.
        std::size_t drain_returned() { return block_->returned.drain_retired(); }
        // Returned boxes waiting to be freed.
        std::uint64_t returned_count() const { return block_->returned.size(); }
        bool has_pending() const { return block_->pending.load(std::memory_order_acquire) != nullptr; }

    private:
        friend class OwnedMailbox;
        explicit Producer(std::shared_ptr<Block> block) : block_(std::move(block)) {}
        std::shared_ptr<Block> block_;
    };

    // Audio thread: never allocates, frees, locks or waits. Its own destructor runs on the
    // control side, once the audio thread is done with it.
    class Consumer {
    public:
        Consumer() = default;
        Consumer(Consumer&& other) noexcept
            : block_(std::move(other.block_)), parked_(std::exchange(other.parked_, nullptr)) {}
        Consumer& operator=(Consumer&& other) noexcept {
            if (this != &other) {
                release();
                block_ = std::move(other.block_);
                parked_ = std::exchange(other.parked_, nullptr);
            }
            return *this;
        }
        Consumer(const Consumer&) = delete;
        Consumer& operator=(const Consumer&) = delete;
        // Hands a parked box back one last time; frees it here when the ring still refuses.
        ~Consumer() { release(); }

        // Tries to hand the parked box back. True when nothing stays parked, that is, when the
        // consumer may take a new value.
        bool retry_parked() noexcept {
            if (parked_ == nullptr) return true;
            std::unique_ptr<T> refused = block_->returned.try_push(std::unique_ptr<T>(parked_));
            parked_ = refused.release();
            return parked_ == nullptr;
        }

        // The newest posted box, or empty. The caller hands it back with `retire`.
        std::unique_ptr<T> take() noexcept {
            return std::unique_ptr<T>(block_->pending.exchange(nullptr, std::memory_order_seq_cst));
        }

        // Hands a box back through the return ring, parking it when the ring refuses.
        void retire(std::unique_ptr<T> box) noexcept {
            if (box == nullptr) return;
            std::unique_ptr<T> refused = block_->returned.try_push(std::move(box));
            if (refused == nullptr) return;
            if (parked_ != nullptr) detail::stop_broken("owned mailbox parked two boxes");
            parked_ = refused.release();
        }

        // One block's turn: return a parked box, then take, apply and return the newest value.
        // `apply` gets a const reference and must not allocate. Returns whether a value was
        // applied.
        template <class Apply>
        bool receive(Apply&& apply) noexcept(noexcept(apply(std::declval<const T&>()))) {
            if (!retry_parked()) return false;
            std::unique_ptr<T> box = take();
            if (box == nullptr) return false;
            apply(static_cast<const T&>(*box));
            retire(std::move(box));
            return true;
        }

        bool has_parked() const { return parked_ != nullptr; }

    private:
        friend class OwnedMailbox;
        explicit Consumer(std::shared_ptr<Block> block) : block_(std::move(block)) {}
        void release() noexcept {
            if (parked_ != nullptr) {
                std::unique_ptr<T> refused = block_->returned.try_push(std::unique_ptr<T>(parked_));
                parked_ = nullptr;
                refused.reset();
            }
            block_.reset();
        }

        std::shared_ptr<Block> block_;
        T* parked_ = nullptr;  // owned; at most one box
    };

    // Control side: allocates the block and its return ring (`ring_capacity`, a power of two).
    static OwnedMailbox create(std::size_t ring_capacity = 8) {
        auto block = std::make_shared<Block>(ring_capacity);
        return OwnedMailbox{Producer(block), Consumer(block)};
    }

    Producer producer;
    Consumer consumer;
};

}  // namespace velmora::sync
