/*
 * Accounts for bytes and allocations against fixed limits shared by several handles. Budgets and
 * reservations hold counted references to one heap record, so a reservation may outlive the budget
 * handle it came from. reserve adds to the record's counters under its lock, and ending a
 * reservation subtracts its share again. split and transfer only move amounts between
 * reservations, which keeps the record's total equal to the sum of the live shares.
 */
#include <atomic>
#include <mutex>
#include <utility>

#include "velmora/dsp/invariant.hpp"
#include "velmora/dsp/memory.hpp"

namespace velmora::dsp {

namespace detail {

// The lock guards only the two in-use counters; the limits never change.
struct BudgetRecord {
    explicit BudgetRecord(ResourceLimits l) : limits(l) {}
    const ResourceLimits limits;
    std::mutex lock;
    StorageSize in_use;
    // Budget handles and reservations that refer to this record.
    std::atomic<std::uint64_t> references{1};
};

RecordRef::RecordRef(const RecordRef& other) noexcept : record_(other.record_) {
    if (record_ != nullptr) {
        // Relaxed is enough here because the handle being copied already keeps the record alive.
        record_->references.fetch_add(1, std::memory_order_relaxed);
    }
}

RecordRef& RecordRef::operator=(const RecordRef& other) noexcept {
    // Copying first takes the new reference before the old one is dropped, so self-assignment
    // cannot delete the record.
    RecordRef copy(other);
    *this = std::move(copy);
    return *this;
}

RecordRef& RecordRef::operator=(RecordRef&& other) noexcept {
    if (this != &other) {
        reset();
        record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
}

void RecordRef::reset() noexcept {
    BudgetRecord* record = std::exchange(record_, nullptr);
    // Only the thread that takes the count from 1 to 0 deletes. Acquire-release order makes the
    // other owners' earlier writes visible to it before the delete.
    if (record != nullptr && record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete record;
    }
}

void give_back_share(const SynthesisMemoryBudget& budget, StorageSize share) {
    BudgetRecord& record = *budget.record_;
    std::lock_guard guard(record.lock);
    // The counters are unsigned, so subtracting more than is held would wrap to a huge value and
    // block later reservations. The process stops instead.
    if (record.in_use.bytes < share.bytes || record.in_use.allocations < share.allocations) {
        stop_broken("each synthesis reservation is released exactly once");
    }
    record.in_use.bytes -= share.bytes;
    record.in_use.allocations -= share.allocations;
}

}  // namespace detail

namespace {

// Unsigned addition wraps, so the sum is smaller than a exactly when it overflows: 2^64 − 1 plus 1
// gives 0.
bool add_overflows(std::uint64_t a, std::uint64_t b) { return a + b < a; }

SynthesisMemoryError invalid_shape() { return SynthesisMemoryError::from_layout(StorageError::InvalidShape); }

}  // namespace

std::expected<StorageSize, StorageError> StorageSize::sum4(const std::array<StorageSize, 4>& sizes) noexcept {
    StorageSize total = sizes[0];
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        // The builtin stores the wrapped value on overflow, but that total is discarded with the
        // error return.
        if (__builtin_add_overflow(total.bytes, sizes[i].bytes, &total.bytes) ||
            __builtin_add_overflow(total.allocations, sizes[i].allocations, &total.allocations))
            return std::unexpected(StorageError::CapacityOverflow);
    }
    return total;
}

std::string message(StorageError error) {
    switch (error) {
    case StorageError::InvalidShape:
        return "synthesis storage does not match a valid construction shape";
    case StorageError::CapacityOverflow:
        return "synthesis storage exceeds an addressable allocation layout";
    }
    // Reached only by a value that is not one of the enumerators.
    return "synthesis storage does not match a valid construction shape";
}

std::string message(const SynthesisMemoryError& error) {
    if (error.code == SynthesisMemoryErrorCode::LimitExceeded) {
        return "synthesis memory budget exceeded";
    }
    return message(error.layout);
}

SynthesisMemoryBudget::SynthesisMemoryBudget(ResourceLimits limits)
    : record_(new detail::BudgetRecord(limits)) {}

// The request is granted whole or not at all: both checks come before the counters are written,
// and all of it happens under one lock so two threads cannot both claim the same remaining room.
// Reaching a limit exactly is allowed. With a limit of 100 bytes and 60 held, a request for 40
// passes and one for 41 is refused.
std::expected<SynthesisReservation, SynthesisMemoryError> SynthesisMemoryBudget::reserve(
    std::uint64_t bytes, std::uint64_t allocations) const {
    detail::BudgetRecord& record = *record_;
    {
        std::lock_guard guard(record.lock);
        const StorageSize held = record.in_use;
        if (add_overflows(held.bytes, bytes) || add_overflows(held.allocations, allocations)) {
            return std::unexpected(SynthesisMemoryError::from_layout(StorageError::CapacityOverflow));
        }
        const StorageSize total{held.bytes + bytes, held.allocations + allocations};
        if (total.bytes > record.limits.maximum_bytes || total.allocations > record.limits.maximum_allocations) {
            return std::unexpected(SynthesisMemoryError::limit_exceeded({bytes, allocations}, held, record.limits));
        }
        record.in_use = total;
    }
    // The further handle is taken outside the lock: its count is atomic.
    return SynthesisReservation(record_, {bytes, allocations});
}

std::expected<SynthesisReservation, SynthesisMemoryError> SynthesisMemoryBudget::reserve(StorageSize size) const {
    return reserve(size.bytes, size.allocations);
}

// end() leaves the caller's object empty, so its destructor has nothing more to give back.
void SynthesisMemoryBudget::release(SynthesisReservation&& reservation) { reservation.end(); }

ResourceLimits SynthesisMemoryBudget::limits() const { return record_->limits; }

StorageSize SynthesisMemoryBudget::in_use() const {
    // The lock makes the two counters belong to the same moment.
    std::lock_guard guard(record_->lock);
    return record_->in_use;
}

SynthesisReservation::SynthesisReservation(SynthesisReservation&& other) noexcept
    : record_(std::move(other.record_)), size_(std::exchange(other.size_, {})) {}

SynthesisReservation& SynthesisReservation::operator=(SynthesisReservation&& other) noexcept {
    if (this != &other) {
        // The current share must go back before the fields are overwritten, or it would stay
        // counted in the record for good. The self-check above keeps a self-move from ending the
        // reservation.
        end();
        record_ = std::move(other.record_);
        size_ = std::exchange(other.size_, {});
    }
    return *this;
}

SynthesisReservation::~SynthesisReservation() { end(); }

void SynthesisReservation::end() {
    if (record_) {
        // The reference moves into a temporary budget that lives to the end of this statement, so
        // the record cannot be deleted while its mutex is still held inside give_back_share.
        detail::give_back_share(SynthesisMemoryBudget(std::move(record_)), size_);
    }
    record_.reset();
    // With no record and a zero size, a second call does nothing.
    size_ = {};
}

bool SynthesisReservation::belongs_to(const SynthesisMemoryBudget& budget) const {
    // Identity of the record counts, not equal limits; an ended or moved-from reservation belongs
    // to no budget.
    return record_ != nullptr && record_ == budget.record_;
}

std::expected<SynthesisReservation, SynthesisMemoryError> SynthesisReservation::split(std::uint64_t bytes,
                                                                                      std::uint64_t allocations) {
    if (size_.bytes < bytes || size_.allocations < allocations) {
        return std::unexpected(invalid_shape());
    }
    // The record's counters stay as they are because the two parts still add up to the old share:
    // splitting 30 bytes from 100 leaves 70 here and 30 in the new reservation. Each part later
    // returns its own amount.
    size_.bytes -= bytes;
    size_.allocations -= allocations;
    return SynthesisReservation(record_, {bytes, allocations});
}

std::expected<void, SynthesisMemoryError> SynthesisReservation::can_transfer(const SynthesisReservation& source,
                                                                             const SynthesisReservation& destination,
                                                                             std::uint64_t bytes,
                                                                             std::uint64_t allocations) {
    // Amounts may only move within one record; otherwise each record would later get back a share
    // it never handed out.
    if (source.record_ == nullptr || source.record_ != destination.record_) {
        return std::unexpected(invalid_shape());
    }
    if (source.size_.bytes < bytes || source.size_.allocations < allocations) {
        return std::unexpected(invalid_shape());
    }
    if (add_overflows(destination.size_.bytes, bytes) || add_overflows(destination.size_.allocations, allocations)) {
        return std::unexpected(SynthesisMemoryError::from_layout(StorageError::CapacityOverflow));
    }
    return {};
}

std::expected<void, SynthesisMemoryError> SynthesisReservation::transfer(SynthesisReservation& source,
                                                                         SynthesisReservation& destination,
                                                                         std::uint64_t bytes,
                                                                         std::uint64_t allocations) {
    // Checking everything first means a failed transfer leaves both reservations unchanged.
    auto checked = can_transfer(source, destination, bytes, allocations);
    if (!checked) {
        return checked;
    }
    // No lock is taken, as the record's total does not change. The sizes themselves are unguarded,
    // so no other thread may use either reservation meanwhile.
    source.size_.bytes -= bytes;
    source.size_.allocations -= allocations;
    destination.size_.bytes += bytes;
    destination.size_.allocations += allocations;
    return {};
}

}  // namespace velmora::dsp
