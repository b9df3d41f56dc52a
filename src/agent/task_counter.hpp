#pragma once

#include <atomic>
#include <cstdint>

namespace kel::agent {

// Counts the agent's live tasks (the main flow, the connection, the read and metrics
// loops and every terminal reader and input writer) for the metrics.
class TaskCounter {
public:
    // Held for the life of one task.
    class Scope {
    public:
        explicit Scope(TaskCounter& counter) : counter_(counter) { counter_.Begin(); }
        ~Scope() { counter_.End(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TaskCounter& counter_;
    };

    // For a task counted from before its thread starts until it ends.
    void Begin() { ++live_; }
    void End() { --live_; }

    std::int64_t Live() const { return live_.load(); }

private:
    std::atomic<std::int64_t> live_{1};  // the main flow
};

}  // namespace kel::agent
