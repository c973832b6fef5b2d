// SPDX-License-Identifier: MIT
#include "flows/app_state.h"
#include "flows/service_host.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree under the temp folder, with a writable run folder, a music folder, a
// home holding .local/bin, a plain file and a link into .local/bin; TearDown removes it all.
class DefaultFolder : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("songsaver-app-state-" + std::to_string(::getpid()));
        fs::create_directories(root / "run");
        fs::create_directories(root / "music");
        fs::create_directories(root / "home" / ".local" / "bin");
        std::ofstream(root / "a-file") << "x";
        // A link whose own name lies nowhere special, to a folder under an install prefix.
        fs::create_directory_symlink(root / "home" / ".local" / "bin", root / "link-to-local-bin");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

TEST_F(DefaultFolder, IsBesideTheProgramWhenThatFolderCanBeWrittenAndIsNoInstallFolder)
{
    // The arguments are the run folder, the music folder and the home; a writable run folder
    // outside any install prefix gets the folder beside it.
    EXPECT_EQ(flows::DefaultFolderNameFor(root / "run", root / "music", root / "home"), root / "run" / "K歌歌曲");
}

TEST_F(DefaultFolder, IsInTheMusicFolderForAnInstalledProgramOrAFolderItCannotWrite)
{
    // Every run folder here falls back to the music folder, including an empty path.
    for (const fs::path& runDir : {
             // No folder to write into.
             root / "missing", root / "a-file", fs::path(),
             // Under the user's own install prefix, writable or not, and through a link.
             root / "home" / ".local" / "bin", root / "link-to-local-bin",
             // The system's prefixes.
             fs::path("/usr/bin"), fs::path("/usr/local/bin"), fs::path("/opt/songsaver/bin") }) {
        // Names the run folder that failed, since all of them share one test.
        SCOPED_TRACE(runDir);
        EXPECT_EQ(flows::DefaultFolderNameFor(runDir, root / "music", root / "home"), root / "music" / "K歌歌曲");
    }
}

// The cases show the prefixes are /usr, /opt and the given home's .local, matched from the root by
// whole components after normalizing; so /usrdata, /optional and /srv/usr are not under them.
TEST(InstallPrefix, ComparesWholePathComponents)
{
    const fs::path home = "/home/someone";
    const struct {
        const char* folder;
        bool under;
    } cases[] = {
        { "/usr", true },
        { "/usr/bin", true },
        { "/usr/local/bin", true },
        { "/usr/../usr/bin", true },
        { "/opt/x/bin", true },
        { "/home/someone/.local/bin", true },
        { "/usrdata/bin", false },
        { "/optional", false },
        { "/home/someone/.localfolder", false },
        { "/home/someone/src/songsaver/build", false },
        { "/home/other/.local/bin", false },
        { "/srv/usr/bin", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(flows::IsUnderInstallPrefix(c.folder, home), c.under) << c.folder;
    // With an empty home, "/.local/bin" must not match as though the root were the home.
    EXPECT_FALSE(flows::IsUnderInstallPrefix("/.local/bin", fs::path())) << "no home, no home prefix";
}

TEST_F(DefaultFolder, OfThisProgramIsInItsRunFolderAndIsNotCreated)
{
    // The run folder of this test program itself.
    const fs::path runDir = QCoreApplication::applicationDirPath().toStdString();
    EXPECT_EQ(flows::DefaultFolderName(), runDir / "K歌歌曲");
    EXPECT_FALSE(fs::exists(root / "run" / "K歌歌曲"));
}

// ReleaseAppState must give back the homepage text's storage, so its capacity drops below the 4096
// bytes assigned, and a second call on a released state must leave it empty.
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
    // ServiceHost must give exactly the host that the macro EXPECTED_SERVICE_HOST names.
    EXPECT_EQ(flows::ServiceHost(), EXPECTED_SERVICE_HOST);
}

} // namespace
