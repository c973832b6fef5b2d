// SPDX-License-Identifier: MIT
#include "library/song_placer.h"

#include "library/sha256.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library {
namespace {

// A tagged file is read back for its hash in steps of this size.
constexpr std::size_t HashReadBytes = 1 << 20;

// Names a finished song tries when files keep appearing under them: each try is a fresh name,
// so only a folder filled in a race with this run reaches the end.
constexpr int PlaceTries = 100;

/// What the comment of a song fetched over plain http says besides its play page: anyone on
/// the path could have replaced those bytes.
constexpr char PlainHttpNote[] = "（音频经不加密的 http 取得）";

/// Reads a whole open file from its start into a SHA-256 digest; empty when reading fails.
std::string Sha256OfFile(int fd)
{
    Sha256 hash;
    // Not zeroed first: clearing a megabyte for a song of a few kilobytes cost more than its hash.
    const auto buffer = std::make_unique_for_overwrite<char[]>(HashReadBytes);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.get(), HashReadBytes, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            return hash.HexDigest();
        hash.Update(buffer.get(), static_cast<std::size_t>(got));
        offset += got;
    }
}

bool IsPlainHttp(const std::string& address)
{
    return address.size() >= 7 && std::equal(address.begin(), address.begin() + 7, "http://",
        [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

SongPlacer::SongPlacer(const DownloadFolder& folder, std::function<std::optional<std::int64_t>()> unwrittenBytes)
    : folder_(folder)
    // A name that cannot be looked at (a folder that could not be opened or read) counts as
    // free: the commit still never puts a song over an existing file.
    , namer_([&folder](const std::string& name) {
        struct stat status { };
        return ::fstatat(folder.Descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    })
    , flush_(std::move(unwrittenBytes))
{
    // A folder without an index gets one with its first saved song, so a run that saves
    // nothing (a wrong folder, a service that is down) leaves none behind.
    struct stat status { };
    if (folder.IsOpen()
        && (::fstatat(folder.Descriptor(), IndexFileName, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
        OpenIndex();
}

void SongPlacer::OpenIndex()
{
    index_ = FolderIndex::Open(folder_.Descriptor(), folder_.Path());
    opened_ = true;
}

SongPlan SongPlacer::Plan(const std::string& shareId, const text::Text& title)
{
    const std::lock_guard lock(mutex_);
    SongPlan plan;
    const std::optional<SavedSong> saved = shareId.empty() ? std::nullopt : index_.FindByShareId(shareId);
    if (saved && StillSaved(folder_.Descriptor(), *saved)) {
        namer_.Reserve(saved->fileName);
        plan.alreadySaved = true;
        return plan;
    }
    plan.fileName = namer_.NameFor(title);
    return plan;
}

std::string SongPlacer::NextNameFor(const text::Text& title, NameCharacters characters)
{
    const std::lock_guard lock(mutex_);
    return namer_.NameFor(title, characters);
}

std::string SongPlacer::IndexProblem() const
{
    const std::lock_guard lock(mutex_);
    return opened_ ? index_.Problem() : std::string();
}

bool SongPlacer::Adopt(const SongToSave& song, const std::string& fileName, PartFile& file, const std::string& sha256)
{
    const std::string plain = SongFileNamer::PlainNameFor(song.title);
    if (plain == fileName)
        return false;
    struct stat ours { };
    struct stat there { };
    if (::fstat(file.Descriptor(), &ours) != 0
        || ::fstatat(folder_.Descriptor(), plain.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode)
        || there.st_size != ours.st_size)
        return false;
    // Another song's recorded file is that song's, whatever its bytes.
    if (const auto owner = index_.FindByFileName(plain); owner && owner->shareId != song.shareId)
        return false;
    const int fd = ::openat(folder_.Descriptor(), plain.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string theirs = Sha256OfFile(fd);
    struct stat opened { };
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == there.st_ino && theirs == sha256;
    ::close(fd);
    if (!same)
        return false;
    const SavedSong saved { .shareId = song.shareId,
        .uid = song.uid,
        .fileName = plain,
        .size = static_cast<std::uint64_t>(there.st_size),
        .sha256 = sha256,
        .savedAt = NowSeconds(),
        .modifiedNs = ModifiedNs(there),
        .inode = static_cast<std::uint64_t>(there.st_ino),
        .address = song.address,
        .plainHttp = IsPlainHttp(song.address) };
    const RecordResult recorded = index_.RecordWhile(saved, [] { return true; });
    return recorded == RecordResult::Recorded || recorded == RecordResult::SavedElsewhere;
}

PlaceResult SongPlacer::Place(const SongToSave& song, const std::string& fileName, PartFile& file,
    const std::string& bodySha256, const std::atomic<bool>* cancel)
{
    SongTags tags = song.tags;
    if (IsPlainHttp(song.address))
        tags.comment += PlainHttpNote;
    // A file that is no MP4 is kept exactly as it came; one whose tags could not be written may
    // be half changed, and is dropped.
    const TagOutcome tagged = WriteSongTags(file.Descriptor(), tags, cancel);
    if (tagged == TagOutcome::Cancelled)
        return PlaceResult::Cancelled;
    if (cancel != nullptr && cancel->load())
        return PlaceResult::Cancelled;
    if (tagged == TagOutcome::WriteFailed)
        return PlaceResult::Failed;
    const std::string sha256
        = tagged == TagOutcome::Tagged || bodySha256.empty() ? Sha256OfFile(file.Descriptor()) : bodySha256;
    if (sha256.empty())
        return PlaceResult::Failed;
    {
        const std::lock_guard lock(mutex_);
        if (!opened_ && folder_.IsOpen())
            OpenIndex();
    }
    // Announced before the flush: the commit of a song finished a moment earlier waits for this
    // one rather than the two each taking a commit.
    const FolderIndex::SongAhead ahead = index_.AnnounceSong();
    if (Adopt(song, fileName, file, sha256)) {
        file.Discard();
        return PlaceResult::AlreadySaved;
    }
    // The part file reaches the disk here, before the index's commit, so that the flushes of
    // the run's songs overlap; the commit makes only the renames durable, for several songs at
    // once.
    if (!file.Flush(&flush_)) {
        file.Discard();
        return PlaceResult::Failed;
    }
    // What the file is as it will be named: neither the rename nor the flush before it changes
    // its size, modification time or inode.
    struct stat placed { };
    if (::fstat(file.Descriptor(), &placed) != 0)
        return PlaceResult::Failed;
    SavedSong saved { .shareId = song.shareId,
        .uid = song.uid,
        .fileName = fileName,
        .size = static_cast<std::uint64_t>(placed.st_size),
        .sha256 = sha256,
        .savedAt = NowSeconds(),
        .modifiedNs = ModifiedNs(placed),
        .inode = static_cast<std::uint64_t>(placed.st_ino),
        .address = song.address,
        .plainHttp = IsPlainHttp(song.address) };
    // A name taken at the last moment (a file put there meanwhile) is kept; the song takes the
    // next free one. A name the file system refuses is made again without what FAT refuses,
    // once: a FAT-safe name refused as well is refused for a reason no other name mends. Each
    // try takes a new name, so this ends.
    NameCharacters characters = NameCharacters::Any;
    for (int attempt = 0; attempt < PlaceTries; ++attempt) {
        CommitOutcome outcome = CommitOutcome::Failed;
        const RecordResult recorded = index_.RecordWhile(saved, [&] {
            outcome = file.CommitAs(saved.fileName, Overwrite::Keep);
            return outcome == CommitOutcome::Committed;
        });
        if (recorded == RecordResult::SavedElsewhere) {
            file.Discard();
            return PlaceResult::AlreadySaved;
        }
        if (outcome == CommitOutcome::NameRefused) {
            if (characters == NameCharacters::FatSafe || !HasFatRefusedCharacter(saved.fileName)) {
                file.Discard();
                return PlaceResult::Failed;
            }
            characters = NameCharacters::FatSafe;
        } else if (outcome != CommitOutcome::NameTaken) {
            return outcome == CommitOutcome::Committed ? PlaceResult::Placed : PlaceResult::Failed;
        }
        saved.fileName = NextNameFor(song.title, characters);
    }
    file.Discard();
    return PlaceResult::Failed;
}

} // namespace library
