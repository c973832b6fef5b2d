#include "app/song_collection.h"

#include "regex/regex_matcher.h"
#include "service/play_page.h"
#include "service/song_title.h"
#include "text/code_page.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace app {
namespace {

enum class PageResult {
    /// The page's song list held songs.
    Listed,
    /// The page's song list is present and empty: the songs are over, whatever the total says.
    Empty,
    /// The page has no song list: the request failed or the answer is an error or not JSON.
    Failed,
    Cancelled,
};

/// What one collection run keeps between its pages.
struct CollectionRun {
    AppState& state;
    ControlOps& controls;
    std::string_view host;
    const std::atomic<bool>& cancel;
    service::AnswerFetchOptions options;
    text::Text uid;
    text::Text waiting;
    regex::RegexMatcher matcher {};
    /// Entries beyond MaxSongsPerPage, summed over the run's pages.
    std::int64_t ignoredSongs = 0;
};

text::Text PageDoneText(std::int32_t page)
{
    return text::Utf8StringToText("第") + std::to_string(page) + text::Utf8StringToText("页，解析完成");
}

// The song's stream address; empty when its play page cannot be had, also when the page does
// not fit in the memory left.
text::Text StreamAddress(CollectionRun& run, const text::Text& shareId)
{
    try {
        return service::ExtractStreamAddress(run.matcher, run.host, shareId, run.options);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

PageResult CollectPage(CollectionRun& run, std::int32_t page)
{
    try {
        run.state.homepageText = service::FetchHomepagePage(run.host, run.uid, page, run.options);
    } catch (const std::bad_alloc&) {
        // An answer too big for the memory left is a failed answer, as an unreadable one is.
        text::Text().swap(run.state.homepageText);
    }
    run.state.homepageDocument.Parse(run.state.homepageText);
    const json::JsonDocument songs
        = run.state.homepageDocument.GetPropertyDocument("data").GetPropertyDocument("ugclist");
    const bool listed = songs.GetValueType() == json::ValueTypeArray;
    const std::int32_t songCount = songs.GetMemberCount();
    const std::int32_t taken = std::min(songCount, MaxSongsPerPage);
    // A run stopped in this page listed its first entries already; the page is asked again
    // whole, and those entries are not listed twice.
    const std::int32_t first = page == run.state.resumePage ? std::min(run.state.resumeEntries, taken) : 0;
    run.ignoredSongs += songCount - taken;
    for (std::int32_t i = first; i < taken; ++i) {
        const json::JsonDocument song = songs.GetMemberDocument(i);
        const text::Text title = service::CleanTitle(song.GetPropertyText("title"));
        const text::Text shareId = song.GetPropertyText("shareid");
        const text::Text address = run.cancel.load() ? text::Text() : StreamAddress(run, shareId);
        const int row = run.cancel.load() ? -1 : run.controls.AppendSongRow();
        if (row < 0) {
            run.state.resumePage = page;
            run.state.resumeEntries = i;
            return PageResult::Cancelled;
        }
        run.controls.SetSongCell(row, SerialColumn, std::to_string(row + 1));
        run.controls.SetSongCell(row, TitleColumn, title);
        run.controls.SetSongCell(row, AddressColumn, address);
        run.controls.SetSongCell(row, StatusColumn, run.waiting);
    }
    if (run.cancel.load()) {
        // The page's end (its status, the walk's bookkeeping) is not done: the next run asks
        // for it again. What is listed of it stays counted, also when this run was stopped
        // before the page's answer came (it then read no entries at all).
        if (page != run.state.resumePage)
            run.state.resumeEntries = 0;
        run.state.resumePage = page;
        run.state.resumeEntries = std::max(run.state.resumeEntries, std::max(first, taken));
        return PageResult::Cancelled;
    }
    if (page == run.state.resumePage)
        run.state.resumePage = run.state.resumeEntries = 0;
    if (!listed)
        return PageResult::Failed;
    return songCount == 0 ? PageResult::Empty : PageResult::Listed;
}

} // namespace

text::Text CollectionEndText(std::int32_t lastPage, bool stopped, int unreadPages, std::int64_t ignoredSongs)
{
    text::Text ending = stopped
        ? text::Utf8StringToText("第") + std::to_string(lastPage) + text::Utf8StringToText("页，连续")
            + std::to_string(FailedPagesBeforeStop) + text::Utf8StringToText("页失败，解析停止")
        : PageDoneText(lastPage);
    std::vector<text::Text> notes;
    if (unreadPages > 0)
        notes.push_back(std::to_string(unreadPages) + text::Utf8StringToText("页失败"));
    if (ignoredSongs > 0)
        notes.push_back(text::Utf8StringToText("超出每页") + std::to_string(MaxSongsPerPage)
            + text::Utf8StringToText("首上限，") + std::to_string(ignoredSongs) + text::Utf8StringToText("首未收录"));
    if (notes.empty())
        return ending;
    ending += text::Utf8StringToText("（");
    for (std::size_t i = 0; i < notes.size(); ++i)
        ending += (i > 0 ? text::Utf8StringToText("，") : text::Text()) + notes[i];
    return ending + text::Utf8StringToText("）");
}

void CollectSongs(AppState& state, ControlOps& controls, std::string_view host, const std::atomic<bool>& cancel,
    const service::RetryPolicy& retries)
{
    service::RetryBudget budget;
    const service::RetryPolicy runRetries = service::WithBudget(retries, budget);
    CollectionRun run { .state = state,
        .controls = controls,
        .host = host,
        .cancel = cancel,
        .options = { .cancel = &cancel, .retries = &runRetries },
        .uid = controls.UidText(),
        .waiting = text::Utf8StringToText(WaitingStatusUtf8) };

    std::vector<std::int32_t>& failedPages = state.failedPages;
    int failedInARow = 0;
    std::int32_t lastPage = 0;
    bool stopped = false;
    while (state.pageCursor <= state.pageCount && !cancel.load()) {
        const std::int32_t page = state.pageCursor;
        const PageResult result = CollectPage(run, page);
        if (result == PageResult::Cancelled)
            return;
        lastPage = page;
        controls.SetStatusText(PageDoneText(page));
        ++state.pageCursor;
        if (result == PageResult::Empty)
            state.pageCursor = state.pageCount + 1;
        if (result != PageResult::Failed) {
            failedInARow = 0;
            continue;
        }
        failedPages.push_back(page);
        if (++failedInARow == FailedPagesBeforeStop) {
            // The failed run is left to a later collection; only the pages before it are asked
            // again now.
            state.pageCursor = page - FailedPagesBeforeStop + 1;
            failedPages.resize(failedPages.size() - FailedPagesBeforeStop);
            stopped = true;
            break;
        }
    }
    if (cancel.load())
        return;

    // Each page leaves the list once it has been asked again, so that a stop in between leaves
    // the rest to the next collection.
    int unreadPages = 0;
    std::vector<std::int32_t> stillUnread;
    // A run that finds the walk at its end only asks the pages still unread again; its status
    // then tells how the walk ends now.
    const bool onlyAskedAgain = lastPage == 0 && !failedPages.empty();
    while (!failedPages.empty()) {
        const std::int32_t page = failedPages.front();
        const PageResult result = CollectPage(run, page);
        if (result == PageResult::Cancelled) {
            failedPages.insert(failedPages.end(), stillUnread.begin(), stillUnread.end());
            return;
        }
        failedPages.erase(failedPages.begin());
        if (result == PageResult::Failed) {
            ++unreadPages;
            stillUnread.push_back(page);
        }
    }
    // Pages still unread are asked again by the next collection.
    failedPages = std::move(stillUnread);
    if (onlyAskedAgain)
        lastPage = std::min(state.pageCursor - 1, state.pageCount);
    if (lastPage > 0 && (onlyAskedAgain || stopped || unreadPages > 0 || run.ignoredSongs > 0))
        controls.SetStatusText(CollectionEndText(lastPage, stopped, unreadPages, run.ignoredSongs));
}

} // namespace app
