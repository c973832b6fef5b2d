// SPDX-License-Identifier: MIT
#pragma once

#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "flows/handlers.h"
#include "flows/user_lookup.h"

#include <chrono>

#include <filesystem>

namespace flows {

/// The real work behind the action buttons against the service at host: the user lookup, the
/// song collection and the song download, into defaultFolder when the folder box is empty. The
/// collection reads the folder box (or takes defaultFolder) as it starts, and lists the songs
/// that folder holds as saved without asking for their play pages.
HandlerRoutines ServiceRoutines(
    AppState& state, ControlOps& controls, const text::Text& host, const std::filesystem::path& defaultFolder);

/// The lookup against host: FindUser on the worker, ShowFoundUser into state and controls once
/// it has ended. deadline limits each of its two requests; retries is how the homepage request
/// is tried again (it must outlive the routine).
LookupRoutine UserLookup(AppState& state, ControlOps& controls, text::Text host,
    std::chrono::milliseconds deadline = LookupRequestDeadline,
    const service::RetryPolicy& retries = service::StandardRetries());

} // namespace flows
