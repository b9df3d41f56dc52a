#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kel {

// A signal that fires once and stays fired.
class OneShot {
public:
    void Fire();
    bool Fired() const;
    // True when fired before the deadline (a deadline on the real steady clock).
    bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;
    void Wait() const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    bool fired_ = false;
};

}  // namespace kel
