#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora {

// The failure text of a cancelled job; the application recognises it.
inline constexpr std::string_view cancelled_message = "Operation cancelled.";

class CancelFlag;

// Keeps a waiter registered while it lives; destroying it (or `release`) removes the waiter,
// after which a later cancellation no longer calls it.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&& other) noexcept;
    CancelRegistration& operator=(CancelRegistration&& other) noexcept;
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;
    ~CancelRegistration();

    void release();
    bool active() const { return id_ != 0; }

private:
    friend class CancelFlag;
    CancelRegistration(std::weak_ptr<CancelFlag> flag, std::uint64_t id) : flag_(std::move(flag)), id_(id) {}
    std::weak_ptr<CancelFlag> flag_;
    std::uint64_t id_ = 0;
};

// Shared by a job and its handle: set at most once, polled by long loops without locking.
// Safe from any thread.
class CancelFlag : public std::enable_shared_from_this<CancelFlag> {
public:
    using Waiter = std::function<void()>;

    static std::shared_ptr<CancelFlag> create();

    bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Success, or `cancelled_message` once the flag is set.
    std::expected<void, std::string> check() const;

    // Sets the flag; only the first call acts and returns true. Every registered waiter is
    // taken out under the lock and then called outside it, so a waiter may release its own
    // registration or register again without deadlocking. A waiter that throws does not stop
    // the others.
    bool cancel();

    // Stores `waiter` to be called once on cancellation. When the flag is already set the
    // waiter runs at once on this thread (outside the lock) and the registration is empty.
    CancelRegistration register_waiter(Waiter waiter);

    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

private:
    CancelFlag() = default;
    friend class CancelRegistration;
    void remove_waiter(std::uint64_t id);

    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;                 // guarded by mutex_
    std::map<std::uint64_t, Waiter> waiters_;   // guarded by mutex_
};

}  // namespace velmora
