// SPDX-License-Identifier: MIT
#include "flows/service_routines.h"

#include "flows/song_collection.h"
#include "flows/song_download_run.h"
#include "flows/user_lookup.h"

#include <memory>

namespace flows {

LookupRoutine UserLookup(AppState& state, ControlOps& controls, text::Text host, std::chrono::milliseconds deadline,
    const service::RetryPolicy& retries)
{
    return [&state, &controls, host = std::move(host), deadline, &retries](
               const text::Text& uid, const std::atomic<bool>& cancel) {
        // FoundUser holds a document, which cannot be copied: the function that shows it keeps
        // it through a shared owner.
        auto found = std::make_shared<FoundUser>(FindUser(host, uid, cancel, deadline, retries));
        return std::function<void()>([&state, &controls, found] { ShowFoundUser(state, controls, std::move(*found)); });
    };
}

HandlerRoutines ServiceRoutines(
    AppState& state, ControlOps& controls, const text::Text& host, const std::filesystem::path& defaultFolder)
{
    HandlerRoutines routines;
    routines.lookUpUser = UserLookup(state, controls, host);
    // The collection asks the folder a download would save into now which songs it holds.
    routines.collectSongs = [&state, &controls, host, folder = defaultFolder](const std::atomic<bool>& cancel) {
        CollectSongs(state, controls, host, cancel, service::StandardRetries(), service::RequestsInFlight, 0,
            DownloadFolderOf(controls, folder));
    };
    routines.downloadSongs = [&state, &controls, folder = defaultFolder, host](const std::atomic<bool>& cancel) {
        DownloadSongs(controls, folder, cancel, service::StandardRetries(), service::RequestsInFlight,
            { .owners = &state.owners, .host = host });
    };
    return routines;
}

} // namespace flows
