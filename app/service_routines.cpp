/*
 * Binds lookup, collection and download into handler routines for one host and default folder.
 */
#include "app/service_routines.h"

#include "app/song_collection.h"
#include "app/song_download_run.h"
#include "app/user_lookup.h"

namespace app {

HandlerRoutines ServiceRoutines(
    AppState& state, ControlOps& controls, const text::Text& host, const std::filesystem::path& defaultFolder)
{
    HandlerRoutines routines;
    // State and controls are captured by reference and must outlive the routines; host and folder
    // are copied into each lambda.
    routines.lookUpUser = [&state, &controls, host] { LookUpUser(state, controls, host); };
    routines.collectSongs = [&state, &controls, host](const std::atomic<bool>& cancel) {
        CollectSongs(state, controls, host, cancel);
    };
    routines.downloadSongs = [&controls, folder = defaultFolder](const std::atomic<bool>& cancel) {
        DownloadSongs(controls, folder, cancel);
    };
    return routines;
}

} // namespace app
