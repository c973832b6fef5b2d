// SPDX-License-Identifier: MIT
#include "flows/song_collection.h"

#include "flows/song_download_run.h"
#include "http/failure_reason.h"
#include "library/folder_index.h"

#include "regex/regex_matcher.h"
#include "service/play_page.h"
#include "service/request_pool.h"
#include "service/song_title.h"
#include "text/code_page.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace flows {
namespace {

// How long a page may keep the run without an answer before the status bar says it waits.
constexpr std::chrono::milliseconds SlowPageNotice { 1000 };

enum class PageResult {
    /// The page's song list held songs.
    Listed,
    /// The page's song list is present and empty: the songs are over, whatever the total says.
    Empty,
    /// The page has no song list: the request failed or the answer is an error or not JSON.
    Failed,
};

/// A song of a page that has been read: its row waits for its stream address.
struct PendingSong {
    /// The song's place among its page's entries.
    std::int32_t entry = 0;
    text::Text title;
    text::Text sentTitle;
    text::Text shareId;
    text::Text address;
    /// Why no address came (UTF-8), when none did.
    std::string failure;
    bool arrived = false;
    /// The download folder holds the song whole: address is the one its index recorded.
    bool saved = false;
};

/// A page from its request until its rows are all in the list.
struct PendingPage {
    std::int32_t page = 0;
    /// Asked for again after the walk (a page that failed in it).
    bool askedAgain = false;
    /// Its answer is in (read or not).
    bool answered = false;
    /// The answer, from its arrival until the pages before it have been read.
    std::optional<text::Text> answer;
    bool read = false;
    /// Asked for side by side with a page that turned out to end the walk: its answer is not
    /// read, as a walk of one request at a time would not have asked for it.
    bool dropped = false;
    PageResult result = PageResult::Failed;
    /// The page's entries that count (no more than MaxSongsPerPage); songs holds those of
    /// them this walk has not listed.
    std::int32_t taken = 0;
    std::vector<PendingSong> songs;
    std::size_t listed = 0;
};

/// What a request thread hands back: a page's answer, or one song's stream address.
struct Arrival {
    /// The page's number in the run's order of pages asked for.
    std::uint64_t pageSerial = 0;
    /// The song's index in its page; none: the answer is the page's own.
    std::optional<std::size_t> song;
    text::Text text;
    /// Why a song's play page gave no address (UTF-8); empty when it did.
    std::string failure;
};

/// Why a play page gave no stream address: the request's fault, or a page without one.
std::string PlayPageFailure(const service::AnswerEnd& end)
{
    if (!end.error.ok())
        return http::TransportReasonUtf8(end.error);
    if (end.status >= 400)
        return "HTTP " + std::to_string(end.status);
    return "播放页没有音频地址";
}

text::Text PageDoneText(std::int32_t page)
{
    return text::Utf8StringToText("第") + std::to_string(page) + text::Utf8StringToText("页，解析完成");
}

/// One collection run. Its requests are made by a pool of threads; this object lives on the
/// collection's own thread, which alone reads the answers into AppState and touches the list.
///
/// Pages are asked for in page order, no more than PagesAhead unfinished. With few requests in
/// flight, one page at a time, each once the one before has been read, so that the walk asks
/// for no page that a walk of one request at a time would not. With more, a page's answer
/// time would hold the whole run back (50 pages at 50 ms are 2.5 s, whatever the threads), so
/// while the last page read listed songs, several are asked side by side; their answers are
/// read strictly in page order all the same, so the walk's decisions (an empty page ends it,
/// FailedPagesBeforeStop failed pages in a row stop it) are those of the answers in page
/// order, and the pages asked beyond a page that ended the walk are dropped unread. A page's
/// play pages are asked for as soon as its answer is read. Rows go into the list strictly in
/// list order, each page's status text once its rows are in.
class CollectionRun {
public:
    CollectionRun(AppState& state, ControlOps& controls, std::string_view host, const std::atomic<bool>& cancel,
        const service::RetryPolicy& retries, int requestsInFlight, int timeoutSeconds,
        const std::filesystem::path& savedFolder)
        : state_(state)
        , controls_(controls)
        , host_(host)
        , cancel_(cancel)
        , uid_(controls.UidText())
        , waiting_(text::Utf8StringToText(WaitingStatusUtf8))
        , alreadySaved_(text::Utf8StringToText(AlreadySavedStatusUtf8))
        , saved_(library::FolderIndex::OpenExisting(savedFolder))
        , pageRetries_(service::WithBudget(retries, pageBudget_))
        , playRetries_(service::WithBudget(retries, playBudget_))
        , timeoutSeconds_(timeoutSeconds)
        , matchers_(static_cast<std::size_t>(std::max(requestsInFlight, 1)))
        , pagesAhead_(PagesAheadFor(requestsInFlight))
        , pagesSideBySide_(PagesSideBySideFor(requestsInFlight))
        , nextWalkPage_(state.pageCursor)
        , walkFailed_(state.failedPages)
        , pool_(requestsInFlight)
    {
        // The lookup's page 1 serves a walk that begins there, for the user looked up; a walk
        // that goes on from an earlier collection asks for its pages anew. Either way the kept
        // page is gone once this walk reads a page into AppState.
        pageOneKept_ = !uid_.empty() && state.pageOneUid == uid_ && state.pageCursor == 1 && state.resumePage == 0
            && state.failedPages.empty() && state.listedShareIds.empty();
        state.pageOneUid.clear();
    }

    void Run()
    {
        std::vector<Arrival> arrived;
        auto lastArrival = std::chrono::steady_clock::now();
        bool slowShown = false;
        for (;;) {
            AskForPages();
            if (pages_.empty())
                break;
            if (!arrivals_.WaitTakeFor(arrived, cancel_, SlowPageNotice / 4))
                return Stopped();
            if (arrived.empty()) {
                // A page that keeps the run waiting says so, so that a still status bar is not
                // all a user sees of a slow service.
                const PendingPage* waitedFor = FirstKeptPage();
                if (!slowShown && waitedFor != nullptr
                    && std::chrono::steady_clock::now() - lastArrival >= SlowPageNotice) {
                    controls_.SetStatusText(text::Utf8StringToText(
                        "正在解析第" + std::to_string(waitedFor->page) + "页…"));
                    slowShown = true;
                }
                continue;
            }
            lastArrival = std::chrono::steady_clock::now();
            slowShown = false;
            for (Arrival& arrival : arrived)
                Take(std::move(arrival));
            arrived.clear();
            // A busy service ends the walk as a stop does: the requests refused leave no row.
            if (ServiceBusy() || !ListWhatArrived())
                return Stopped();
        }
        if (cancel_.load())
            return Stopped();
        // Pages left unread and a stopped walk are told by the status and left to the next
        // collection; the songs the list lacks for good are those cut by the cap and those
        // whose play page gave no address. A total the service claims beyond what its pages
        // list is not counted: the pages are what it has.
        const std::int64_t withoutAddress = RowsWithoutAddress();
        state_.missingSongs = ignoredSongs_ + withoutAddress;
        // Pages still unread are asked again by the next collection.
        state_.failedPages = std::move(stillUnread_);
        // A run that found the walk at its end only asked the pages still unread again; its
        // status then tells how the walk ends now.
        const bool onlyAskedAgain = lastPage_ == 0 && nextAgain_ > 0;
        if (onlyAskedAgain)
            lastPage_ = std::min(state_.pageCursor - 1, state_.pageCount);
        if (lastPage_ > 0 && (onlyAskedAgain || stopped_ || unreadPages_ > 0 || ignoredSongs_ > 0 || withoutAddress > 0))
            controls_.SetStatusText(CollectionEndText(lastPage_, stopped_, unreadPages_, ignoredSongs_, withoutAddress));
    }

    bool ServiceBusy() const { return pageBudget_.Busy(); }

private:
    /// What a stopped run leaves for the next one: how far the first page not wholly listed
    /// got, and the failed pages not asked again yet. The pages after it are forgotten; the
    /// next run asks for them again.
    void Stopped()
    {
        const PendingPage* first = FirstKeptPage();
        const std::int32_t reached = first != nullptr ? first->page : std::max(lastPage_, state_.pageCursor - 1);
        controls_.SetStatusText(text::Utf8StringToText(std::string(ServiceBusy() ? "服务繁忙，" : "") + "解析已停止：第" + std::to_string(std::max(reached, 1)) + "页，已列出"
            + std::to_string(std::max(controls_.SongRowCount(), 0)) + "首"));
        if (first != nullptr) {
            const PendingPage& page = *first;
            if (page.read) {
                state_.resumePage = page.page;
                state_.resumeEntries = page.listed < page.songs.size() ? page.songs[page.listed].entry : page.taken;
            } else if (state_.resumePage != page.page) {
                // Stopped before the page's answer: none of its entries is listed.
                state_.resumePage = page.page;
                state_.resumeEntries = 0;
            }
        }
        state_.failedPages.insert(state_.failedPages.end(), stillUnread_.begin(), stillUnread_.end());
    }

    /// This user's rows whose play page gave no address ("解析失败").
    std::int64_t RowsWithoutAddress()
    {
        const int rows = std::max(controls_.SongRowCount(), 0);
        const text::Text failed = text::Utf8StringToText(CollectFailedStatusUtf8);
        // The list may hold other users' songs too: only this user's rows count.
        std::int64_t withoutAddress = 0;
        for (int row = 0; row < rows; ++row) {
            if (controls_.SongKeyOf(row).uid == uid_ && controls_.SongCell(row, StatusColumn).starts_with(failed))
                ++withoutAddress;
        }
        return withoutAddress;
    }

    PendingPage& PageOf(std::uint64_t serial) { return pages_[static_cast<std::size_t>(serial - firstSerial_)]; }

    /// The first page not wholly listed whose answer counts; none when only dropped pages are
    /// left (they all follow the page that ended the walk).
    const PendingPage* FirstKeptPage() const
    {
        for (const PendingPage& page : pages_) {
            if (!page.dropped)
                return &page;
        }
        return nullptr;
    }

    /// The next page the walk asks for: the pages from pageCursor to pageCount until the walk
    /// ends, then, once every page of the walk is wholly listed (which gives a passing fault
    /// the time the walk took), the pages that failed in it; none when there is none to ask
    /// for yet.
    std::optional<std::pair<std::int32_t, bool>> NextPage()
    {
        if (!walkEnded_ && nextWalkPage_ <= state_.pageCount)
            return std::pair(nextWalkPage_, false);
        walkEnded_ = true;
        const bool walkListed = pages_.empty() || pages_.back().askedAgain;
        if (walkListed && nextAgain_ < walkFailed_.size())
            return std::pair(walkFailed_[nextAgain_], true);
        return std::nullopt;
    }

    /// Pages whose answers may be awaited at once now: after a page that listed no songs the
    /// walk may be about to end, and it goes on one page at a time until a page lists songs.
    std::size_t PagesSideBySideNow() const { return lastPageListed_ ? pagesSideBySide_ : 1; }

    /// Pages asked for whose answers are not in.
    std::size_t PagesAwaited() const
    {
        return static_cast<std::size_t>(
            std::count_if(pages_.begin(), pages_.end(), [](const PendingPage& page) { return !page.answered; }));
    }

    void AskForPages()
    {
        std::vector<service::PoolJob> jobs;
        while (!cancel_.load() && pages_.size() < pagesAhead_ && PagesAwaited() < PagesSideBySideNow()) {
            const auto next = NextPage();
            if (!next)
                break;
            if (next->second)
                ++nextAgain_;
            else
                ++nextWalkPage_;
            PendingPage& asked = pages_.emplace_back();
            asked.page = next->first;
            asked.askedAgain = next->second;
            const std::uint64_t serial = firstSerial_ + pages_.size() - 1;
            const std::int32_t page = next->first;
            if (pageOneKept_ && page == 1 && !next->second) {
                pageOneKept_ = false;
                arrivals_.Push(
                    { .pageSerial = serial, .song = std::nullopt, .text = std::move(state_.homepageText), .failure = {} });
                continue;
            }
            auto turn = std::make_shared<service::RetryTurn>(pageBudget_.TakeTurn());
            jobs.push_back([this, serial, page, turn](int) {
                const service::RetryPolicy retries = service::WithTurn(pageRetries_, *turn);
                text::Text answer;
                try {
                    answer = service::FetchHomepagePage(host_, uid_, page,
                        service::AnswerFetchOptions {
                            .cancel = &cancel_, .retries = &retries, .timeoutSeconds = timeoutSeconds_ });
                } catch (const std::bad_alloc&) {
                    // An answer too big for the memory left is a failed answer, as an unreadable one is.
                    text::Text().swap(answer);
                }
                turn->End(service::RequestEnd::Unnoted);
                arrivals_.Push({ .pageSerial = serial, .song = std::nullopt, .text = std::move(answer), .failure = {} });
            });
        }
        // With one thread, a page goes after the songs of the page before, as a walk of one
        // request at a time asks; with more, before them, so that its songs are known before
        // the threads run out of work, the pages among themselves in page order.
        if (pool_.Workers() > 1) {
            for (auto job = jobs.rbegin(); job != jobs.rend(); ++job)
                pool_.PostFirst(std::move(*job));
        } else {
            for (service::PoolJob& job : jobs)
                pool_.Post(std::move(job));
        }
    }

    void Take(Arrival arrival)
    {
        PendingPage& page = PageOf(arrival.pageSerial);
        if (arrival.song) {
            PendingSong& song = page.songs[*arrival.song];
            song.address = std::move(arrival.text);
            song.failure = std::move(arrival.failure);
            song.arrived = true;
            return;
        }
        page.answered = true;
        if (!page.dropped)
            page.answer = std::move(arrival.text);
        ReadAnsweredPages();
    }

    /// Reads the answers that are in, in page order, up to the first page still awaited.
    void ReadAnsweredPages()
    {
        for (std::size_t i = 0; i < pages_.size(); ++i) {
            PendingPage& page = pages_[i];
            if (page.read || page.dropped)
                continue;
            if (!page.answer)
                return;
            text::Text answer = std::move(*page.answer);
            page.answer.reset();
            if (!ReadPage(firstSerial_ + i, page, std::move(answer)))
                continue;
            // The pages asked side by side with the one that ended the walk are not the
            // walk's: their answers, in or to come, are not read.
            for (std::size_t after = i + 1; after < pages_.size(); ++after) {
                pages_[after].dropped = true;
                pages_[after].answer.reset();
            }
            return;
        }
    }

    /// Reads a page's answer into AppState and asks for its songs' play pages. True when the
    /// page ends the walk.
    bool ReadPage(std::uint64_t serial, PendingPage& page, text::Text answer)
    {
        state_.homepageText = std::move(answer);
        state_.homepageDocument.Parse(state_.homepageText);
        const json::JsonDocument songs
            = state_.homepageDocument.GetPropertyDocument("data").GetPropertyDocument("ugclist");
        const bool listed = songs.GetValueType() == json::ValueTypeArray;
        const std::int32_t songCount = songs.GetMemberCount();
        const std::int32_t taken = std::min(songCount, MaxSongsPerPage);
        ignoredSongs_ += songCount - taken;
        page.read = true;
        page.result = !listed ? PageResult::Failed : songCount == 0 ? PageResult::Empty : PageResult::Listed;
        // A page is asked again whole (after a stop in it, or after it failed), and whatever
        // this walk listed of it is neither asked for nor listed twice: a song is known by its
        // share id, wherever it stands now (a song published or removed meanwhile moves the
        // entries). Only a song without one is known by its place, before where a stopped
        // run got to in its page.
        page.taken = std::max(taken, 0);
        const std::int32_t resumeAt
            = page.page == state_.resumePage ? std::clamp(state_.resumeEntries, 0, page.taken) : 0;
        page.songs.clear();
        for (std::int32_t i = 0; i < taken; ++i) {
            const json::JsonDocument song = songs.GetMemberDocument(i);
            text::Text shareId = song.GetPropertyText("shareid");
            const bool listedBefore = shareId.empty()
                ? i < resumeAt
                : state_.listedShareIds.count(shareId) != 0 || !claimed_.insert(shareId).second;
            if (listedBefore)
                continue;
            PendingSong& pending = page.songs.emplace_back();
            pending.entry = i;
            pending.sentTitle = song.GetPropertyText("title");
            pending.title = service::CleanTitle(pending.sentTitle);
            pending.shareId = std::move(shareId);
            if (std::optional<library::SavedSong> whole = saved_.FindWhole(pending.shareId)) {
                // Saved whole already: the download will not fetch it, so neither is its play
                // page asked for; the address it was fetched from stands in.
                pending.address = std::move(whole->address);
                pending.saved = pending.arrived = true;
                continue;
            }
            AskForAddress(serial, page.songs.size() - 1, pending.shareId);
        }
        if (page.askedAgain)
            return false;
        // The walk's course, decided on the answers in page order.
        lastPageListed_ = page.result == PageResult::Listed;
        if (page.result != PageResult::Failed) {
            walkFailedInARow_ = 0;
            walkEnded_ = walkEnded_ || page.result == PageResult::Empty;
            return page.result == PageResult::Empty;
        }
        walkFailed_.push_back(page.page);
        if (++walkFailedInARow_ < FailedPagesBeforeStop)
            return false;
        // The failed run of pages is left to a later collection, not asked again now.
        walkFailed_.resize(walkFailed_.size() - FailedPagesBeforeStop);
        walkEnded_ = true;
        return true;
    }

    void AskForAddress(std::uint64_t serial, std::size_t index, text::Text shareId)
    {
        auto turn = std::make_shared<service::RetryTurn>(playBudget_.TakeTurn());
        pool_.Post([this, serial, index, shareId = std::move(shareId), turn](int worker) {
            const service::RetryPolicy retries = service::WithTurn(playRetries_, *turn);
            text::Text address;
            service::AnswerEnd end;
            std::string failure;
            try {
                address = service::ExtractStreamAddress(matchers_[static_cast<std::size_t>(worker)], host_, shareId,
                    service::AnswerFetchOptions {
                        .cancel = &cancel_, .retries = &retries, .timeoutSeconds = timeoutSeconds_, .end = &end });
                if (address.empty())
                    failure = PlayPageFailure(end);
            } catch (const std::bad_alloc&) {
                // A play page that does not fit in the memory left gives no address.
                text::Text().swap(address);
                failure = "内存不足";
            }
            turn->End(service::RequestEnd::Unnoted);
            arrivals_.Push(
                { .pageSerial = serial, .song = index, .text = std::move(address), .failure = std::move(failure) });
        });
    }

    /// Appends the rows whose turn has come, in list order, and ends each page whose rows are
    /// all in. False when the run is cancelled or the list takes no more rows.
    bool ListWhatArrived()
    {
        while (!pages_.empty() && (pages_.front().read || pages_.front().dropped)) {
            PendingPage& page = pages_.front();
            if (page.dropped) {
                // Kept until its answer is in, so that the answer finds its page.
                if (!page.answered)
                    return true;
                pages_.pop_front();
                ++firstSerial_;
                continue;
            }
            for (; page.listed < page.songs.size() && page.songs[page.listed].arrived; ++page.listed) {
                if (cancel_.load())
                    return false;
                const PendingSong& song = page.songs[page.listed];
                const int row = controls_.AppendSongRow();
                if (row < 0)
                    return false;
                controls_.SetSongCell(row, SerialColumn, std::to_string(row + 1));
                controls_.SetSongCell(row, TitleColumn, song.title);
                controls_.SetSongCell(row, AddressColumn, song.address);
                if (song.saved) {
                    controls_.SetSongCell(row, StatusColumn, alreadySaved_);
                } else if (song.failure.empty()) {
                    controls_.SetSongCell(row, StatusColumn, waiting_);
                } else {
                    // Still a row, saying why it has no address; a download passes it by.
                    controls_.SetSongCellTip(row, StatusColumn,
                        text::Utf8StringToText(song.failure + "（" + text::TextToUtf8(service::PlayPageUrl(host_, song.shareId)) + "）"));
                    controls_.SetSongCell(
                        row, StatusColumn, text::Utf8StringToText(std::string(CollectFailedStatusUtf8) + "：" + song.failure));
                }
                controls_.SetSongKey(row, { .shareId = song.shareId, .uid = uid_, .sentTitle = song.sentTitle });
                if (!song.shareId.empty())
                    state_.listedShareIds.insert(song.shareId);
            }
            if (page.listed < page.songs.size() || cancel_.load())
                return !cancel_.load();
            EndPage(page);
            pages_.pop_front();
            ++firstSerial_;
        }
        return true;
    }

    /// The bookkeeping of a page whose rows are all in, as a walk of one request at a time
    /// does it after each page.
    void EndPage(const PendingPage& page)
    {
        if (page.page == state_.resumePage)
            state_.resumePage = state_.resumeEntries = 0;
        if (page.askedAgain) {
            // Each page leaves the list once it has been asked again, so that a stop in
            // between leaves the rest to the next collection.
            state_.failedPages.erase(state_.failedPages.begin());
            if (page.result == PageResult::Failed) {
                ++unreadPages_;
                stillUnread_.push_back(page.page);
            }
            return;
        }
        lastPage_ = page.page;
        controls_.SetStatusText(PageDoneText(page.page));
        ++state_.pageCursor;
        if (page.result == PageResult::Empty)
            state_.pageCursor = state_.pageCount + 1;
        if (page.result != PageResult::Failed) {
            failedInARow_ = 0;
            return;
        }
        state_.failedPages.push_back(page.page);
        if (++failedInARow_ == FailedPagesBeforeStop) {
            // The failed run is left to a later collection; only the pages before it are asked
            // again now.
            state_.pageCursor = page.page - FailedPagesBeforeStop + 1;
            state_.failedPages.resize(state_.failedPages.size() - FailedPagesBeforeStop);
            stopped_ = true;
        }
    }

    AppState& state_;
    ControlOps& controls_;
    std::string_view host_;
    const std::atomic<bool>& cancel_;
    text::Text uid_;
    text::Text waiting_;
    text::Text alreadySaved_;
    /// The download folder's index; not open when there is none to ask.
    library::FolderIndex saved_;
    // A budget per kind of request, each shared by the run's threads, so that an answered
    // homepage page does not give the play pages of a failing service all their tries again.
    // The two share pauses and whether the service turned the run away.
    service::RetryBudget pageBudget_;
    service::RetryBudget playBudget_ { pageBudget_ };
    service::RetryPolicy pageRetries_;
    service::RetryPolicy playRetries_;
    int timeoutSeconds_;
    // One matcher per request thread: a matcher keeps its last match and is not shared.
    std::vector<regex::RegexMatcher> matchers_;
    service::ResultQueue<Arrival> arrivals_;

    std::size_t pagesAhead_;
    std::size_t pagesSideBySide_;
    std::deque<PendingPage> pages_;
    std::uint64_t firstSerial_ = 0;
    /// Whether the last page of the walk read listed songs.
    bool lastPageListed_ = false;
    /// Whether AppState holds the lookup's page 1 for this walk's first page.
    bool pageOneKept_ = false;
    /// Share ids of the songs this run has read into a page and not listed yet: a song that
    /// a page lists twice, or that moves to the next page while the walk goes on, gets one row.
    std::set<text::Text> claimed_;
    // The walk as the answers are read.
    std::int32_t nextWalkPage_;
    bool walkEnded_ = false;
    int walkFailedInARow_ = 0;
    std::vector<std::int32_t> walkFailed_;
    std::size_t nextAgain_ = 0;
    // The walk as the rows are listed.
    int failedInARow_ = 0;
    std::int32_t lastPage_ = 0;
    bool stopped_ = false;
    int unreadPages_ = 0;
    /// Pages asked for again that failed again, oldest first.
    std::vector<std::int32_t> stillUnread_;
    std::int64_t ignoredSongs_ = 0;

    // Last: its destructor drops the requests not begun and waits for the running ones, which
    // use everything above.
    service::RequestPool pool_;
};

} // namespace

text::Text CollectionEndText(
    std::int32_t lastPage, bool stopped, int unreadPages, std::int64_t ignoredSongs, std::int64_t songsWithoutAddress)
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
    if (songsWithoutAddress > 0)
        notes.push_back(std::to_string(songsWithoutAddress) + text::Utf8StringToText("首解析失败"));
    if (notes.empty())
        return ending;
    ending += text::Utf8StringToText("（");
    for (std::size_t i = 0; i < notes.size(); ++i)
        ending += (i > 0 ? text::Utf8StringToText("，") : text::Text()) + notes[i];
    return ending + text::Utf8StringToText("）");
}

std::size_t PagesAheadFor(int requestsInFlight)
{
    // A page is listed only once its slowest play page is in, so the pages read and not yet
    // listed must hold about twice the songs the threads can run at once: one page for every
    // RequestsPerPageAhead requests in flight, besides the one being asked for.
    constexpr int RequestsPerPageAhead = service::SongsPerPage / 2;
    const int songPages = (std::max(requestsInFlight, 1) + RequestsPerPageAhead - 1) / RequestsPerPageAhead;
    return static_cast<std::size_t>(std::max(songPages + 1, 2));
}

std::size_t PagesSideBySideFor(int requestsInFlight)
{
    // The pages ahead but one, so that at least one page read keeps its songs' requests going
    // while the others are awaited.
    return std::max<std::size_t>(PagesAheadFor(requestsInFlight) - 1, 1);
}

CollectionEnd CollectSongs(AppState& state, ControlOps& controls, std::string_view host,
    const std::atomic<bool>& cancel, const service::RetryPolicy& retries, int requestsInFlight, int timeoutSeconds,
    const std::filesystem::path& savedFolder)
{
    CollectionRun run(state, controls, host, cancel, retries, requestsInFlight, timeoutSeconds, savedFolder);
    run.Run();
    return { .serviceBusy = run.ServiceBusy() };
}

} // namespace flows
