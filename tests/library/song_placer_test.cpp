// SPDX-License-Identifier: MIT
// Placing finished songs from several threads at once, as a download run does.
#include "library/song_placer.h"

#include "library/disk_sync.h"
#include "library/sha256.h"
#include "tests/library/temp_folder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace library {
namespace {

using testing::HashOf;
using testing::ReadFile;
using testing::TempFolder;

/// Holds each part file's flush until every one of count threads is inside its own: it lets
/// them through only when their flushes overlap. A flush made under a lock that another
/// thread's flush waits for never gets through (the test then hangs until ctest's timeout).
class FlushesMeet {
public:
    explicit FlushesMeet(int count)
        : count_(count)
    {
        ObserveSyncs([this](SyncTarget target) {
            if (target != SyncTarget::PartFile)
                return;
            std::unique_lock lock(mutex_);
            if (++inside_ >= count_)
                met_.notify_all();
            met_.wait(lock, [this] { return inside_ >= count_; });
        });
    }
    ~FlushesMeet() { ObserveSyncs({}); }
    FlushesMeet(const FlushesMeet&) = delete;
    FlushesMeet& operator=(const FlushesMeet&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable met_;
    const int count_;
    int inside_ = 0;
};

// The flush of a song's bytes is the slow part of placing it; made under the index's lock, the
// run's songs would be flushed one after the other whatever the number of downloads in flight.
// With much else waiting to be written each part file is flushed on its own, so the flushes
// must overlap.
TEST(SongPlacerTest, ThePartFilesOfSongsPlacedAtOnceAreFlushedAtOnce)
{
    constexpr int Songs = 4;
    TempFolder folder;
    DownloadFolder download;
    ASSERT_TRUE(download.Open(folder.Path()));
    SongPlacer placer(download, [] { return std::optional<std::int64_t>(std::int64_t { 1 } << 30); });
    std::vector<SongToSave> songs(Songs);
    std::vector<std::string> names;
    std::vector<std::string> bodies;
    std::vector<PartFile> files(Songs);
    for (int i = 0; i < Songs; ++i) {
        songs[i].shareId = "sh-" + std::to_string(i);
        songs[i].uid = "uid-1";
        songs[i].title = "song " + std::to_string(i);
        songs[i].address = "https://audio.example.test/" + std::to_string(i) + ".m4a";
        names.push_back(placer.Plan(songs[i].shareId, songs[i].title).fileName);
        // Not an MP4: kept byte for byte, so the file is exactly what was written.
        bodies.push_back("plain song bytes " + std::to_string(i) + std::string(1000 * (i + 1), 'z'));
        ASSERT_TRUE(files[i].Open(download, names[i]));
        ASSERT_TRUE(files[i].Write(bodies[i].data(), bodies[i].size()));
    }
    std::vector<PlaceResult> results(Songs, PlaceResult::Failed);
    {
        FlushesMeet meet(Songs);
        std::vector<std::thread> threads;
        for (int i = 0; i < Songs; ++i) {
            threads.emplace_back([&, i] {
                results[i] = placer.Place(songs[i], names[i], files[i], HashOf(bodies[i]), nullptr);
            });
        }
        for (auto& thread : threads)
            thread.join();
    }
    const FolderIndex index = FolderIndex::Open(folder.Fd());
    for (int i = 0; i < Songs; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(results[i], PlaceResult::Placed);
        EXPECT_EQ(ReadFile(folder / names[i]), bodies[i]);
        const auto saved = index.FindByShareId(songs[i].shareId);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->fileName, names[i]);
        EXPECT_EQ(saved->sha256, HashOf(bodies[i]));
    }
}

struct HashCase {
    const char* name;
    std::function<std::string()> body;
    /// Whether the download hands the body's hash over (it does not for a body that starts
    /// as an MP4 file does).
    bool bodyHashGiven;
};

class PlacedHash : public ::testing::TestWithParam<HashCase> { };

// The index holds the hash of the file as it was named: taken after the tags, read back when
// the download took none, and the body's own when the file is kept as it came.
TEST_P(PlacedHash, IsTheHashOfTheFileAsNamed)
{
    const HashCase& hashCase = GetParam();
    TempFolder folder;
    DownloadFolder download;
    ASSERT_TRUE(download.Open(folder.Path()));
    SongPlacer placer(download);
    SongToSave song;
    song.shareId = "hash-1";
    song.uid = "uid-1";
    song.title = "hashed";
    song.address = "https://audio.example.test/hash-1.m4a";
    song.tags.title = "hashed";
    const std::string body = hashCase.body();
    const std::string name = placer.Plan(song.shareId, song.title).fileName;
    PartFile file;
    ASSERT_TRUE(file.Open(download, name));
    ASSERT_TRUE(file.Write(body.data(), body.size()));
    ASSERT_EQ(placer.Place(song, name, file, hashCase.bodyHashGiven ? HashOf(body) : std::string(), nullptr),
        PlaceResult::Placed);
    const std::string placed = ReadFile(folder / name);
    const auto saved = FolderIndex::Open(folder.Fd()).FindByShareId(song.shareId);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->sha256, HashOf(placed));
}

std::string SongFixture()
{
    return ReadFile(std::filesystem::path(AUDIO_TEST_DATA_DIR) / "silence_3s.m4a");
}

INSTANTIATE_TEST_SUITE_P(Bodies, PlacedHash,
    ::testing::Values(HashCase { "NoMp4WithItsHash", [] { return std::string("not an mp4 at all"); }, true },
        HashCase { "NoMp4WithoutAHash", [] { return std::string("not an mp4 at all"); }, false },
        HashCase { "TaggedMp4", SongFixture, false },
        HashCase { "Mp4StartThatIsNoMp4", [] { return SongFixture().substr(0, 100); }, false }),
    [](const ::testing::TestParamInfo<HashCase>& info) { return info.param.name; });

} // namespace
} // namespace library
