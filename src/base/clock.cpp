#include "base/clock.hpp"

#include <thread>

#include "base/one_shot.hpp"

namespace kel {

namespace {

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    void SleepFor(Duration duration) override { std::this_thread::sleep_for(duration); }
    bool WaitUntil(const OneShot& signal, TimePoint deadline) override { return signal.WaitUntil(deadline); }
};

}  // namespace

Clock& SystemClock() {
    // Stateless, so sharing it is not shared mutable state; built on first use.
    static SteadyClock clock;
    return clock;
}

}  // namespace kel
