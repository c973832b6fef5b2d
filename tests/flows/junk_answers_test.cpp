// SPDX-License-Identifier: MIT
// Answers that are not the song, through a song's download and its placing as a run does them:
// each fails with its reason, leaves the folder's earlier file byte for byte and is never
// recorded in the folder's index; a song, and bytes that are merely no MP4, are saved and
// recorded. Every answer comes from the real loopback server over HTTPS.
#include "library/download_folder.h"
#include "library/folder_index.h"
#include "library/part_file.h"
#include "library/song_download.h"
#include "library/song_placer.h"
#include "tests/support/song_folder.h"
#include "tests/support/test_server.h"
#include "text/code_page.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using library::DownloadFailure;
using test_support::Reply;
using test_support::TestServer;

// Title goes through Utf8StringToText into both the plan and the song, and SongFile is the plain
// name a fresh folder is expected to give it, which is Title plus ".m4a".
constexpr char Title[] = "Junk Song";
constexpr char SongFile[] = "Junk Song.m4a";
// The index is searched by this share id after the run; a failed answer must leave no row under
// it.
constexpr char ShareId[] = "junk0001";
// When a case has an earlier file, these bytes are written to SongFile before the download and
// must still be there unchanged afterwards, whatever the answer was.
constexpr char EarlierBytes[] = "an earlier file of this name, the user's";

std::string ReadBytes(const fs::path& path)
{
    // The file is read in binary mode, so the bytes compare exactly with what the server sent or
    // the folder holds.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

const std::string& Song()
{
    // This is a function-local static: the fixture is read once, on first use, and every answer
    // that serves the song shares it.
    static const std::string song = ReadBytes(std::string(AUDIO_TEST_DATA_DIR) + "/silence_3s.m4a");
    return song;
}

/// bytes as gzip, as a server that compresses its answers sends them.
std::string Gzip(const std::string& bytes)
{
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of a zlib
    // one, and memory level 8 is zlib's default.
    constexpr int GzipWindowBits = 15 + 16;
    constexpr int MemoryLevel = 8;
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindowBits, MemoryLevel, Z_DEFAULT_STRATEGY);
    // deflateBound is the most that one pass can produce, plus 32 bytes of room, so a single
    // Z_FINISH call can end the stream; the resize to total_out then trims the rest.
    std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
    // zlib's next_in is not const, so the const is cast away; deflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The body starts with text that opens no MP4 box and is padded with 2000 filler bytes; served as
// audio/mp4, it must be saved exactly as sent, untagged.
const std::string NotMp4Audio = "NOT AN MP4 FILE: but audio of some other kind, kept as it came.\n" + std::string(2000, '\x5a');

// Each answer is one way the server replies: script sets up the server for the target and returns
// the address to fetch, while failure and reason are what DownloadSong must report.
struct Answer {
    const char* name;
    /// Scripts the server and gives the song's address.
    std::function<std::string(TestServer& server, const std::string& target)> script;
    // A failure of None with an empty reason marks an answer that must be saved and recorded.
    DownloadFailure failure;
    const char* reason;
    /// For a saved song: the bytes its file holds as they came (empty: an MP4, which is tagged).
    std::string savedAsItCame;
};

struct JunkCase {
    Answer answer;
    // This flag tells whether SongFile already held EarlierBytes before the run, so the planner
    // finds the name taken.
    bool earlierFile;
};

// GoogleTest uses this to print the parameter in failure messages, for example
// "Html200/EarlierFile".
void PrintTo(const JunkCase& c, std::ostream* os)
{
    *os << c.answer.name << (c.earlierFile ? "/EarlierFile" : "/FreshFolder");
}

// There are seven answers: five fail, each with its own DownloadFailure and reason, and two are
// saved (NotMp4Audio and GoodMp4).
const Answer Answers[] = {
    { "Html200",
        [](TestServer& s, const std::string& t) {
            // The reply has an HTML body under text/html, and the expected reason names that
            // content type.
            s.Script(t, { .headerLines = { "Content-Type: text/html; charset=utf-8" },
                .body = "<html><head><title>404</title></head><body>歌曲不存在</body></html>\n" });
            return s.HttpsUrl(t);
        },
        DownloadFailure::NotAudio, "不是音频（text/html）", "" },
    { "Json200",
        [](TestServer& s, const std::string& t) {
            s.Script(t, { .headerLines = { "Content-Type: application/json" }, .body = R"({"code":-1,"msg":"song offline"})" });
            return s.HttpsUrl(t);
        },
        DownloadFailure::NotAudio, "不是音频（application/json）", "" },
    { "CutMp4",
        [](TestServer& s, const std::string& t) {
            // Content-Length and body both stop short of the song: the transfer itself is whole.
            s.Script(t, { .headerLines = { "Content-Type: audio/mp4" }, .body = Song().substr(0, Song().size() / 2) });
            // Half of the song's bytes are sent, so Incomplete must be found from the content,
            // since the length sent matches the length declared.
            return s.HttpsUrl(t);
        },
        DownloadFailure::Incomplete, "文件不完整", "" },
    { "GzipEncoded",
        [](TestServer& s, const std::string& t) {
            // The body is the gzipped song; it must fail as Compressed rather than be decoded and
            // saved.
            s.Script(t, { .headerLines = { "Content-Type: audio/mp4", "Content-Encoding: gzip" }, .body = Gzip(Song()) });
            return s.HttpsUrl(t);
        },
        DownloadFailure::Compressed, "内容被压缩（gzip）", "" },
    { "HttpsRedirectedToHttp",
        [](TestServer& s, const std::string& t) {
            // The https address with ".moved" answers 302 to the plain http address of t, and t is
            // scripted with the whole song, so only refusing the redirect makes this case fail.
            s.Script(t + ".moved", { .status = 302, .reason = "Found", .headerLines = { "Location: " + s.HttpUrl(t) } });
            s.Script(t, { .headerLines = { "Content-Type: audio/mp4" }, .body = Song() });
            // The download starts at the ".moved" address; t itself is checked later to have had
            // no request at all.
            return s.HttpsUrl(t + ".moved");
        },
        DownloadFailure::Downgrade, "重定向到不加密的 http 被拒绝", "" },
    { "NotMp4Audio",
        [](TestServer& s, const std::string& t) {
            // The content type claims audio/mp4, but the body is not an MP4.
            s.Script(t, { .headerLines = { "Content-Type: audio/mp4" }, .body = NotMp4Audio });
            return s.HttpsUrl(t);
        },
        DownloadFailure::None, "", NotMp4Audio },
    { "GoodMp4",
        [](TestServer& s, const std::string& t) {
            // GoodMp4 leaves savedAsItCame empty because an MP4 is tagged when placed, so its
            // bytes are not compared.
            s.Script(t, { .headerLines = { "Content-Type: audio/mp4" }, .body = Song() });
            return s.HttpsUrl(t);
        },
        DownloadFailure::None, "", "" },
};

std::vector<JunkCase> AllCases()
{
    std::vector<JunkCase> cases;
    // This builds 14 cases: every answer in table order for a fresh folder, then every answer
    // again with an earlier file.
    for (const bool earlier : { false, true }) {
        for (const Answer& answer : Answers)
            cases.push_back({ answer, earlier });
    }
    return cases;
}

class JunkAnswers : public testing::TestWithParam<JunkCase> {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterised test's name contains '/', so it is turned into '-' to make one path
        // component; together with the pid, each case and each process gets its own folder.
        std::replace(name.begin(), name.end(), '/', '-');
        folder_ = fs::temp_directory_path() / ("junk-" + std::to_string(::getpid()) + "-" + name);
        // Clearing first removes anything left by an earlier process that had the same pid.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The server is one shared instance, so each case gets its own target, which keeps its
        // scripts and recorded requests apart from the others'.
        target_ = "/junk/" + name + ".m4a";
    }
    void TearDown() override { fs::remove_all(folder_); }

    /// The song files in the folder, name to bytes (the index's own files left out).
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            // The index's own files are left out, so the counts below are of song files only.
            if (!test_support::IsIndexFile(name))
                files[name] = ReadBytes(entry.path());
        }
        return files;
    }

    fs::path folder_;
    std::string target_;
};

// The song is downloaded and placed as a run does it: its name planned first, the placer as the
// download's finish.
TEST_P(JunkAnswers, FailureKeepsTheFolderAndTheIndexAsTheyWere)
{
    const JunkCase& c = GetParam();
    TestServer& server = TestServer::Instance();
    if (c.earlierFile)
        std::ofstream(folder_ / SongFile, std::ios::binary) << EarlierBytes;
    const std::string address = c.answer.script(server, target_);

    library::SongDownloadResult result;
    std::string fileName;
    {
        // The folder and placer live only in this block, so the checks below list the folder and
        // reopen the index after both are gone.
        library::DownloadFolder folder;
        ASSERT_TRUE(folder.Open(folder_));
        library::SongPlacer placer(folder);
        // The name is planned before the download; with an earlier file it must differ from
        // SongFile, and nothing is saved yet under ShareId.
        const library::SongPlan plan = placer.Plan(ShareId, text::Utf8StringToText(Title));
        ASSERT_FALSE(plan.alreadySaved);
        fileName = plan.fileName;
        library::SongToSave song { .shareId = ShareId, .uid = "junkuser", .title = text::Utf8StringToText(Title), .address = address, .tags = {} };
        library::SongDownloadRequest request;
        request.url = address;
        request.openFolder = &folder;
        request.fileName = fileName;
        // The download finishes through the placer and reports success only when Place returns
        // Placed.
        request.finish = [&](library::PartFile& file, const std::string& sha256) {
            const library::PlaceResult placed = placer.Place(song, fileName, file, sha256, nullptr);
            return placed == library::PlaceResult::Placed;
        };
        result = library::DownloadSong(request);
    }

    EXPECT_EQ(result.failure, c.answer.failure) << result.reason << " / " << result.detail;
    EXPECT_EQ(result.reason, c.answer.reason);
    // No case may end as plain http, including the redirect that was refused.
    EXPECT_FALSE(result.plainHttp);
    if (c.answer.failure == DownloadFailure::Downgrade) {
        // t shares its target with the plain http address, so any request recorded for it means
        // the downgrade was followed.
        EXPECT_TRUE(server.RequestsFor(target_).empty()) << "the plain http address was asked";
    }

    const std::map<std::string, std::string> files = Files();
    if (c.earlierFile) {
        ASSERT_TRUE(files.contains(SongFile));
        EXPECT_EQ(files.at(SongFile), EarlierBytes) << "the earlier file was changed";
    }
    library::DownloadFolder reopened;
    ASSERT_TRUE(reopened.Open(folder_));
    // The index is opened from a fresh DownloadFolder, so it reads what was written to disk rather
    // than the run's own state.
    const library::FolderIndex index = library::FolderIndex::Open(reopened.Descriptor(), folder_);
    const std::optional<library::SavedSong> row = index.FindByShareId(ShareId);

    if (c.answer.failure != DownloadFailure::None) {
        // On failure, only the earlier file may remain; the message names the last leftover file
        // in name order.
        EXPECT_EQ(files.size(), c.earlierFile ? 1u : 0u) << "a file was left: " << (files.empty() ? "" : files.rbegin()->first);
        // The streamed message is evaluated only when the expectation fails, that is, when row
        // holds a value.
        EXPECT_FALSE(row) << "a failed song was recorded as " << row->fileName;
        EXPECT_TRUE(index.Songs().empty());
        return;
    }
    EXPECT_TRUE(result.reason.empty());
    // A fresh folder gives the song its plain name; an earlier file keeps it, and the song is numbered.
    EXPECT_EQ(fileName == SongFile, !c.earlierFile) << fileName;
    // With an earlier file there are two files: the untouched SongFile and the song under its
    // numbered name.
    ASSERT_EQ(files.size(), c.earlierFile ? 2u : 1u);
    ASSERT_TRUE(files.contains(fileName));
    if (!c.answer.savedAsItCame.empty()) {
        EXPECT_TRUE(files.at(fileName) == c.answer.savedAsItCame) << "not saved as it came";
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fileName, fileName);
    // The recorded size must equal the file's size on disk, which for a tagged MP4 is its size
    // after tagging.
    EXPECT_EQ(row->size, files.at(fileName).size());
}

INSTANTIATE_TEST_SUITE_P(Service, JunkAnswers, testing::ValuesIn(AllCases()),
    [](const testing::TestParamInfo<JunkCase>& info) {
        // Parameter names may hold only letters, digits and '_', giving names such as
        // "GzipEncoded_EarlierFile".
        return std::string(info.param.answer.name) + (info.param.earlierFile ? "_EarlierFile" : "_FreshFolder");
    });

} // namespace
