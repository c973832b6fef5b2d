#include "app/song_collection.h"

#include "regex/regex_matcher.h"
#include "service/homepage.h"
#include "service/play_page.h"
#include "service/song_title.h"
#include "text/code_page.h"

#include <string>

namespace app {
namespace {

text::Text PageDoneText(std::int32_t page)
{
    return text::Utf8StringToText("第") + std::to_string(page) + text::Utf8StringToText("页，解析完成");
}

} // namespace

void CollectSongs(AppState& state, ControlOps& controls, std::string_view host, const std::atomic<bool>& cancel,
    const service::RetryPolicy& retries)
{
    const service::AnswerFetchOptions options { .cancel = &cancel, .retries = &retries };
    const text::Text uid = controls.UidText();
    const text::Text waiting = text::Utf8StringToText(WaitingStatusUtf8);
    regex::RegexMatcher matcher;
    while (state.pageCursor <= state.pageCount && !cancel.load()) {
        state.homepageText = service::FetchHomepagePage(host, uid, state.pageCursor, options);
        const bool parsed = state.homepageDocument.Parse(state.homepageText);
        const json::JsonDocument songs = state.homepageDocument.GetPropertyDocument("data").GetPropertyDocument("ugclist");
        const std::int32_t songCount = songs.GetMemberCount();
        for (std::int32_t i = 0; i < songCount && !cancel.load(); ++i) {
            const json::JsonDocument song = songs.GetMemberDocument(i);
            const text::Text title = service::CleanTitle(song.GetPropertyText("title"));
            const text::Text shareId = song.GetPropertyText("shareid");
            const text::Text address = service::ExtractStreamAddress(matcher, host, shareId, options);
            if (cancel.load())
                return;
            const int row = controls.AppendSongRow();
            if (row < 0)
                return;
            controls.SetSongCell(row, SerialColumn, std::to_string(row + 1));
            controls.SetSongCell(row, TitleColumn, title);
            controls.SetSongCell(row, AddressColumn, address);
            controls.SetSongCell(row, StatusColumn, waiting);
        }
        if (cancel.load())
            return;
        controls.SetStatusText(PageDoneText(state.pageCursor));
        const bool emptyPage = parsed && songCount == 0;
        ++state.pageCursor;
        if (emptyPage)
            state.pageCursor = state.pageCount + 1;
    }
}

} // namespace app
