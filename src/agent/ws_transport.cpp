#include "agent/ws_transport.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/ws_dial.hpp"
#include "agent/ws_socket.hpp"

namespace kel::agent {

namespace {

struct PendingWrite {
    std::string payload;
    std::optional<std::promise<beast::error_code>> written;  // none for queued frames and pings
    bool ping = false;
};

// A sender held back by a full queue goes on once this much is left queued.
constexpr std::size_t kResumeQueuedBytes = WsTransport::kMaxQueuedBytes / 2;
// A sender held back by a full queue waits for writes, and the loop writes only what it has
// been woken for: what gathers while more follows must never fill the queue on its own.
static_assert(WsTransport::kWakeAfterBytes < kResumeQueuedBytes);

// Silence, in ping intervals, after which the peer counts as gone (two unanswered pings).
constexpr int kSilentIntervalsToEnd = 2;
// How often, per ping interval, the connection is checked: a dead peer is noticed at most
// this fraction of an interval late (with the 30-second interval: within 65 s).
constexpr int kChecksPerInterval = 6;

}  // namespace

struct WsTransport::Impl {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    std::unique_ptr<AnyWebSocket> ws;

    // Shared with the senders: messages handed over and not yet taken by the loop, and the
    // bytes of queued frames not yet written. One hand-over is posted to the loop at a time,
    // so a busy sender wakes the loop once for a run of frames, not once per frame.
    std::mutex queuedMu;
    std::condition_variable queuedDrained;
    std::vector<PendingWrite> inbox;
    std::size_t inboxBytes = 0;
    bool takePosted = false;
    std::size_t queuedBytes = 0;
    bool queueClosed = false;

    // Event-loop thread only:
    std::vector<PendingWrite> taking;  // the inbox being moved to `writes`; keeps its capacity
    std::deque<PendingWrite> writes;
    bool writing = false;
    bool closed = false;
    std::string reading;  // the message being read; handed over whole, so nothing stays

    // Keep-alive: once the peer has been silent for a ping interval it is pinged, and again
    // every half interval while it stays silent; after kSilentIntervalsToEnd intervals of
    // silence the connection ends. Silence is counted from the check before the last byte
    // arrived, so it is never counted short.
    using SteadyClock = std::chrono::steady_clock;
    asio::steady_timer keepAlive{io};
    std::chrono::milliseconds pingInterval{0};
    std::uint64_t receivedAtLastCheck = 0;
    SteadyClock::time_point lastCheck;
    SteadyClock::time_point silentSince;
    std::optional<SteadyClock::time_point> lastPing;  // none since the peer was last heard

    void StartKeepAlive() {
        lastCheck = silentSince = SteadyClock::now();
        ScheduleKeepAlive();
    }

    void ScheduleKeepAlive() {
        keepAlive.expires_after(pingInterval / kChecksPerInterval);
        keepAlive.async_wait([this](beast::error_code ec) {
            if (!ec && !closed) CheckAlive();
        });
    }

    void CheckAlive() {
        const SteadyClock::time_point now = SteadyClock::now();
        if (const std::uint64_t received = ws->BytesReceived(); received != receivedAtLastCheck) {
            receivedAtLastCheck = received;
            silentSince = lastCheck;
            lastPing.reset();
        }
        lastCheck = now;
        const auto silence = now - silentSince;
        if (silence >= kSilentIntervalsToEnd * pingInterval) {
            CloseNow();
            return;
        }
        if (silence >= pingInterval && (!lastPing || now - *lastPing >= pingInterval / 2)) {
            lastPing = now;
            writes.push_back(PendingWrite{{}, std::nullopt, true});
            StartNextWrite();
        }
        ScheduleKeepAlive();
    }

    void StartNextWrite() {
        if (writing || writes.empty()) return;
        writing = true;
        auto written = [this](beast::error_code ec, std::size_t) {
            PendingWrite& done = writes.front();
            if (done.written) {
                done.written->set_value(ec);
            } else {
                Release(done.payload.size());
            }
            writes.pop_front();
            writing = false;
            if (ec) CloseNow();
            StartNextWrite();
        };
        if (writes.front().ping) {
            ws->AsyncPing(std::move(written));
        } else {
            ws->AsyncWrite(writes.front().payload, std::move(written));
        }
    }

    // Hands a message to the loop; `lock` holds queuedMu and is let go before the loop is
    // woken, which happens only when no hand-over is waiting for it already, and, while
    // more follows, only once kWakeAfterBytes have gathered.
    void HandOver(std::unique_lock<std::mutex> lock, PendingWrite write, bool moreFollows = false) {
        inboxBytes += write.payload.size();
        inbox.push_back(std::move(write));
        const bool post = !takePosted && (!moreFollows || inboxBytes >= kWakeAfterBytes);
        takePosted = takePosted || post;
        lock.unlock();
        if (post) asio::post(io, [this] { TakeInbox(); });
    }

    // Moves every handed-over message, in order, behind the writes already waiting.
    void TakeInbox() {
        {
            std::lock_guard lock(queuedMu);
            taking.swap(inbox);
            inboxBytes = 0;
            takePosted = false;
        }
        for (PendingWrite& write : taking) {
            if (!closed) {
                writes.push_back(std::move(write));
            } else if (write.written) {
                write.written->set_value(asio::error::not_connected);
            } else {
                Release(write.payload.size());
            }
        }
        taking.clear();
        StartNextWrite();
    }

    // Wakes waiting senders only once the queue has drained to half, so a sender that keeps
    // the queue full is woken once per half a queue, not once per frame written.
    void Release(std::size_t bytes) {
        std::lock_guard lock(queuedMu);
        const bool crossed = queuedBytes > kResumeQueuedBytes && queuedBytes - bytes <= kResumeQueuedBytes;
        queuedBytes -= bytes;
        if (crossed) queuedDrained.notify_all();
    }

    void CloseNow() {
        if (closed) return;
        closed = true;
        {
            std::lock_guard lock(queuedMu);
            queueClosed = true;
            queuedDrained.notify_all();
        }
        keepAlive.cancel();
        if (ws) ws->CloseTransport();
    }

    bool OnLoopThread() const { return thread.get_id() == std::this_thread::get_id(); }
};

WsTransport::WsTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsTransport::~WsTransport() {
    CloseTransport();
    impl_->work.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<WsTransport>> WsTransport::Dial(const WsEndpoint& endpoint,
                                                       const std::optional<ProxyEndpoint>& proxy,
                                                       std::chrono::milliseconds timeout,
                                                       std::chrono::milliseconds pingInterval) {
    if (endpoint.scheme != "ws" && endpoint.scheme != "wss") return Fail("malformed ws or wss URL");
    auto impl = std::make_unique<Impl>();
    Impl& state = *impl;
    state.thread = std::thread([&state] { state.io.run(); });
    auto transport = std::unique_ptr<WsTransport>(new WsTransport(std::move(impl)));

    auto dialled = DialWebSocket(state.io, endpoint, proxy, timeout);
    if (!dialled) return Fail(dialled.error());
    // Nothing runs on the loop now; every later use of `ws` is posted to it after this.
    state.ws = std::move(*dialled);
    state.pingInterval = pingInterval;
    asio::post(state.io, [&state] { state.StartKeepAlive(); });
    return transport;
}

Status WsTransport::Send(std::string payload) {
    Impl& state = *impl_;
    if (state.OnLoopThread()) return Fail("send from the connection's own thread");
    std::promise<beast::error_code> written;
    auto result = written.get_future();
    state.HandOver(std::unique_lock(state.queuedMu), PendingWrite{std::move(payload), std::move(written)});
    const beast::error_code ec = result.get();
    if (ec) return Fail(ec == asio::error::not_connected ? "use of closed network connection" : ec.message());
    return {};
}

void WsTransport::SendQueued(std::string payload, bool moreFollows) {
    Impl& state = *impl_;
    std::unique_lock lock(state.queuedMu);
    if (state.queuedBytes >= kMaxQueuedBytes) {
        state.queuedDrained.wait(lock, [&] { return state.queueClosed || state.queuedBytes <= kResumeQueuedBytes; });
    }
    if (state.queueClosed) return;
    state.queuedBytes += payload.size();
    state.HandOver(std::move(lock), PendingWrite{std::move(payload), std::nullopt}, moreFollows);
}

Result<std::string> WsTransport::Read() {
    Impl& state = *impl_;
    if (state.OnLoopThread()) return Fail("read from the connection's own thread");
    std::promise<Result<std::string>> message;
    auto result = message.get_future();
    asio::post(state.io, [&state, message = std::move(message)]() mutable {
        if (state.closed) {
            message.set_value(Fail("use of closed network connection"));
            return;
        }
        auto shared = std::make_shared<std::promise<Result<std::string>>>(std::move(message));
        state.ws->AsyncRead(state.reading, [&state, shared](beast::error_code ec, std::size_t) {
            std::string message = std::exchange(state.reading, std::string());
            if (ec) {
                shared->set_value(Fail(ec.message()));
                return;
            }
            shared->set_value(std::move(message));
        });
    });
    return result.get();
}

void WsTransport::CloseTransport() {
    Impl& state = *impl_;
    if (state.OnLoopThread()) {
        state.CloseNow();
        return;
    }
    std::promise<void> done;
    auto closed = done.get_future();
    asio::post(state.io, [&state, &done] {
        state.CloseNow();
        done.set_value();
    });
    closed.wait();
}

}  // namespace kel::agent
