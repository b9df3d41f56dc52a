/*
 * A mutex-guarded flag with a condition variable. Fire sets the flag and wakes every waiter. The
 * waits check a predicate, so a Fire that came first, or a spurious wakeup, is handled correctly.
 */
#include "base/one_shot.hpp"

namespace kel {

void OneShot::Fire() {
    std::lock_guard lock(mu_);
    fired_ = true;
    changed_.notify_all();
}

bool OneShot::Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
}

// Returns false if the deadline passes before Fire.
bool OneShot::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return changed_.wait_until(lock, deadline, [&] { return fired_; });
}

void OneShot::Wait() const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return fired_; });
}

}  // namespace kel
