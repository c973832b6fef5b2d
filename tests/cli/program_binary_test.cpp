// SPDX-License-Identifier: MIT
// The program file itself, started as a user starts it: what it prints and how it exits.
#include "cli/command_line.h"
#include "songsaver_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Started {
    int status = -1;
    std::string output;
};

// Runs the program with the arguments (shell words) and no display, output and errors together.
Started RunProgram(const std::string& arguments)
{
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= '" SONGSAVER_BINARY "' "
        + arguments + " 2>&1 </dev/null";
    Started started;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return started;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        started.output.append(buffer, got);
    const int status = ::pclose(pipe);
    started.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return started;
}

struct BinaryCase {
    const char* arguments;
    int status;
    const char* saying;
};

TEST(ProgramFile, AnswersWithoutADisplayAndExitsWithItsStatus)
{
    const BinaryCase cases[] = {
        // The version names the service host the program talks to, and a sample build says
        // that it is one.
        { "--version", cli::AllSaved, "songsaver " SONGSAVER_VERSION "\n服务：" EXPECTED_SERVICE_HOST
#if SONGSAVER_SAMPLE_BUILD
              "（本机示例服务，不是真实服务）"
#endif
              "\n" },
        { "--help", cli::AllSaved, "--uid UID" },
        { "-h", cli::AllSaved, "退出状态" },
        { "--bogus", cli::BadRequest, "songsaver --help" },
        { "--uid ''", cli::BadRequest, "请输入UID" },
        { "--uid u --jobs 99", cli::BadRequest, "--jobs" },
        // An address of another site is refused before any request, named in the message.
        { "'https://video.example.org/watch?v=1'", cli::BadRequest, "https://video.example.org/watch?v=1" },
        // -V is the version; -v is verbose, which alone has nothing to do.
        { "-V", cli::AllSaved, "songsaver " SONGSAVER_VERSION "\n" },
        { "-v", cli::BadRequest, "缺少 UID 或地址" },
        { "-q -v u", cli::BadRequest, "--verbose" },
        { "-a /nonexistent/batch.txt", cli::BadRequest, "/nonexistent/batch.txt" },
        // The window without a display: one line that says so and how to use the command line,
        // status 1, not Qt's abort.
        { "", 1, "songsaver: 没有可用的显示，无法打开窗口；在终端里请用 --uid 运行命令行模式（见 songsaver --help）\n" },
    };
    for (const BinaryCase& c : cases) {
        const Started started = RunProgram(c.arguments);
        EXPECT_EQ(started.status, c.status) << c.arguments << "\n" << started.output;
        EXPECT_NE(started.output.find(c.saying), std::string::npos) << c.arguments << "\n" << started.output;
        if (std::string(c.arguments).empty() || std::string(c.arguments) == "--version") {
            EXPECT_EQ(started.output, c.saying) << "nothing else";
        }
    }
}

} // namespace
