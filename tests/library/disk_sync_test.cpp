// SPDX-License-Identifier: MIT
// Songs made durable together: one file system flush for the songs that end close together,
// each file's own flush while the system has much else to write.
#include "library/disk_sync.h"

#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace library {
namespace {

using testing::TempFolder;

struct MeminfoCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> bytes;
};

class UnwrittenBytes : public ::testing::TestWithParam<MeminfoCase> { };

TEST_P(UnwrittenBytes, AreDirtyAndWritebackOrNothing)
{
    EXPECT_EQ(UnwrittenBytesOf(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Meminfo, UnwrittenBytes,
    ::testing::Values(
        MeminfoCase { "AsTheKernelWritesIt",
            "MemTotal:       24576000 kB\nDirty:              1200 kB\nWriteback:            34 kB\n"
            "WritebackTmp:         0 kB\n",
            (1200 + 34) * 1024 },
        MeminfoCase { "FirstLine", "Dirty: 5 kB\nWriteback: 0 kB\n", 5 * 1024 },
        MeminfoCase { "ANameEndingLikeAField", "NotDirty: 999 kB\nWritebackTmp: 7 kB\nDirty: 1 kB\nWriteback: 2 kB\n",
            3 * 1024 },
        MeminfoCase { "NoDirty", "MemTotal: 100 kB\nWriteback: 2 kB\n", std::nullopt },
        MeminfoCase { "NoWriteback", "Dirty: 1 kB\n", std::nullopt },
        MeminfoCase { "NotANumber", "Dirty: lots kB\nWriteback: 2 kB\n", std::nullopt },
        MeminfoCase { "Negative", "Dirty: -4 kB\nWriteback: 2 kB\n", std::nullopt },
        MeminfoCase { "NoUnit", "Dirty: 4\nWriteback: 2 kB\n", std::nullopt },
        MeminfoCase { "TooLargeToAdd", "Dirty: 9223372036854775807 kB\nWriteback: 2 kB\n", std::nullopt },
        MeminfoCase { "Empty", "", std::nullopt }),
    [](const ::testing::TestParamInfo<MeminfoCase>& info) { return info.param.name; });

/// Counts the flushes of each kind while it lives; the first file system flush waits until
/// release() says so.
class CountedSyncs {
public:
    explicit CountedSyncs(std::function<bool()> release)
        : release_(std::move(release))
    {
        ObserveSyncs([this](SyncTarget target) {
            std::unique_lock lock(mutex_);
            if (target == SyncTarget::PartFile)
                ++partFiles;
            if (target != SyncTarget::FileSystem)
                return;
            if (++fileSystems == 1) {
                changed_.notify_all();
                changed_.wait(lock, [this] { return release_(); });
            }
        });
    }
    ~CountedSyncs() { ObserveSyncs({}); }
    CountedSyncs(const CountedSyncs&) = delete;
    CountedSyncs& operator=(const CountedSyncs&) = delete;

    /// Waits until the first file system flush is under way.
    void WaitForFirstFlush()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return fileSystems > 0; });
    }
    /// Lets a waiting flush look at release() again.
    void Poke()
    {
        // Taken and let go first: a flush between looking at release() and waiting hears it.
        { const std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    int partFiles = 0;
    int fileSystems = 0;

private:
    std::function<bool()> release_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

struct GroupCase {
    const char* name;
    std::optional<std::int64_t> unwritten;
    int fileSystemFlushes;
    int partFileFlushes;
};

class GroupFlushTest : public ::testing::TestWithParam<GroupCase> { };

// The first song's flush is held on its way while three more ask: they cannot count on a
// flush that may have begun before their last write, and share the next one. With much
// unwritten, or nothing known of it, each file is flushed on its own.
TEST_P(GroupFlushTest, SongsThatAskWhileAFlushIsOnItsWayShareTheNext)
{
    constexpr int Songs = 4;
    const GroupCase& group = GetParam();
    TempFolder folder;
    std::vector<int> files;
    for (int i = 0; i < Songs; ++i) {
        const std::string path = (folder / ("song" + std::to_string(i))).string();
        files.push_back(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(files.back(), 0);
        ASSERT_EQ(::write(files.back(), "bytes", 5), 5);
    }
    std::atomic<int> asked { 0 };
    GroupFlush flush([&] {
        ++asked;
        return group.unwritten;
    });
    std::vector<int> results(Songs, -1);
    {
        CountedSyncs syncs([&] { return asked.load() == Songs; });
        std::vector<std::thread> threads;
        threads.emplace_back([&] { results[0] = flush.Flush(files[0]); });
        if (group.fileSystemFlushes > 0)
            syncs.WaitForFirstFlush();
        for (int i = 1; i < Songs; ++i) {
            threads.emplace_back([&, i] {
                results[i] = flush.Flush(files[i]);
                syncs.Poke();
            });
        }
        // The last one to ask may be the one that waits; the held flush looks again.
        while (asked.load() < Songs)
            std::this_thread::yield();
        syncs.Poke();
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(syncs.fileSystems, group.fileSystemFlushes);
        EXPECT_EQ(syncs.partFiles, group.partFileFlushes);
    }
    for (int i = 0; i < Songs; ++i) {
        EXPECT_EQ(results[i], 0) << "song " << i;
        ::close(files[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Unwritten, GroupFlushTest,
    ::testing::Values(GroupCase { "Little", 1 << 20, 2, 0 },
        GroupCase { "Much", std::int64_t { 1 } << 30, 0, 4 }, GroupCase { "Unknown", std::nullopt, 0, 4 }),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

} // namespace
} // namespace library
