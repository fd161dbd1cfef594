#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <cstddef>
#include <string>

namespace velmora::dsp {

// The limits of one synthesis memory budget.
struct ResourceLimits {
    std::uint64_t maximum_bytes = 0;
    std::uint64_t maximum_allocations = 0;
    friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
};

enum class StorageError : std::uint8_t;

// The size of a request or of what a reservation holds.
struct StorageSize {
    std::uint64_t bytes = 0;
    std::uint64_t allocations = 0;

    // Bytes and allocations of four sizes, each summed in order with every addition checked:
    // CapacityOverflow when one overflows.
    static std::expected<StorageSize, StorageError> sum4(const std::array<StorageSize, 4>& sizes) noexcept;

    friend bool operator==(const StorageSize&, const StorageSize&) = default;
};

// A storage layout that cannot be built.
enum class StorageError : std::uint8_t {
    InvalidShape,      // "synthesis storage does not match a valid construction shape"
    CapacityOverflow,  // "synthesis storage exceeds an addressable allocation layout"
};
using SynthesisStorageError = StorageError;

std::string message(StorageError error);

enum class SynthesisMemoryErrorCode : std::uint8_t { Layout, LimitExceeded };

// A refused reservation. `layout` belongs to Layout; `required`, `retained` and `limits` to
// LimitExceeded (`retained` is what the budget held at the refusal).
struct SynthesisMemoryError {
    SynthesisMemoryErrorCode code = SynthesisMemoryErrorCode::Layout;
    StorageError layout = StorageError::InvalidShape;
    StorageSize required;
    StorageSize retained;
    ResourceLimits limits;

    static SynthesisMemoryError from_layout(StorageError error) {
        SynthesisMemoryError e;
        e.code = SynthesisMemoryErrorCode::Layout;
        e.layout = error;
        return e;
    }
    static SynthesisMemoryError limit_exceeded(StorageSize required, StorageSize retained, ResourceLimits limits) {
        SynthesisMemoryError e;
        e.code = SynthesisMemoryErrorCode::LimitExceeded;
        e.required = required;
        e.retained = retained;
        e.limits = limits;
        return e;
    }
    friend bool operator==(const SynthesisMemoryError&, const SynthesisMemoryError&) = default;
};

// The fixed text only ("synthesis memory budget exceeded" or the layout error's text), no fields.
std::string message(const SynthesisMemoryError& error);

class SynthesisMemoryBudget;
class SynthesisReservation;

namespace detail {
struct BudgetRecord;

// A counted reference to one budget record, one pointer wide so that a reservation stays at 24
// bytes (blocks that carry their own reservation are laid out around that size).
class RecordRef {
public:
    RecordRef() = default;
    explicit RecordRef(BudgetRecord* record) : record_(record) {}  // adopts the record's first count
    RecordRef(const RecordRef& other) noexcept;
    RecordRef& operator=(const RecordRef& other) noexcept;
    RecordRef(RecordRef&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
    RecordRef& operator=(RecordRef&& other) noexcept;
    ~RecordRef() { reset(); }

    void reset() noexcept;
    BudgetRecord* get() const { return record_; }
    BudgetRecord& operator*() const { return *record_; }
    BudgetRecord* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    friend bool operator==(const RecordRef& a, const RecordRef& b) { return a.record_ == b.record_; }
    friend bool operator==(const RecordRef& a, std::nullptr_t) { return a.record_ == nullptr; }

private:
    BudgetRecord* record_ = nullptr;
};
// Subtracts a share from the budget's in-use counters; a share larger than what is in use stops
// the program with "each synthesis reservation is released exactly once". Only a reservation's
// end calls this.
void give_back_share(const SynthesisMemoryBudget& budget, StorageSize share);
}  // namespace detail

// A shared handle to one accounting record of bytes and allocations. Copies share the record,
// which lives as long as its last handle (each live reservation holds one). Cold build and
// teardown steps only: `reserve` and the end of a reservation take the record's lock.
class SynthesisMemoryBudget {
public:
    explicit SynthesisMemoryBudget(ResourceLimits limits);

    // A reservation of exactly the request, or LimitExceeded, or Layout/CapacityOverflow when a
    // counter would pass 2^64 − 1; nothing changes on failure. (0, 0) always succeeds.
    std::expected<SynthesisReservation, SynthesisMemoryError> reserve(std::uint64_t bytes,
                                                                      std::uint64_t allocations) const;
    std::expected<SynthesisReservation, SynthesisMemoryError> reserve(StorageSize size) const;

    // Gives a reservation's share back now and leaves it empty (its end of life does the same).
    static void release(SynthesisReservation&& reservation);

    ResourceLimits limits() const;
    StorageSize in_use() const;

    friend bool operator==(const SynthesisMemoryBudget& a, const SynthesisMemoryBudget& b) {
        return a.record_ == b.record_;
    }

private:
    friend class SynthesisReservation;
    friend void detail::give_back_share(const SynthesisMemoryBudget& budget, StorageSize share);
    explicit SynthesisMemoryBudget(detail::RecordRef record) : record_(std::move(record)) {}

    detail::RecordRef record_;
};

// A share of a budget with exactly one owner: move-only, gives its share back exactly once when
// it ends. Splits and transfers move share between reservations of one budget without a lock.
// A moved-from reservation is empty and belongs to no budget.
class SynthesisReservation {
public:
    SynthesisReservation() = default;
    SynthesisReservation(SynthesisReservation&& other) noexcept;
    SynthesisReservation& operator=(SynthesisReservation&& other) noexcept;
    SynthesisReservation(const SynthesisReservation&) = delete;
    SynthesisReservation& operator=(const SynthesisReservation&) = delete;
    ~SynthesisReservation();

    std::uint64_t bytes() const { return size_.bytes; }
    std::uint64_t allocations() const { return size_.allocations; }
    StorageSize size() const { return size_; }
    bool belongs_to(const SynthesisMemoryBudget& budget) const;

    // Takes exactly the request out of this reservation into a new one of the same budget, or
    // Layout/InvalidShape (and no change) when this one holds less.
    std::expected<SynthesisReservation, SynthesisMemoryError> split(std::uint64_t bytes, std::uint64_t allocations);

    // Moves a share from `source` to `destination`. Tests in order: the same budget, enough in
    // the source (both InvalidShape), no 64-bit overflow in the destination (CapacityOverflow).
    static std::expected<void, SynthesisMemoryError> transfer(SynthesisReservation& source,
                                                              SynthesisReservation& destination,
                                                              std::uint64_t bytes, std::uint64_t allocations);
    // The answer of `transfer` without moving anything.
    static std::expected<void, SynthesisMemoryError> can_transfer(const SynthesisReservation& source,
                                                                  const SynthesisReservation& destination,
                                                                  std::uint64_t bytes, std::uint64_t allocations);

private:
    friend class SynthesisMemoryBudget;
    SynthesisReservation(detail::RecordRef record, StorageSize size)
        : record_(std::move(record)), size_(size) {}
    void end();

    detail::RecordRef record_;
    StorageSize size_;
};

}  // namespace velmora::dsp
