// SPDX-License-Identifier: MIT
#include "http/pending_events.h"

#include <mutex>
#include <thread>
#include <utility>

namespace http {
namespace {

struct InstalledHandler {
    std::mutex lock;
    PendingEventsHandler handler;
    std::thread::id owner;
};

InstalledHandler& Installed()
{
    static InstalledHandler installed;
    return installed;
}

} // namespace

void SetPendingEventsHandler(PendingEventsHandler handler)
{
    InstalledHandler& installed = Installed();
    const std::lock_guard guard(installed.lock);
    installed.owner = handler ? std::this_thread::get_id() : std::thread::id();
    installed.handler = std::move(handler);
}

void HandlePendingEvents()
{
    PendingEventsHandler handler;
    {
        InstalledHandler& installed = Installed();
        const std::lock_guard guard(installed.lock);
        if (!installed.handler || installed.owner != std::this_thread::get_id())
            return;
        handler = installed.handler;
    }
    // Run outside the lock: the handler may run event handlers that make requests of their own,
    // or install another handler.
    handler();
}

} // namespace http
