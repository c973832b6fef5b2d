#pragma once

#include "app/app_state.h"
#include "app/control_ops.h"
#include "service/retry.h"

#include <atomic>
#include <string_view>

namespace app {

/// Status text of a song that waits for its download.
inline constexpr char WaitingStatusUtf8[] = "等待下载";

/// The collection worker: walks the homepage pages from pageCursor to pageCount of the user
/// looked up last, fetches each song's play page and appends one row per song (serial number,
/// cleaned title, stream address, "等待下载"), then sets the status bar to "第N页，解析完成".
///
/// The UID is read once, at the start, so that editing the UID box during a run cannot mix
/// another user's songs in. A page that parses and lists no songs ends the walk (a lying total
/// cannot make it walk millions of empty pages); one that does not parse gives no rows and the
/// walk goes on. Returns soon after cancel turns true. Leaves pageCursor at pageCount + 1 when
/// the walk is over. Homepage and play-page requests that fail for a passing reason are tried
/// again as retries says.
void CollectSongs(AppState& state, ControlOps& controls, std::string_view host, const std::atomic<bool>& cancel,
    const service::RetryPolicy& retries = service::StandardRetries());

} // namespace app
