#pragma once

#include <condition_variable>
#include <mutex>

#include "base/clock.hpp"

namespace kel::test {

// A clock whose time moves only when told: by Advance, or by a pause of the code under
// test (a sleeping thread is the only thing that lets time pass, so a 30-second poll loop
// runs through at once). Waits for a signal block until the signal fires or Advance
// reaches their deadline.
class ManualClock final : public Clock {
public:
    TimePoint Now() const override;
    void SleepFor(Duration duration) override;
    bool WaitUntil(const OneShot& signal, TimePoint deadline) override;

    void Advance(Duration duration);
    // How much time has passed on this clock since it was made.
    Duration Elapsed() const;
    // Waits (in real time, up to a few seconds) until `count` threads wait on this clock.
    bool WaitForWaiters(int count);

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    const TimePoint start_ = TimePoint{} + std::chrono::hours(1);
    TimePoint now_ = start_;
    int waiters_ = 0;
};

}  // namespace kel::test
