#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "velmora/sync/invariant.hpp"

namespace velmora::sync {

// A one-value hand-over whose consumer never frees: the value it takes becomes its active
// lease in a claimed slot of a small slot table, and goes back into that slot (still claimed,
// now holding the value for the control side) when the lease is dropped or replaced. Everything
// is freed on the control side when the last reference to the table goes.
template <class T>
class LeaseMailbox {
    struct Slot {
        std::atomic<T*> returned{nullptr};
        std::atomic<std::uint64_t> token{0};
        std::atomic<std::uint32_t> references{0};  // mapped leases sharing this slot
        std::atomic<std::uint8_t> busy{0};         // 0 free, 1 claimed
    };

    struct Table {
        explicit Table(std::size_t count) : slots(new Slot[count]), slot_count(count) {}
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;
        ~Table() {
            delete pending.exchange(nullptr, std::memory_order_seq_cst);
            for (std::size_t i = 0; i < slot_count; ++i)
                delete slots[i].returned.exchange(nullptr, std::memory_order_acquire);
        }

        std::atomic<T*> pending{nullptr};
        std::atomic<std::uint8_t> closed{0};
        std::unique_ptr<Slot[]> slots;
        std::size_t slot_count;
    };

    // What a lease hands back: the value and the token naming its slot.
    static void write_back(Table& table, std::size_t index, T* value, std::uint64_t token) noexcept {
        Slot& slot = table.slots[index];
        slot.token.store(token, std::memory_order_relaxed);
        slot.returned.store(value, std::memory_order_release);
    }

public:
    // The consumer's hold on one taken value. Dropping it writes the value back into its slot.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept
            : table_(std::move(other.table_)), value_(std::exchange(other.value_, nullptr)),
              index_(other.index_), token_(other.token_) {}
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                reset();
                table_ = std::move(other.table_);
                value_ = std::exchange(other.value_, nullptr);
                index_ = other.index_;
                token_ = other.token_;
            }
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { reset(); }

        explicit operator bool() const { return table_ != nullptr; }
        T& value() const {
            if (value_ == nullptr) detail::stop_broken("active lease value");
            return *value_;
        }
        std::size_t slot_index() const { return index_; }
        std::uint64_t token() const { return token_; }

        // Writes the value back and lets go of the table.
        void reset() noexcept {
            if (table_ == nullptr) return;
            write_back(*table_, index_, std::exchange(value_, nullptr), token_);
            table_.reset();
        }

    private:
        friend class LeaseMailbox;
        template <class U>
        friend class MappedLease;
        std::shared_ptr<Table> table_;
        T* value_ = nullptr;
        std::size_t index_ = 0;
        std::uint64_t token_ = 0;
    };

    // A lease seen through a part of its value, copyable without allocating: the copies count
    // on the slot's reference count and the last one writes the value back.
    template <class U>
    class MappedLease {
    public:
        MappedLease() = default;
        // Takes `lease` over; `part` points into its value.
        MappedLease(Lease&& lease, U* part) noexcept
            : table_(std::move(lease.table_)), value_(std::exchange(lease.value_, nullptr)),
              part_(part), index_(lease.index_), token_(lease.token_) {
            if (table_ != nullptr) table_->slots[index_].references.fetch_add(1, std::memory_order_relaxed);
        }
        MappedLease(const MappedLease& other) noexcept
            : table_(other.table_), value_(other.value_), part_(other.part_), index_(other.index_),
              token_(other.token_) {
            if (table_ != nullptr) table_->slots[index_].references.fetch_add(1, std::memory_order_relaxed);
        }
        MappedLease& operator=(const MappedLease& other) noexcept {
            if (this != &other) {
                MappedLease copy(other);
                swap(copy);
            }
            return *this;
        }
        MappedLease(MappedLease&& other) noexcept { swap(other); }
        MappedLease& operator=(MappedLease&& other) noexcept {
            if (this != &other) {
                reset();
                swap(other);
            }
            return *this;
        }
        ~MappedLease() { reset(); }

        explicit operator bool() const { return table_ != nullptr; }
        U& value() const {
            if (part_ == nullptr) detail::stop_broken("active lease value");
            return *part_;
        }

        void reset() noexcept {
            if (table_ == nullptr) return;
            if (table_->slots[index_].references.fetch_sub(1, std::memory_order_acq_rel) == 1)
                write_back(*table_, index_, value_, token_);
            table_.reset();
            value_ = nullptr;
            part_ = nullptr;
        }

    private:
        void swap(MappedLease& other) noexcept {
            std::swap(table_, other.table_);
            std::swap(value_, other.value_);
            std::swap(part_, other.part_);
            std::swap(index_, other.index_);
            std::swap(token_, other.token_);
        }
        std::shared_ptr<Table> table_;
        T* value_ = nullptr;
        U* part_ = nullptr;
        std::size_t index_ = 0;
        std::uint64_t token_ = 0;
    };

    // Control side: places a value; one the consumer has not taken yet is freed here.
    class Producer {
    public:
        Producer() = default;
        void post(T value) { post(std::make_unique<T>(std::move(value))); }
        void post(std::unique_ptr<T> box) {
            delete table_->pending.exchange(box.release(), std::memory_order_seq_cst);
        }
        bool has_pending() const { return table_->pending.load(std::memory_order_acquire) != nullptr; }
        // The value sitting in slot `index` after its lease went back, or null.
        const T* returned(std::size_t index) const {
            return table_->slots[index].returned.load(std::memory_order_acquire);
        }
        std::uint64_t returned_token(std::size_t index) const {
            return table_->slots[index].token.load(std::memory_order_acquire);
        }

    private:
        friend class LeaseMailbox;
        explicit Producer(std::shared_ptr<Table> table) : table_(std::move(table)) {}
        std::shared_ptr<Table> table_;
    };

    // Audio thread: never allocates or frees while the table lives on elsewhere.
    class Consumer {
    public:
        Consumer() = default;
        Consumer(Consumer&&) noexcept = default;
        Consumer& operator=(Consumer&& other) noexcept {
            if (this != &other) {
                close();
                table_ = std::move(other.table_);
                active_ = std::move(other.active_);
            }
            return *this;
        }
        Consumer(const Consumer&) = delete;
        Consumer& operator=(const Consumer&) = delete;
        ~Consumer() { close(); }

        // Takes the pending value as the new active lease; the previous lease goes back into
        // its slot. Takes nothing when the mailbox is closed, every slot is claimed or nothing
        // is pending; the pending value then stays where it is.
        bool take() noexcept {
            if (table_ == nullptr || table_->closed.load(std::memory_order_acquire) != 0) return false;
            std::size_t index = table_->slot_count;
            for (std::size_t i = 0; i < table_->slot_count; ++i) {
                std::uint8_t expected = 0;
                if (table_->slots[i].busy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
                    index = i;
                    break;
                }
            }
            if (index == table_->slot_count) return false;
            T* value = table_->pending.exchange(nullptr, std::memory_order_seq_cst);
            if (value == nullptr) {
                table_->slots[index].busy.store(0, std::memory_order_release);
                return false;
            }
            Lease next;
            next.table_ = table_;
            next.value_ = value;
            next.index_ = index;
            next.token_ = std::uint64_t{1} << index;
            active_ = std::move(next);  // the old lease writes itself back
            return true;
        }

        // The active lease (empty before the first take, or after `release_active`).
        Lease& active() { return active_; }
        // Hands the active lease out of the consumer, for example to a mapped lease.
        Lease release_active() { return std::move(active_); }

    private:
        friend class LeaseMailbox;
        explicit Consumer(std::shared_ptr<Table> table) : table_(std::move(table)) {}
        void close() noexcept {
            if (table_ != nullptr) table_->closed.store(1, std::memory_order_release);
            table_.reset();
            active_.reset();
        }

        std::shared_ptr<Table> table_;
        Lease active_;
    };

    // Control side: a table of `slot_count` lease slots (1..64; the token is a bit per slot).
    static LeaseMailbox create(std::size_t slot_count) {
        if (slot_count == 0 || slot_count > 64) detail::stop_broken("lease mailbox slot count outside 1..64");
        auto table = std::make_shared<Table>(slot_count);
        return LeaseMailbox{Producer(table), Consumer(table)};
    }

    Producer producer;
    Consumer consumer;
};

}  // namespace velmora::sync
