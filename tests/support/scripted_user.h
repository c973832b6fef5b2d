// SPDX-License-Identifier: MIT
#pragma once

// A user of the service as the recording test server plays it: the homepage answer, the play
// pages and song bytes that the tests script.
#include "service/homepage.h"
#include "tests/support/test_server.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scripted {

inline constexpr char HomepagePath[] = "/cgi/fcgi-bin/kg_ugc_get_homepage";

inline std::string ServerHost()
{
    return "127.0.0.1:" + std::to_string(test_support::TestServer::Instance().HttpsPort());
}

inline std::string HomepageTarget(const std::string& uid, int page)
{
    return std::string(HomepagePath) + "?type=get_uinfo&start=" + std::to_string(page) + "&num=10&share_uid=" + uid;
}

inline std::string Wrapped(const std::string& json)
{
    return std::string(service::AnswerPrefixBytes, 'p') + json + ")";
}

struct Song {
    std::string title;
    std::string shareId;
};

inline std::string HomepageJson(
    const std::string& avatar, int total, const std::vector<Song>& songs, const std::string& nickname = "Fault Singer")
{
    std::string list;
    for (const Song& song : songs)
        list += std::string(list.empty() ? "" : ",") + "{\"title\":\"" + song.title + "\",\"shareid\":\"" + song.shareId
            + "\"}";
    return "{\"data\":{\"head_img_url\":\"" + avatar + "\",\"nickname\":\"" + nickname
        + "\",\"ugc_total_count\":" + std::to_string(total) + ",\"ugclist\":[" + list + "]}}";
}

inline std::string PlayPage(const std::string& address)
{
    return "<html><script>var d={\"playurl\":\"" + address + "\"};</script></html>";
}

/// Bytes that differ from song to song, so that a file holding another song's bytes shows.
inline std::string SongBytes(const std::string& name, std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = static_cast<std::uint32_t>(std::hash<std::string> {}(name));
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace scripted
