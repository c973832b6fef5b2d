// SPDX-License-Identifier: MIT
#pragma once

// What a whole run of the command line asks of every request it makes, whichever client makes
// it (homepage pages, play pages, audio, avatars): a proxy the user named, a cap on the bytes
// received per second shared by every transfer, and a watcher told of each request as it
// ends. The window sets none of these; a run sets them before its first request and takes them
// back after its last (RunSettingsScope).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace http {

/// One request as it ended, for a verbose log.
struct RequestRecord {
    std::string method;
    /// The address asked for (before redirects).
    std::string url;
    /// The last answer's status; 0 when none came.
    long status = 0;
    /// From the start of the request to its end.
    std::chrono::milliseconds time { 0 };
    /// Body bytes received.
    std::int64_t bytes = 0;
    /// Why it failed (the transport's message); empty when the answer came in whole.
    std::string error;
};

/// A cap on the bytes per second that every transfer taken together receives. Each transfer
/// takes its bytes as they arrive and waits while the run is ahead of the cap; a wait holds
/// only that transfer's thread, and the socket's flow control then slows the sender. Bursts
/// of up to Burst are let through at once, so that one read of libcurl's buffer never waits on
/// itself.
class RateCap {
public:
    static constexpr std::chrono::milliseconds Burst { 100 };

    /// bytesPerSecond above 0.
    explicit RateCap(std::int64_t bytesPerSecond);

    /// Waits until bytes more fit under the cap; false when cancel (may be null) turned true
    /// meanwhile, which it looks at every 50 ms.
    bool Take(std::int64_t bytes, const std::atomic<bool>* cancel);

    std::int64_t BytesPerSecond() const { return bytesPerSecond_; }

private:
    const std::int64_t bytesPerSecond_;
    std::mutex mutex_;
    // When the bytes taken so far would have arrived at exactly the cap.
    std::chrono::steady_clock::time_point due_ {};
    bool started_ = false;
};

/// The settings of a run; the empty default changes nothing.
struct RunSettings {
    /// The proxy of every request whose client names none ("host:port" or a URL).
    std::string proxy;
    /// Shared by every transfer of the run; null: no cap.
    std::shared_ptr<RateCap> rateCap;
    /// Every body byte any transfer of the run receives is added here; null: not counted.
    std::shared_ptr<std::atomic<std::int64_t>> receivedBytes;
    /// Told of each request as it ends, on the request's thread; must not block.
    std::function<void(const RequestRecord&)> onRequestEnd;
};

/// The settings every request starting now follows.
std::shared_ptr<const RunSettings> CurrentRunSettings();

/// Puts settings in place for as long as it lives, and the earlier ones back after. Requests
/// already under way keep what they started with.
class RunSettingsScope {
public:
    explicit RunSettingsScope(RunSettings settings);
    ~RunSettingsScope();
    RunSettingsScope(const RunSettingsScope&) = delete;
    RunSettingsScope& operator=(const RunSettingsScope&) = delete;

private:
    std::shared_ptr<const RunSettings> earlier_;
};

} // namespace http
