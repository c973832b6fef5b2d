// SPDX-License-Identifier: MIT
#pragma once

#include "flows/app_state.h"
#include "flows/control_ops.h"
#include "service/homepage.h"
#include "service/request_pool.h"
#include "service/retry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace flows {

/// The most entries one homepage page adds to the list: ten times the page size the request
/// asks for. Generous, so that a service that pages differently loses nothing, while a hostile
/// page listing tens of thousands of songs cannot order as many play-page requests.
inline constexpr std::int32_t MaxSongsPerPage = 10 * service::SongsPerPage;

/// Pages in a row that may fail after their retries before the walk stops: a total that lies
/// (2,147,483,647 songs) with pages that fail would otherwise keep the walk asking for pages
/// for days, while one or two bad pages among good ones are a passing fault worth going past.
inline constexpr int FailedPagesBeforeStop = 3;

/// How a collection ended, beyond what the list, the status bar and AppState show.
struct CollectionEnd {
    /// The service kept answering "too many requests", and the walk stopped early.
    bool serviceBusy = false;
};

/// The collection worker: walks the homepage pages from pageCursor to pageCount of the user
/// looked up last, fetches each song's play page and appends one row per song (serial number,
/// cleaned title, stream address, "等待下载"), setting the status bar to "第N页，解析完成"
/// after each page.
///
/// The UID is read once, at the start, so that editing the UID box during a run cannot mix
/// another user's songs in. A page whose song list is present and empty ends the walk (a lying
/// total cannot make it walk millions of empty pages). A page without a song list (a failed
/// request, an error answer, text that does not parse) gives no rows and the walk goes on; it
/// is asked once more after the last page, its rows then appended at the end. After
/// FailedPagesBeforeStop failed pages in a row the walk stops, leaving pageCursor at the first
/// of them, so that a later collection asks for them again; otherwise pageCursor ends at
/// pageCount + 1. A page adds at most MaxSongsPerPage rows. When pages stayed unread, songs
/// were left out or the walk stopped, the last status text says so (see CollectionEndText).
///
/// Up to requestsInFlight requests are in flight at once: a page's play pages are asked for as
/// soon as its answer is read, and the next page meanwhile, with more pages' songs on hand the
/// more requests may be in flight (PagesAheadFor). Whatever their timing, the rows, their
/// order and the status texts are those of a walk of one request at a time, and so are the
/// requests made at up to 5 in flight (with requestsInFlight 1, their order too). With more,
/// up to PagesSideBySideFor pages are asked for at once while the pages read list songs, so a
/// walk that a page ends (an empty page, failed pages in a row) may have asked for up to that
/// many less one pages past its end, never past pageCount; their answers are not read.
///
/// A walk that starts at page 1 of the user whose page 1 the lookup kept (AppState::pageOneUid)
/// reads that page from AppState instead of asking for it again.
///
/// savedFolder is the download folder whose index tells which songs are saved already (empty:
/// none). A song recorded there whose file is still whole (FolderIndex::FindWhole) gets its row
/// at once, with the address the index recorded and the status "已下载", and its play page is
/// not asked for; the download passes such a song by as saved. The folder is only looked at: a
/// missing one is not made, one without an index gets none, and when the index cannot be
/// opened every song is asked for as without one.
///
/// Returns soon after cancel turns true, every request in flight ended; AppState then keeps
/// the page the list had got to and how many of its entries are listed, and the failed pages
/// not asked again yet, so that the next collection goes on without listing a song twice.
/// Whatever the stops and failed pages, a song (by its share id) gets one row per walk: a page
/// asked again lists only the songs the walk has not listed (AppState::listedShareIds), even
/// when a song published or removed meanwhile moved the entries.
/// Homepage and
/// play-page requests that fail for a passing reason are tried again as retries says, within
/// a RetryBudget of the run for each of the two kinds. timeoutSeconds is each request's time to
/// connect and longest wait without a byte (below 1: the client's default).
///
/// A service that turns the run away (service::BusyAnswersBeforeGivingUp 429 answers in a row)
/// ends it early, as a cancel does: no further request, no further row, AppState keeping where
/// the walk got to; the result says so.
CollectionEnd CollectSongs(AppState& state, ControlOps& controls, std::string_view host,
    const std::atomic<bool>& cancel, const service::RetryPolicy& retries = service::StandardRetries(),
    int requestsInFlight = service::RequestsInFlight, int timeoutSeconds = 0,
    const std::filesystem::path& savedFolder = {});

/// Homepage pages a walk with requestsInFlight requests in flight keeps asked for and not yet
/// wholly listed, at most: the page being asked for and enough read pages that their songs
/// keep every request thread busy (one page's songs cannot: its rows wait for its slowest
/// play page), one for every five requests in flight and never fewer than two (2 for 1 to 5
/// in flight, 3 for 8, 5 for 16). No more, so that a walk that is stopped has asked for
/// little it will not list.
std::size_t PagesAheadFor(int requestsInFlight);

/// Homepage pages a walk with requestsInFlight requests in flight awaits answers for at once,
/// at most: one for up to 5 in flight, so that such a walk asks for no page a walk of one
/// request at a time would not; above that the pages ahead but one (2 for 8, 4 for 16), as one
/// page at a time would hold the run to a page's answer time per page.
std::size_t PagesSideBySideFor(int requestsInFlight);

/// The status text a walk ends with, after lastPage was the last page it asked for:
/// "第N页，解析完成", or "第N页，连续M页失败，解析停止" when the walk stopped after M failed
/// pages in a row; followed by "（K页失败）" when K pages could not be read and by
/// "（超出每页100首上限，L首未收录）" when L entries were left out, both in one pair of
/// brackets separated by "，" when both apply (UTF-8).
/// A last note "M首解析失败" tells the rows listed without an address.
text::Text CollectionEndText(std::int32_t lastPage, bool stopped, int unreadPages, std::int64_t ignoredSongs,
    std::int64_t songsWithoutAddress = 0);

} // namespace flows
