// SPDX-License-Identifier: MIT
#pragma once

// Long requests may run on the user-interface thread; at a few fixed points they let the
// interface handle the events that piled up, so the window keeps repainting. The core library
// knows no user interface: the program installs what "handle pending events" means, and until
// it does (and in tests) the hook does nothing.

#include <functional>

namespace http {

/// What handling the pending events means; an empty function means nothing.
using PendingEventsHandler = std::function<void()>;

/// Installs handler for the whole process, tied to the calling thread: only calls made on that
/// thread run it, since the interface's events may only be handled on the thread that owns them.
/// An empty handler removes the one installed.
void SetPendingEventsHandler(PendingEventsHandler handler);

/// Runs the installed handler when called on the thread that installed it; otherwise, or when
/// none is installed, does nothing. The handler may itself make requests that call this again.
void HandlePendingEvents();

} // namespace http
