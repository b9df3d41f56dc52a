#include "support/manual_clock.hpp"

#include "base/one_shot.hpp"

namespace kel::test {

using namespace std::chrono_literals;

Clock::TimePoint ManualClock::Now() const {
    std::lock_guard lock(mu_);
    return now_;
}

void ManualClock::SleepFor(Duration duration) { Advance(duration); }

bool ManualClock::WaitUntil(const OneShot& signal, TimePoint deadline) {
    std::unique_lock lock(mu_);
    ++waiters_;
    changed_.notify_all();
    bool fired = false;
    for (;;) {
        if (signal.Fired()) {
            fired = true;
            break;
        }
        if (now_ >= deadline) break;
        // The signal has a condition variable of its own, so it is looked at between
        // short real-time waits; Advance wakes the wait at once.
        changed_.wait_for(lock, 2ms);
    }
    --waiters_;
    return fired;
}

void ManualClock::Advance(Duration duration) {
    std::lock_guard lock(mu_);
    now_ += duration;
    changed_.notify_all();
}

Clock::Duration ManualClock::Elapsed() const {
    std::lock_guard lock(mu_);
    return now_ - start_;
}

bool ManualClock::WaitForWaiters(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return waiters_ >= count; });
}

}  // namespace kel::test
