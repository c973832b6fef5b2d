// SPDX-License-Identifier: MIT
#include "flows/memory_controls.h"

#include <tuple>

namespace flows {

MemoryControls::MemoryControls(text::Text uid, std::filesystem::path folder)
    : uid_(std::move(uid))
    , folder_(std::move(folder))
{
}

// Returns a copy taken under the lock, so the caller can read it while request threads go on
// changing the list.
std::vector<SongRow> MemoryControls::Rows() const
{
    const std::lock_guard lock(mutex_);
    return rows_;
}

// Rows added here get no SongKey, so SongKeyOf gives an empty key for them until SetSongKey is
// called.
void MemoryControls::AddRows(const std::vector<SongRow>& rows)
{
    const std::lock_guard lock(mutex_);
    rows_.insert(rows_.end(), rows.begin(), rows.end());
}

text::Text MemoryControls::StatusText() const
{
    const std::lock_guard lock(mutex_);
    return status_;
}

text::Text MemoryControls::UidText()
{
    const std::lock_guard lock(mutex_);
    return uid_;
}

std::filesystem::path MemoryControls::FolderPath()
{
    const std::lock_guard lock(mutex_);
    return folder_;
}

void MemoryControls::SetFolderPath(const std::filesystem::path& folder)
{
    const std::lock_guard lock(mutex_);
    folder_ = folder;
}

void MemoryControls::SetNicknameText(const text::Text&) { }

void MemoryControls::SetAvatarPicture(const text::ByteSet&) { }

int MemoryControls::SongRowCount()
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(rows_.size());
}

// Here a row is always added, so the result is never -1; the new row holds four empty texts.
int MemoryControls::AppendSongRow()
{
    const std::lock_guard lock(mutex_);
    rows_.emplace_back();
    return static_cast<int>(rows_.size()) - 1;
}

text::Text MemoryControls::SongCell(int row, int column)
{
    const std::lock_guard lock(mutex_);
    // A row or column outside the list, such as column 4 or row -1, gives an empty text, as
    // ControlOps promises.
    return ExistsLocked(row, column) ? rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]
                                     : text::Text();
}

void MemoryControls::SetSongCell(int row, int column, const text::Text& cellText)
{
    const std::lock_guard lock(mutex_);
    if (ExistsLocked(row, column))
        rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = cellText;
}

// Tips are kept by (row, column). An empty tip erases the entry, so SongCellTip then answers as
// for a cell that never had one.
void MemoryControls::SetSongCellTip(int row, int column, const text::Text& tip)
{
    const std::lock_guard lock(mutex_);
    if (!ExistsLocked(row, column))
        return;
    if (tip.empty())
        tips_.erase({ row, column });
    else
        tips_[{ row, column }] = tip;
}

// Only looks the pair up in the map and does not check that the cell still exists.
text::Text MemoryControls::SongCellTip(int row, int column) const
{
    const std::lock_guard lock(mutex_);
    const auto tip = tips_.find({ row, column });
    return tip != tips_.end() ? tip->second : text::Text();
}

void MemoryControls::SetSongKey(int row, const SongKey& key)
{
    const std::lock_guard lock(mutex_);
    // A row outside the list is ignored; a second key for the same row replaces the first.
    if (row >= 0 && static_cast<std::size_t>(row) < rows_.size())
        keys_[row] = key;
}

SongKey MemoryControls::SongKeyOf(int row)
{
    const std::lock_guard lock(mutex_);
    const auto found = keys_.find(row);
    return found == keys_.end() ? SongKey {} : found->second;
}

int MemoryControls::FindSongRow(int column, const text::Text& cellText)
{
    const std::lock_guard lock(mutex_);
    // When the column is out of range, ExistsLocked fails for every row and the result is -1.
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        if (ExistsLocked(row, column) && rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == cellText)
            return row;
    }
    return -1;
}

int MemoryControls::SelectedSongRowCount()
{
    return 0;
}

int MemoryControls::FirstSelectedSongRow()
{
    return -1;
}

void MemoryControls::ScrollSongRowIntoView(int) { }

void MemoryControls::SetStatusText(const text::Text& status)
{
    const std::lock_guard lock(mutex_);
    status_ = status;
}

void MemoryControls::PopUpListMenu(int, int) { }

void MemoryControls::SetActionButtons(const ActionButtons&) { }

void MemoryControls::ShowMessage(const text::Text&) { }

// Runs the call at once on the calling thread without taking mutex_, so a call that uses these
// methods does not lock the mutex twice.
void MemoryControls::Post(std::function<void()> call)
{
    call();
}

// The caller must hold mutex_. The column bound comes from SongRow's size, so columns 0 to 3
// exist.
bool MemoryControls::ExistsLocked(int row, int column) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) && column >= 0
        && column < static_cast<int>(std::tuple_size_v<SongRow>);
}

} // namespace flows
