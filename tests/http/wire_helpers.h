// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/test_server.h"

#include <string>
#include <string_view>
#include <vector>

namespace wire {

/// The header lines a client chose: everything but Host, Content-Length and Proxy-Connection,
/// which the transport adds by itself.
inline std::vector<std::string> ChosenLines(const test_support::RecordedRequest& request)
{
    std::vector<std::string> lines;
    for (const std::string& line : request.headerLines) {
        if (line.starts_with("Host: ") || line.starts_with("Content-Length: ")
            || line.starts_with("Proxy-Connection: "))
            continue;
        lines.push_back(line);
    }
    return lines;
}

/// Each "{url}" in the lines replaced by url.
inline std::vector<std::string> WithUrl(std::vector<std::string> lines, std::string_view url)
{
    for (std::string& line : lines) {
        for (auto at = line.find("{url}"); at != std::string::npos; at = line.find("{url}"))
            line.replace(at, 5, url);
    }
    return lines;
}

} // namespace wire
