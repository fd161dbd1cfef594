#include "velmora/cancel_flag.hpp"

#include <utility>
#include <vector>

namespace velmora {
namespace {

void call_contained(const CancelFlag::Waiter& waiter) noexcept {
    try {
        waiter();
    } catch (...) {
        // A failing waiter must not keep the remaining ones from running.
    }
}

}  // namespace

std::shared_ptr<CancelFlag> CancelFlag::create() {
    return std::shared_ptr<CancelFlag>(new CancelFlag());
}

std::expected<void, std::string> CancelFlag::check() const {
    if (is_cancelled()) return std::unexpected(std::string(cancelled_message));
    return {};
}

bool CancelFlag::cancel() {
    std::map<std::uint64_t, Waiter> taken;
    {
        // Setting the flag under the lock orders it against register_waiter: a waiter is
        // either stored before (and taken here) or sees the flag set and runs itself.
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return false;
        taken.swap(waiters_);
    }
    for (const auto& [id, waiter] : taken) call_contained(waiter);
    return true;
}

CancelRegistration CancelFlag::register_waiter(Waiter waiter) {
    {
        std::lock_guard lock(mutex_);
        if (!is_cancelled()) {
            const std::uint64_t id = next_id_++;
            waiters_.emplace(id, std::move(waiter));
            return CancelRegistration(weak_from_this(), id);
        }
    }
    call_contained(waiter);
    return {};
}

void CancelFlag::remove_waiter(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiters_.erase(id);
}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : flag_(std::move(other.flag_)), id_(std::exchange(other.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
    if (this != &other) {
        release();
        flag_ = std::move(other.flag_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelRegistration::~CancelRegistration() { release(); }

void CancelRegistration::release() {
    if (id_ == 0) return;
    if (auto flag = flag_.lock()) flag->remove_waiter(id_);
    id_ = 0;
    flag_.reset();
}

}  // namespace velmora
