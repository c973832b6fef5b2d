// SPDX-License-Identifier: MIT
#pragma once

namespace flows {

/// Lets the user-interface thread handle the events that are waiting (repaints, input), as a
/// long piece of work on that thread does at fixed points. Does nothing on any other thread
/// or when no QCoreApplication exists, so code below the user interface may call it anywhere.
void ProcessPendingEvents();

} // namespace flows
