#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "velmora/sync/invariant.hpp"

namespace velmora::sync {

// What `take_leased` and `split_members` need of a value taken with several slots: the members
// that each get a lease of their own, and whether the value has an owner part, which needs a
// slot even without members.
template <class T>
concept LeasedProgram = requires(T& program) {
    { program.lease_members() } -> std::convertible_to<std::span<typename T::LeaseMember>>;
    { program.has_owner_part() } -> std::convertible_to<bool>;
};

// A one-value hand-over whose consumer never frees: the value it takes becomes its active
// lease in a claimed slot of a small slot table, and goes back into that slot (still claimed,
// now holding the value for the control side) when the lease is dropped or replaced. The control
// side collects returned values, which frees their slots again. Everything left is freed when
// the last reference to the table goes.
template <class T>
class LeaseMailbox {
    struct Slot {
        std::atomic<T*> returned{nullptr};
        std::atomic<std::uint64_t> token{0};         // the mask of the slots the lease held
        std::atomic<std::uint64_t> live_members{0};  // member or mapped leases sharing this slot
        std::atomic<std::uint8_t> busy{0};           // 0 free, 1 claimed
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

    static Slot& slot_at(Table& table, std::size_t index) noexcept {
        if (index >= table.slot_count) detail::stop_index_out_of_bounds(table.slot_count, index);
        return table.slots[index];
    }

    // What a lease hands back: the value and the mask of the slots it held, in its first slot.
    static void write_back(Table& table, std::size_t index, T* value, std::uint64_t token) noexcept {
        Slot& slot = slot_at(table, index);
        slot.token.store(token, std::memory_order_relaxed);
        slot.returned.store(value, std::memory_order_release);
    }

    static bool claim(Slot& slot) noexcept {
        std::uint8_t expected = 0;
        return slot.busy.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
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
        // The first claimed slot, where the value goes back.
        std::size_t slot_index() const { return index_; }
        // The mask of every claimed slot (bit i = slot i).
        std::uint64_t token() const { return token_; }

        // Writes a value it still holds back and lets go of the table.
        void reset() noexcept {
            if (table_ == nullptr) return;
            if (value_ != nullptr) write_back(*table_, index_, std::exchange(value_, nullptr), token_);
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
            if (table_ != nullptr) table_->slots[index_].live_members.fetch_add(1, std::memory_order_relaxed);
        }
        MappedLease(const MappedLease& other) noexcept
            : table_(other.table_), value_(other.value_), part_(other.part_), index_(other.index_),
              token_(other.token_) {
            if (table_ != nullptr) table_->slots[index_].live_members.fetch_add(1, std::memory_order_relaxed);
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
            if (table_->slots[index_].live_members.fetch_sub(1, std::memory_order_acq_rel) == 1)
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

    // One member of a value taken by `take_leased`, held on its own: move-only. The value's first
    // slot counts the live member leases; the release that brings the count to 0 hands the
    // whole value back to the control side there.
    template <class M>
    class MemberLease {
    public:
        MemberLease() = default;
        MemberLease(MemberLease&& other) noexcept { swap(other); }
        MemberLease& operator=(MemberLease&& other) noexcept {
            if (this != &other) {
                release();
                swap(other);
            }
            return *this;
        }
        MemberLease(const MemberLease&) = delete;
        MemberLease& operator=(const MemberLease&) = delete;
        ~MemberLease() { release(); }

        explicit operator bool() const { return table_ != nullptr; }
        M& member() const {
            if (member_ == nullptr) detail::stop_broken("active member lease");
            return *member_;
        }
        T& program() const {
            if (program_ == nullptr) detail::stop_broken("active member lease");
            return *program_;
        }
        std::size_t slot_index() const { return index_; }

        // Lowers the live member count; the last member lease hands the value back. Never frees.
        void release() noexcept {
            if (table_ == nullptr) return;
            Slot& slot = slot_at(*table_, index_);
            if (slot.live_members.fetch_sub(1, std::memory_order_acq_rel) == 1)
                slot.returned.store(program_, std::memory_order_release);
            table_.reset();
            member_ = nullptr;
            program_ = nullptr;
        }

    private:
        friend class LeaseMailbox;
        void swap(MemberLease& other) noexcept {
            std::swap(member_, other.member_);
            std::swap(program_, other.program_);
            std::swap(table_, other.table_);
            std::swap(index_, other.index_);
        }
        M* member_ = nullptr;
        T* program_ = nullptr;
        std::shared_ptr<Table> table_;
        std::size_t index_ = 0;
    };

    // A value taken with the slots its members need. An incomplete take holds only its first
    // slot; its caller hands the value straight back by dropping the lease.
    struct LeasedTake {
        bool complete = false;
        Lease lease;
    };

    // Render side: takes the value out of `lease` and gives each of its first 64 members a
    // member lease, in member order. Without members the value goes straight back. The incoming
    // lease keeps only its table reference, which goes with it. Never allocates or frees.
    template <class P = T>
        requires LeasedProgram<P> && std::same_as<P, T>
    static std::array<MemberLease<typename P::LeaseMember>, 64> split_members(Lease&& lease) noexcept {
        using M = typename P::LeaseMember;
        Lease incoming = std::move(lease);
        if (incoming.value_ == nullptr) detail::stop_fixed("active lease");
        T* program = std::exchange(incoming.value_, nullptr);
        const std::span<M> members = program->lease_members();
        const std::size_t present = members.size() < 64 ? members.size() : 64;
        std::array<MemberLease<M>, 64> leases;
        if (present == 0) {
            write_back(*incoming.table_, incoming.index_, program, incoming.token_);
            return leases;
        }
        Slot& first = slot_at(*incoming.table_, incoming.index_);
        first.live_members.store(present, std::memory_order_relaxed);
        first.token.store(incoming.token_, std::memory_order_relaxed);
        for (std::size_t i = 0; i < present; ++i) {
            leases[i].member_ = &members[i];
            leases[i].program_ = program;
            leases[i].table_ = incoming.table_;
            leases[i].index_ = incoming.index_;
        }
        return leases;
    }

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
        std::uint64_t live_members(std::size_t index) const {
            return table_->slots[index].live_members.load(std::memory_order_acquire);
        }
        bool slot_busy(std::size_t index) const {
            return table_->slots[index].busy.load(std::memory_order_acquire) != 0;
        }
        std::size_t slot_count() const { return table_->slot_count; }

        // Takes the value handed back in slot `index`, if any, and frees every slot its lease
        // held, so that the render side can claim them again.
        std::unique_ptr<T> collect(std::size_t index) {
            Slot& slot = slot_at(*table_, index);
            T* value = slot.returned.exchange(nullptr, std::memory_order_acq_rel);
            if (value == nullptr) return nullptr;
            std::uint64_t mask = slot.token.load(std::memory_order_relaxed);
            while (mask != 0) {
                const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
                slot_at(*table_, bit).busy.store(0, std::memory_order_release);
                mask &= mask - 1;
            }
            return std::unique_ptr<T>(value);
        }
        // Collects and frees every handed-back value; returns how many.
        std::size_t free_returned() {
            std::size_t freed = 0;
            for (std::size_t i = 0; i < table_->slot_count; ++i) freed += collect(i) != nullptr ? 1 : 0;
            return freed;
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
            std::optional<Lease> next = take_first();
            if (!next) return false;
            active_ = std::move(*next);  // the old lease writes itself back
            return true;
        }

        // Takes the pending value with one slot per member (at least one when it has an owner
        // part) and hands the lease to the caller. Nothing when the mailbox is closed, no slot is
        // free or nothing is pending. When the value needs no slot, more slots than the table
        // has, or more than are free, the take is incomplete: the lease holds only the first slot.
        std::optional<LeasedTake> take_leased() noexcept
            requires LeasedProgram<T>
        {
            std::optional<Lease> first = take_first();
            if (!first) return std::nullopt;
            T& program = *first->value_;
            std::uint64_t needed = program.lease_members().size();
            if (needed == 0 && program.has_owner_part()) needed = 1;
            LeasedTake taken{false, std::move(*first)};
            if (needed == 0 || needed > table_->slot_count) return taken;
            std::uint64_t mask = taken.lease.token_;
            std::uint64_t claimed = 1;
            for (std::size_t i = 0; i < table_->slot_count && claimed < needed; ++i) {
                if (i == taken.lease.index_ || !claim(table_->slots[i])) continue;
                mask |= std::uint64_t{1} << i;
                ++claimed;
            }
            if (claimed < needed) {
                std::uint64_t extra = mask & ~taken.lease.token_;
                while (extra != 0) {
                    table_->slots[std::countr_zero(extra)].busy.store(0, std::memory_order_release);
                    extra &= extra - 1;
                }
                return taken;
            }
            taken.lease.token_ = mask;
            taken.complete = true;
            return taken;
        }

        // The active lease (empty before the first take, or after `release_active`).
        Lease& active() { return active_; }
        // Hands the active lease out of the consumer, for example to a mapped lease.
        Lease release_active() { return std::move(active_); }

    private:
        friend class LeaseMailbox;
        explicit Consumer(std::shared_ptr<Table> table) : table_(std::move(table)) {}

        // Claims the first free slot and exchanges the pending value into a lease on it.
        std::optional<Lease> take_first() noexcept {
            if (table_ == nullptr || table_->closed.load(std::memory_order_acquire) != 0) return std::nullopt;
            std::size_t index = table_->slot_count;
            for (std::size_t i = 0; i < table_->slot_count; ++i) {
                if (claim(table_->slots[i])) {
                    index = i;
                    break;
                }
            }
            if (index == table_->slot_count) return std::nullopt;
            T* value = table_->pending.exchange(nullptr, std::memory_order_seq_cst);
            if (value == nullptr) {
                table_->slots[index].busy.store(0, std::memory_order_release);
                return std::nullopt;
            }
            Lease next;
            next.table_ = table_;
            next.value_ = value;
            next.index_ = index;
            next.token_ = std::uint64_t{1} << index;
            return next;
        }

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
