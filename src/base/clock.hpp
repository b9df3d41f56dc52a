#pragma once

#include <chrono>

namespace kel {

class OneShot;

// Time as the program waits on it: now, pauses, and waits for a signal up to a deadline.
// Everything that polls or keeps a schedule takes one, so tests can run those waits on a
// clock they advance themselves instead of the wall clock.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    virtual void SleepFor(Duration duration) = 0;
    // Blocks until the signal fires (true) or the deadline passes (false).
    virtual bool WaitUntil(const OneShot& signal, TimePoint deadline) = 0;
};

// The steady clock of the machine, shared by everything that does not get another.
Clock& SystemClock();

}  // namespace kel
