#pragma once

#include <chrono>

namespace kel {

class OneShot;

// Time as the program waits on it: now, pauses, and waits for a signal up to a deadline.
// What tests must run on a clock they advance themselves takes one (the graceful stop, the
// agent's schedules, the platform's waits). What no test needs to stretch reads the steady
// clock directly: download progress, the tick of `kel logs -f`, the agent's uptime and a
// terminal's drain after its shell exits.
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
