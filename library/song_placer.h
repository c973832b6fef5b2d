// SPDX-License-Identifier: MIT
#pragma once

#include "library/disk_sync.h"
#include "library/download_folder.h"
#include "library/folder_index.h"
#include "library/part_file.h"
#include "library/song_files.h"
#include "library/song_tags.h"
#include "text/byte_set.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace library {

/// A song of a download run, as its placing needs it.
struct SongToSave {
    /// The service's id of the song and its singer's UID (ASCII, from the service).
    std::string shareId;
    std::string uid;
    /// The title the file's name comes from (GBK).
    text::Text title;
    /// Where the audio came from; an address over plain http is recorded as such.
    std::string address;
    SongTags tags;
};

/// How a song ended at its placing.
enum class PlaceResult {
    /// Its file is in the folder under the name it was given, and recorded.
    Placed,
    /// The folder holds it already: another program saved it meanwhile, or a whole file of the
    /// same bytes was found under its plain name (adopted). The part file is dropped.
    AlreadySaved,
    /// It could not be tagged, named or written; nothing of it is in the folder.
    Failed,
    /// The run was stopped while its tags were written.
    Cancelled,
};

/// What a run does with a song, decided before any song starts.
struct SongPlan {
    /// The folder holds the song (its index says so and something is at its recorded name).
    bool alreadySaved = false;
    /// The name to save it under; empty when alreadySaved.
    std::string fileName;
};

/// Decides what lands in one download folder during one run and puts each finished song there:
/// the run's file names, the folder's index (opened read-only in a folder that cannot be
/// written, made with the first saved song in a folder that has none), tagging, and the rename
/// that names a song together with its row. A song never replaces a file: names the folder
/// holds are kept and the song is numbered. A name the folder's file system refuses (a FAT
/// memory stick and '"') is made again without the characters FAT refuses, and the song is
/// recorded under the name it got. Safe to use from several threads once the plans
/// are made.
class SongPlacer {
public:
    /// The folder must outlive the placer.
    /// unwrittenBytes: as GroupFlush takes it, for tests.
    explicit SongPlacer(
        const DownloadFolder& folder, std::function<std::optional<std::int64_t>()> unwrittenBytes = {});

    /// The plan of a song, in row order before any song starts, so that names do not depend
    /// on which song ends first. A song the index knows, with anything at its recorded name
    /// (the file as placed, or one the user changed or put there since), is saved already.
    SongPlan Plan(const std::string& shareId, const text::Text& title);

    /// Tags the complete part file (an MP4's; anything else stays byte for byte as it came),
    /// then names and records it in one step. bodySha256: SHA-256 of the body as it arrived;
    /// empty when it was not taken (the file is then read for its hash).
    /// Called from the run's threads.
    PlaceResult Place(const SongToSave& song, const std::string& fileName, PartFile& file,
        const std::string& bodySha256, const std::atomic<bool>* cancel);

    /// What is wrong with the folder's index, once: empty when it serves (or there was none to
    /// read), else the reason it could not be used; the songs are saved without it.
    std::string IndexProblem() const;

private:
    void OpenIndex();
    std::string NextNameFor(const text::Text& title, NameCharacters characters);
    /// Records a whole file of the same bytes under the song's plain name instead of placing a
    /// numbered copy; true when it did.
    bool Adopt(const SongToSave& song, const std::string& fileName, PartFile& file, const std::string& sha256);

    const DownloadFolder& folder_;
    mutable std::mutex mutex_;
    bool opened_ = false;
    FolderIndex index_;
    SongFileNamer namer_;
    // The run's songs reach the disk together when they end close together.
    GroupFlush flush_;
};

} // namespace library
