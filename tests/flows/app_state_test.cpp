#include "flows/app_state.h"
#include "flows/service_host.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

class DefaultFolder : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("songsaver-app-state-" + std::to_string(::getpid()));
        fs::create_directories(root / "run");
        fs::create_directories(root / "downloads");
        std::ofstream(root / "a-file") << "x";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(DefaultFolder, IsBesideTheProgramWhenThatFolderCanBeWritten)
{
    EXPECT_EQ(flows::DefaultFolderNameFor(root / "run", root / "downloads"), root / "run" / "K歌歌曲");
}

TEST_F(DefaultFolder, FallsBackToTheDownloadFolderWhenTheRunFolderIsNoFolderToWrite)
{
    for (const fs::path& runDir : { root / "missing", root / "a-file", fs::path() }) {
        SCOPED_TRACE(runDir);
        EXPECT_EQ(flows::DefaultFolderNameFor(runDir, root / "downloads"), root / "downloads" / "K歌歌曲");
    }
}

TEST_F(DefaultFolder, OfThisProgramIsInItsRunFolderAndIsNotCreated)
{
    const fs::path runDir = QCoreApplication::applicationDirPath().toStdString();
    EXPECT_EQ(flows::DefaultFolderName(), runDir / "K歌歌曲");
    EXPECT_FALSE(fs::exists(root / "run" / "K歌歌曲"));
}

TEST(AppState, StartsEmptyAndReleaseFreesTheHomepageText)
{
    flows::AppState state;
    EXPECT_EQ(state.songTotal, 0);
    EXPECT_EQ(state.pageCursor, 0);
    EXPECT_EQ(state.pageCount, 0);
    EXPECT_TRUE(state.homepageText.empty());
    state.homepageText.assign(4096, 'x');
    flows::ReleaseAppState(state);
    EXPECT_TRUE(state.homepageText.empty());
    EXPECT_LT(state.homepageText.capacity(), 4096u);
    flows::ReleaseAppState(state);
    EXPECT_TRUE(state.homepageText.empty());
}

TEST(ServiceHost, IsTheConfiguredHost)
{
    EXPECT_EQ(flows::ServiceHost(), EXPECTED_SERVICE_HOST);
}

} // namespace
