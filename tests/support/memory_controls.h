#pragma once

// The main window's controls as plain memory, for tests and benchmarks that drive the
// collection and the download without widgets.
#include "app/control_ops.h"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace test_support {

/// One row of the song list: serial, title, address, status.
using Row = std::array<text::Text, 4>;

/// The main window's controls as plain memory, safe to call from any thread (the download's
/// request threads show their rows' progress). It keeps every status text and every status a
/// row ever had.
class MemoryControls : public app::ControlOps {
public:
    explicit MemoryControls(text::Text uid, std::filesystem::path folder = {})
        : uid_(std::move(uid))
        , folder_(std::move(folder))
    {
    }

    std::vector<Row> Rows() const
    {
        const std::lock_guard lock(mutex_);
        return rows_;
    }
    std::vector<text::Text> StatusTexts() const
    {
        const std::lock_guard lock(mutex_);
        return statusTexts_;
    }
    void AddRows(const std::vector<Row>& rows)
    {
        const std::lock_guard lock(mutex_);
        rows_.insert(rows_.end(), rows.begin(), rows.end());
    }

    text::Text UidText() override { return uid_; }
    std::filesystem::path FolderPath() override { return folder_; }
    void SetFolderPath(const std::filesystem::path& folder) override { folder_ = folder; }
    void SetNicknameText(const text::Text&) override { }
    void SetAvatarPicture(const text::ByteSet&) override { }
    int SongRowCount() override
    {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(rows_.size());
    }
    int AppendSongRow() override
    {
        const std::lock_guard lock(mutex_);
        rows_.emplace_back();
        return static_cast<int>(rows_.size()) - 1;
    }
    text::Text SongCell(int row, int column) override
    {
        const std::lock_guard lock(mutex_);
        return Exists(row, column) ? rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]
                                   : text::Text();
    }
    void SetSongCell(int row, int column, const text::Text& cellText) override
    {
        const std::lock_guard lock(mutex_);
        if (Exists(row, column))
            rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = cellText;
    }
    void SetSongKey(int row, const app::SongKey& key) override
    {
        const std::lock_guard lock(mutex_);
        if (row >= 0 && static_cast<std::size_t>(row) < rows_.size())
            keys_[row] = key;
    }
    app::SongKey SongKeyOf(int row) override
    {
        const std::lock_guard lock(mutex_);
        const auto found = keys_.find(row);
        return found == keys_.end() ? app::SongKey {} : found->second;
    }
    int FindSongRow(int column, const text::Text& cellText) override
    {
        const std::lock_guard lock(mutex_);
        for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
            if (Exists(row, column)
                && rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == cellText)
                return row;
        }
        return -1;
    }
    int SelectedSongRowCount() override { return 0; }
    int FirstSelectedSongRow() override { return -1; }
    void ScrollSongRowIntoView(int) override { }
    void SetStatusText(const text::Text& status) override
    {
        const std::lock_guard lock(mutex_);
        statusTexts_.push_back(status);
    }
    void PopUpListMenu(int, int) override { }
    void SetActionButtons(const app::ActionButtons&) override { }
    void Post(std::function<void()> call) override { call(); }
    void ShowMessage(const text::Text&) override { }

private:
    bool Exists(int row, int column) const
    {
        return row >= 0 && row < static_cast<int>(rows_.size()) && column >= 0
            && column < static_cast<int>(std::tuple_size_v<Row>);
    }

    mutable std::mutex mutex_;
    text::Text uid_;
    std::filesystem::path folder_;
    std::vector<Row> rows_;
    std::map<int, app::SongKey> keys_;
    std::vector<text::Text> statusTexts_;
};

} // namespace test_support
