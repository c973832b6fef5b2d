// SPDX-License-Identifier: MIT
// The folder a command-line run saves into is settled before any request: a relative folder,
// "." and "~/x" are folders of their own, a missing one is made with its parents, and one the
// songs cannot go into ends the run at once with one line naming it and the system's reason.
#include "cli/command_line.h"

#include "tests/support/sample_service.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

test_support::SampleService& Service()
{
    static test_support::SampleService service(SAMPLE_SERVICE);
    return service;
}

std::size_t SongFileCount(const fs::path& folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        count += entry.is_regular_file() && entry.path().extension() == ".m4a" ? 1 : 0;
    return count;
}

std::string Read(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text.push_back(static_cast<char>(c));
    return text;
}

class FolderArgument : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        base_ = fs::temp_directory_path() / ("cli-folder-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(base_);
        fs::create_directories(base_ / "work");
        fs::create_directories(base_ / "home");
        workingBefore_ = fs::current_path();
        fs::current_path(base_ / "work");
        const char* home = std::getenv("HOME");
        homeBefore_ = home ? home : "";
        ::setenv("HOME", (base_ / "home").c_str(), 1);
    }
    void TearDown() override
    {
        fs::current_path(workingBefore_);
        ::setenv("HOME", homeBefore_.c_str(), 1);
        std::error_code ignored;
        fs::permissions(base_ / "readonly", fs::perms::owner_all, ignored);
        fs::remove_all(base_);
    }

    int Run(const std::string& host, const fs::path& folder, std::FILE* out, std::FILE* err)
    {
        cli::RunOptions options;
        options.targets = { "demo10" };
        options.folder = folder;
        cli::RunSetting setting;
        setting.host = host;
        setting.defaultFolder = base_ / "default";
        setting.out = out;
        setting.err = err;
        std::atomic<bool> cancel { false };
        return cli::RunCommandLine(options, setting, cancel);
    }

    fs::path base_;
    fs::path workingBefore_;
    std::string homeBefore_;
};

TEST_F(FolderArgument, ARelativeDotOrHomeFolderIsAFolderOfItsOwn)
{
    struct Case {
        const char* typed;
        fs::path expected;
    };
    const Case cases[] = {
        { "songs", base_ / "work" / "songs" },
        { ".", base_ / "work" },
        { "~/x", base_ / "home" / "x" },
        { "deep/er/songs/", base_ / "work" / "deep" / "er" / "songs" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(Run(Service().Host(), c.typed, out, err), cli::AllSaved);
        EXPECT_EQ(SongFileCount(c.expected), 10u);
        EXPECT_NE(Read(out).find("保存在：" + c.expected.string() + "\n"), std::string::npos) << Read(out);
        EXPECT_EQ(Read(err), "");
        std::fclose(out);
        std::fclose(err);
    }
}

/// Runs check in a child that has given up the capabilities that let root write anywhere, so a
/// folder without write permission is one even when the tests run as root. The child's exit
/// status, or -1.
int InChildWithoutOverride(const std::function<int()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(120);
        for (int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
            data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(120);
        ::_exit(check());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A folder the songs cannot go into: the run ends before its first request with one line that
// names the folder and why, and its own status.
TEST_F(FolderArgument, AFolderThatCannotTakeSongsEndsTheRunBeforeAnyRequest)
{
    std::ofstream(base_ / "a file") << "not a folder";
    fs::create_directories(base_ / "readonly");
    fs::permissions(base_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* what;
        fs::path folder;
        const char* reason;
    };
    const Case cases[] = {
        { "a file", base_ / "a file", "Not a directory" },
        { "under a file", base_ / "a file" / "songs", "Not a directory" },
        { "read-only", base_ / "readonly", "Permission denied" },
        { "under a read-only folder", base_ / "readonly" / "songs", "Permission denied" },
    };
    auto& server = test_support::TestServer::Instance();
    const std::string host = "127.0.0.1:" + std::to_string(server.HttpsPort());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.Clear();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = InChildWithoutOverride([&] {
            const int ran = Run(host, c.folder, out, err);
            std::fflush(out);
            std::fflush(err);
            return ran;
        });
        EXPECT_EQ(status, cli::FolderUnusable);
        EXPECT_EQ(Read(err), "songsaver: 无法使用文件夹 " + c.folder.string() + "：" + c.reason + "\n");
        EXPECT_EQ(Read(out), "");
        EXPECT_TRUE(server.Requests().empty());
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
