// SPDX-License-Identifier: MIT
#include "http/run_settings.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace http {
namespace {

constexpr std::chrono::milliseconds CancelCheck { 50 };

std::mutex settingsMutex;
std::shared_ptr<const RunSettings>& Settings()
{
    static std::shared_ptr<const RunSettings> settings = std::make_shared<const RunSettings>();
    return settings;
}

} // namespace

RateCap::RateCap(std::int64_t bytesPerSecond)
    : bytesPerSecond_(std::max<std::int64_t>(bytesPerSecond, 1))
{
}

bool RateCap::Take(std::int64_t bytes, const std::atomic<bool>* cancel)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point wakeAt;
    {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        // Time the cap had no use for is not saved up beyond one burst: a run idle for a
        // minute must not then take a minute's bytes at full speed. The first bytes get no
        // burst at all, so that a short run does not start ahead of the cap.
        if (!started_)
            due_ = now;
        else if (due_ < now - Burst)
            due_ = now - Burst;
        started_ = true;
        due_ += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(bytesPerSecond_)));
        // These bytes are already here; the transfer waits until the run is back under the cap
        // before it reads more.
        wakeAt = due_ - Burst;
    }
    for (;;) {
        if (cancel != nullptr && cancel->load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= wakeAt)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(wakeAt - now, CancelCheck));
    }
}

std::shared_ptr<const RunSettings> CurrentRunSettings()
{
    const std::lock_guard lock(settingsMutex);
    return Settings();
}

RunSettingsScope::RunSettingsScope(RunSettings settings)
{
    auto next = std::make_shared<const RunSettings>(std::move(settings));
    const std::lock_guard lock(settingsMutex);
    earlier_ = std::exchange(Settings(), std::move(next));
}

RunSettingsScope::~RunSettingsScope()
{
    const std::lock_guard lock(settingsMutex);
    Settings() = std::move(earlier_);
}

} // namespace http
