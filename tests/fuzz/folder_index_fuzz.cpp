// SPDX-License-Identifier: MIT
// The folder index over an index file with any bytes: it must come up usable (the file set aside
// and rebuilt when it is not a sound index of ours), hand back only rows that pass every check,
// and still record a song afterwards (after setting itself aside, if writing finds damage).

#include "library/folder_index.h"
#include "library/sha256.h"
#include "tests/fuzz/fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz {
namespace {

/// One folder for the whole run, emptied before each input and removed at exit.
class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "folder-index-fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
        fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Require(fd_ >= 0, "a temporary folder can be made");
    }
    ~Folder()
    {
        ::close(fd_);
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int Fd() const { return fd_; }

    void Empty() const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path_, error))
            std::filesystem::remove_all(entry.path(), error);
    }

    void WriteIndex(std::string_view bytes) const
    {
        std::ofstream file(path_ / library::IndexFileName, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

} // namespace
} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace fuzz;
    using library::FolderIndex;
    static const Folder folder;
    folder.Empty();
    folder.WriteIndex(AsText(data, size));

    FolderIndex index = FolderIndex::Open(folder.Fd());
    Require(index.IsOpen(), "a folder that can be written always gets a usable index");
    for (const library::SavedSong& song : index.Songs()) {
        Require(library::IsBelievable(song), "every row handed back passes the checks");
        // Opening reads the header and the layout only, so a lookup index that lost rows (damage
        // SQLite does not report in use) may miss a listed song: it is then fetched again and
        // saved under a free name, never over a file. What the lookup does find is that song.
        const auto byShareId = index.FindByShareId(song.shareId);
        Require(!byShareId || byShareId->shareId == song.shareId, "a song found by its share id is that song");
        Require(!byShareId || library::IsBelievable(*byShareId), "a found row passes the checks");
        const auto byName = index.FindByFileName(song.fileName);
        Require(!byName || byName->fileName == song.fileName, "a row found by name has that name");
    }

    const std::string bytes = "fuzz song";
    library::Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    const library::SavedSong song { "sh-fuzz", "uid-fuzz", "fuzz.m4a", bytes.size(), hash.HexDigest(), 1 };
    const library::RecordResult recorded = index.RecordWhile(song, [] { return true; });
    if (recorded != library::RecordResult::Recorded) {
        // Damage that opening does not look for (it reads the header and the layout) shows when
        // a row is written: the song is still placed, the index set aside, and the next open
        // starts one that records.
        Require(recorded == library::RecordResult::PlacedOnly && !index.IsOpen(),
            "an opened index records a song, or sets itself aside when writing finds it damaged");
        index = FolderIndex::Open(folder.Fd());
        Require(index.IsOpen(), "a folder whose index was set aside gets a usable one again");
        Require(index.RecordWhile(song, [] { return true; }) == library::RecordResult::Recorded,
            "a new index records a song");
    }
    Require(index.FindByShareId("sh-fuzz") == song, "a recorded song is found again");
    return 0;
}
