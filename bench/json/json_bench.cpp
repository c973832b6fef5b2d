// SPDX-License-Identifier: MIT
// Memory and time of the JSON document on hostile homepage answers.
//
//   bench_json peak <megabytes>   parse plus the song collection's two sub-documents of an answer
//                                 {"data":{"ugclist":[0,0,...]}} of that size; prints the peak
//                                 growth of the resident set over the answer's own size
//   bench_json delete <members>   deletes every member of an object of that many members, one
//                                 DeleteProperty each; prints the seconds it takes

#include "bench/bench_timing.h"
#include "json/json_document.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

/// A field of /proc/self/status in kilobytes (VmRSS, VmHWM); 0 when it cannot be read.
long StatusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return 0;
}

/// Starts the peak resident set (VmHWM) afresh from the current one, so that building the
/// answer does not count.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

int Peak(long megabytes)
{
    const std::string head = R"({"data":{"ugclist":[0)";
    const std::string tail = "]}}";
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
    std::string answer;
    answer.reserve(size);
    answer += head;
    while (answer.size() + 2 + tail.size() <= size)
        answer += ",0";
    answer += tail;

    json::JsonDocument homepage;
    if (!ResetPeak()) {
        std::fprintf(stderr, "bench_json: cannot reset the peak resident set\n");
        return 1;
    }
    const long before = StatusKilobytes("VmRSS");
    // The song collection's reads of one page answer.
    const bool parsed = homepage.Parse(answer);
    const json::JsonDocument songs = homepage.GetPropertyDocument("data").GetPropertyDocument("ugclist");
    const std::int32_t count = songs.GetMemberCount();
    for (std::int32_t i = 0; i < count && i < 10; ++i)
        static_cast<void>(songs.GetMemberDocument(i).GetPropertyText("title"));
    const long peak = StatusKilobytes("VmHWM");
    if (!parsed || count < 1000) {
        std::fprintf(stderr, "bench_json: the answer did not read back (%d songs)\n", count);
        return 1;
    }
    std::printf("%.3f\n", static_cast<double>(peak - before) * 1024.0 / static_cast<double>(answer.size()));
    return 0;
}

int Delete(long members)
{
    std::string text = "{";
    for (long i = 0; i < members; ++i)
        text += (i == 0 ? "" : ",") + ("\"m" + std::to_string(i) + "\":" + std::to_string(i));
    text += "}";
    json::JsonDocument document;
    if (!document.Parse(text))
        return 1;
    const double seconds = bench::Seconds([&] {
        for (long i = 0; i < members; ++i)
            document.DeleteProperty("m" + std::to_string(i));
    });
    if (document.ToText() != "{}") {
        std::fprintf(stderr, "bench_json: members are left after deleting them all\n");
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "peak")
        return Peak(std::strtol(argv[2], nullptr, 10));
    if (argc == 3 && std::string(argv[1]) == "delete")
        return Delete(std::strtol(argv[2], nullptr, 10));
    std::fprintf(stderr, "usage: bench_json peak <megabytes> | delete <members>\n");
    return 2;
}
