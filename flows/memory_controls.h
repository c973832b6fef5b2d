// SPDX-License-Identifier: MIT
#pragma once

#include "flows/control_ops.h"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace flows {

/// One row of the song list: serial, title, address, status.
using SongRow = std::array<text::Text, 4>;

/// The controls as plain memory, for a front end without widgets: the command line keeps its
/// song list here, and tests drive the flows through it. Safe to call from any thread (the
/// download's request threads show their rows' progress). Nothing is selected, no menu pops
/// up, and a message or a post is carried out at once on the calling thread. A front end
/// that shows something derives and overrides the calls it shows, calling these too.
class MemoryControls : public ControlOps {
public:
    explicit MemoryControls(text::Text uid = {}, std::filesystem::path folder = {});

    /// A copy of the song list as it stands.
    std::vector<SongRow> Rows() const;
    /// Appends rows, as a collection would.
    void AddRows(const std::vector<SongRow>& rows);
    /// The status text set last.
    text::Text StatusText() const;

    text::Text UidText() override;
    std::filesystem::path FolderPath() override;
    void SetFolderPath(const std::filesystem::path& folder) override;
    void SetNicknameText(const text::Text& nickname) override;
    void SetAvatarPicture(const text::ByteSet& bmpFile) override;
    int SongRowCount() override;
    int AppendSongRow() override;
    text::Text SongCell(int row, int column) override;
    void SetSongCell(int row, int column, const text::Text& cellText) override;
    void SetSongCellTip(int row, int column, const text::Text& tip) override;
    /// The tip set last on a cell; empty when none.
    text::Text SongCellTip(int row, int column) const;
    void SetSongKey(int row, const SongKey& key) override;
    SongKey SongKeyOf(int row) override;
    int FindSongRow(int column, const text::Text& cellText) override;
    int SelectedSongRowCount() override;
    int FirstSelectedSongRow() override;
    void ScrollSongRowIntoView(int row) override;
    void SetStatusText(const text::Text& status) override;
    void PopUpListMenu(int screenX, int screenY) override;
    void SetActionButtons(const ActionButtons& buttons) override;
    void ShowMessage(const text::Text& message) override;
    void Post(std::function<void()> call) override;

private:
    bool ExistsLocked(int row, int column) const;

    mutable std::mutex mutex_;
    text::Text uid_;
    std::filesystem::path folder_;
    std::vector<SongRow> rows_;
    std::map<int, SongKey> keys_;
    std::map<std::pair<int, int>, text::Text> tips_;
    text::Text status_;
};

} // namespace flows
