// SPDX-License-Identifier: MIT
#include "gui/qt_control_ops.h"

#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "text/code_page.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableWidget>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace gui {

namespace {

// Room a window manager takes from a title bar for its buttons and margins, beyond the
// caption's own width.
constexpr int TitleBarAllowance = 160;

} // namespace

void ShowMessageBox(QWidget* owner, const QString& message)
{
    const QString caption = Translated(QT_TRANSLATE_NOOP("SongSaver", "信息："));
    QMessageBox box(QMessageBox::NoIcon, caption, message, QMessageBox::Ok, owner);
    // Without an owner the box blocks every window of the application; with one it blocks only
    // that window, which then cannot be used while the box waits.
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // A box sized to a short text is narrower than its caption, which the title bar then cuts
    // to "…": a spacer in the box's grid keeps it as wide as the caption needs.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // The spacer width is the caption's pixel width plus the allowance: a caption 60 pixels
        // wide gives a spacer 220 pixels wide.
        const int width = box.fontMetrics().horizontalAdvance(caption) + TitleBarAllowance;
        // The spacer goes into a new row below the box's own rows and spans every column, so it
        // widens the box without moving any existing widget.
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0,
            1, grid->columnCount());
    }
    // exec runs a nested event loop until OK is pressed or CloseMessageBoxes calls done(); the
    // wake-up notifier keeps serving queued calls inside that loop.
    box.exec();
}

void CloseMessageBoxes()
{
    // Every widget of the application is searched, so boxes owned by the window and boxes without
    // an owner are both found; done(Ok) makes each visible box's exec return.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
            box->done(QMessageBox::Ok);
    }
}

// The fallback presenter captures this and shows boxes owned by window_, so the window must
// outlive this object.
QtControlOps::QtControlOps(MainWindow& window, MessagePresenter presenter)
    : window_(window)
    , presenter_(presenter ? std::move(presenter)
                           : MessagePresenter([this](const QString& message) { ShowMessageBox(&window_, message); }))
{
    // If no descriptor can be had, wakeFd_ stays negative and Enqueue wakes the user-interface
    // thread through the window's event queue instead.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) {
        // A QSocketNotifier fires in the thread that creates it, so this object has to be built on
        // the user-interface thread for RunPendingCalls to run there.
        wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, [this] { RunPendingCalls(); });
    }
}

QtControlOps::~QtControlOps()
{
    // The notifier goes first so that it never watches a descriptor that has already been closed.
    wakeNotifier_.reset();
    if (wakeFd_ >= 0)
        close(wakeFd_);
    else
        QCoreApplication::removePostedEvents(&window_, QEvent::MetaCall);
}

void QtControlOps::BeginShutdown()
{
    // The flag is atomic because workers read it without holding callsMutex_.
    shuttingDown_.store(true);
}

void QtControlOps::ServePendingCalls()
{
    // Called by the shutdown after BeginShutdown: posted calls are then dropped, while calls that
    // workers wait on still run, so every waiting worker is released.
    RunPendingCalls();
}

void QtControlOps::Enqueue(QueuedCall call)
{
    {
        std::lock_guard lock(callsMutex_);
        // The call is queued before the wake-up is written, so the user-interface thread always
        // finds it when woken.
        pendingCalls_.push_back(std::move(call));
    }
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // Each write adds one to the counter; several writes before a read fold into a single
        // wake-up, which is enough because RunPendingCalls empties the whole queue. The write is
        // retried when a signal interrupts it.
        while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) { }
    } else {
        // Without a counter file (the process ran out of descriptors at start-up) the wake-up
        // goes through the window's event queue instead.
        QMetaObject::invokeMethod(
            &window_, [this] { RunPendingCalls(); }, Qt::QueuedConnection);
    }
}

void QtControlOps::CallOnUiThread(const std::function<void()>& call)
{
    // pending lives on this stack and is only referred to from the queue; it stays valid because
    // this function does not return until done is set.
    PendingCall pending { call };
    // Once queued, the call is carried out either by the event loop or by the shutdown's
    // ServePendingCalls, so this wait always ends.
    Enqueue(&pending);
    std::unique_lock lock(callsMutex_);
    // done is read under the same mutex that guards its write; notify_all also wakes other waiting
    // workers, and the predicate sends each back to sleep until its own call has run.
    callDone_.wait(lock, [&] { return pending.done; });
}

void QtControlOps::RunPendingCalls()
{
    if (wakeFd_ >= 0) {
        std::uint64_t count = 0;
        // Reading resets the counter to zero so the notifier stops firing until the next write;
        // with the descriptor non-blocking, a read on an already-zero counter fails at once
        // instead of blocking.
        while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) { }
    }
    // One call at a time with the lock released, because a call may open a message box whose
    // own event loop runs further calls.
    for (;;) {
        QueuedCall queued;
        {
            std::lock_guard lock(callsMutex_);
            if (pendingCalls_.empty())
                return;
            // Only one call is taken per turn of the loop, and the lock is released before it
            // runs.
            queued = std::move(pendingCalls_.front());
            pendingCalls_.pop_front();
        }
        if (auto* posted = std::get_if<std::function<void()>>(&queued)) {
            // After shutdown nothing is left to act on; the shutdown only lets waiting workers go.
            if (!shuttingDown_.load()) {
                try {
                    (*posted)();
                } catch (...) {
                    // A posted call has nobody to report to; the loop must go on.
                }
            }
            continue;
        }
        // Anything that is not a posted function is a call that a worker waits on.
        PendingCall* call = std::get<PendingCall*>(queued);
        try {
            // Calls that a worker waits on run even after BeginShutdown; the operations that show
            // a box or a menu check the flag themselves.
            call->run();
        } catch (...) {
            // The worker must be let go whatever happens; it keeps the neutral value.
        }
        {
            std::lock_guard lock(callsMutex_);
            // done is set under the lock so that the waiter's predicate sees it, then every waiter
            // is woken.
            call->done = true;
        }
        callDone_.notify_all();
    }
}

template <typename Operation>
auto QtControlOps::OnUiThread(Operation operation, decltype(operation()) neutral) -> decltype(operation())
{
    // On the user-interface thread the operation runs directly, because queuing it there would
    // wait on the very loop that must run it.
    if (QThread::currentThread() == window_.thread())
        return operation();
    // After BeginShutdown a worker gets the neutral value without queuing anything; for example,
    // SongRowCount then returns 0.
    if (shuttingDown_.load())
        return neutral;
    // result starts out neutral, so if the operation throws inside RunPendingCalls the worker
    // still gets the neutral value.
    auto result = neutral;
    // Capturing result by reference works because CallOnUiThread returns only after the call has
    // run. A shutdown that begins after the check above still serves this call through
    // ServePendingCalls.
    CallOnUiThread([&] { result = operation(); });
    return result;
}

template <typename Operation> void QtControlOps::OnUiThread(Operation operation)
{
    // The version without a result follows the same three paths as the one above.
    if (QThread::currentThread() == window_.thread()) {
        operation();
        return;
    }
    if (shuttingDown_.load())
        return;
    CallOnUiThread(operation);
}

bool QtControlOps::ValidCell(int row, int column) const
{
    const auto* list = window_.SongList();
    // Every cell access is checked first, so a row or column outside the list yields the neutral
    // value instead of a missing cell.
    return row >= 0 && row < list->rowCount() && column >= 0 && column < list->columnCount();
}

text::Text QtControlOps::UidText()
{
    return OnUiThread([this] { return FromQString(window_.UidBox()->text()); }, text::Text());
}

std::filesystem::path QtControlOps::FolderPath()
{
    return OnUiThread([this] { return ToPath(window_.FolderBox()->text()); }, std::filesystem::path());
}

void QtControlOps::SetFolderPath(const std::filesystem::path& folder)
{
    OnUiThread([this, &folder] { window_.FolderBox()->setText(FromPath(folder)); });
}

void QtControlOps::SetNicknameText(const text::Text& nickname)
{
    OnUiThread([this, &nickname] { window_.NicknameBox()->setText(ToQString(nickname)); });
}

void QtControlOps::SetAvatarPicture(const text::ByteSet& bmpFile)
{
    OnUiThread([this, &bmpFile] {
        // An empty or undecodable file leaves the image null, which clears the avatar.
        QImage picture;
        if (!bmpFile.empty())
            picture.loadFromData(bmpFile.data(), static_cast<int>(bmpFile.size()), "BMP");
        if (picture.isNull())
            window_.AvatarBox()->clear();
        else
            window_.AvatarBox()->setPixmap(QPixmap::fromImage(picture));
    });
}

int QtControlOps::SongRowCount()
{
    return OnUiThread([this] { return window_.SongList()->rowCount(); }, 0);
}

int QtControlOps::AppendSongRow()
{
    return OnUiThread(
        [this] {
            auto* list = window_.SongList();
            const int row = list->rowCount();
            // The row is added at the end and every column gets an aligned item, so later cell
            // setters find items already there; after shutdown the result is -1.
            list->insertRow(row);
            for (int column = 0; column < list->columnCount(); ++column) {
                auto* item = new QTableWidgetItem();
                item->setTextAlignment(SongColumnAlignment(column));
                list->setItem(row, column, item);
            }
            return row;
        },
        -1);
}

text::Text QtControlOps::SongCell(int row, int column)
{
    return OnUiThread(
        [this, row, column] {
            if (!ValidCell(row, column))
                return text::Text();
            const auto* item = window_.SongList()->item(row, column);
            // A cell without an item reads as empty text.
            return item ? FromQString(item->text()) : text::Text();
        },
        text::Text());
}

QTableWidgetItem* QtControlOps::CellItem(int row, int column)
{
    if (!ValidCell(row, column))
        return nullptr;
    auto* list = window_.SongList();
    auto* item = list->item(row, column);
    // Cells may lack an item, for example when another path inserted rows; one is made here so
    // that setting text or a tip always has a target.
    if (!item) {
        item = new QTableWidgetItem();
        item->setTextAlignment(SongColumnAlignment(column));
        list->setItem(row, column, item);
    }
    return item;
}

void QtControlOps::SetSongCell(int row, int column, const text::Text& cellText)
{
    OnUiThread([this, row, column, &cellText] {
        auto* item = CellItem(row, column);
        if (item == nullptr)
            return;
        item->setText(ToQString(cellText));
        // Writing the status cell makes the window restyle the row, so the highlight follows the
        // status.
        if (column == flows::StatusColumn)
            window_.ShowSongRowOutcome(row);
    });
}

void QtControlOps::SetSongCellTip(int row, int column, const text::Text& tip)
{
    OnUiThread([this, row, column, &tip] {
        auto* item = CellItem(row, column);
        if (item == nullptr)
            return;
        item->setToolTip(ToQString(tip));
        if (column == flows::StatusColumn)
            window_.ShowSongRowOutcome(row);
    });
}

namespace {

// Where a row keeps its key: on its title cell, beside the text.
constexpr int ShareIdRole = Qt::UserRole;
// The share id and the UID use two different roles, so both fit on one title item.
constexpr int UidRole = Qt::UserRole + 1;

QByteArray AsBytes(const text::Text& value)
{
    // The bytes are copied as they are, with no text conversion, so a key read back compares equal
    // to the one stored.
    return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
}

text::Text FromBytes(const QVariant& value)
{
    // A role that was never set gives an invalid QVariant, whose byte array is empty, so the key
    // field reads as empty text.
    const QByteArray bytes = value.toByteArray();
    return text::Text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

void QtControlOps::SetSongKey(int row, const flows::SongKey& key)
{
    OnUiThread([this, row, &key] {
        if (!ValidCell(row, flows::TitleColumn))
            return;
        auto* list = window_.SongList();
        auto* item = list->item(row, flows::TitleColumn);
        if (!item) {
            item = new QTableWidgetItem();
            item->setTextAlignment(SongColumnAlignment(flows::TitleColumn));
            list->setItem(row, flows::TitleColumn, item);
        }
        item->setData(ShareIdRole, AsBytes(key.shareId));
        item->setData(UidRole, AsBytes(key.uid));
    });
}

flows::SongKey QtControlOps::SongKeyOf(int row)
{
    return OnUiThread(
        [this, row] {
            if (!ValidCell(row, flows::TitleColumn))
                return flows::SongKey();
            const auto* item = window_.SongList()->item(row, flows::TitleColumn);
            return item ? flows::SongKey { FromBytes(item->data(ShareIdRole)), FromBytes(item->data(UidRole)) } : flows::SongKey();
        },
        flows::SongKey());
}

int QtControlOps::FindSongRow(int column, const text::Text& cellText)
{
    return OnUiThread(
        [this, column, &cellText] {
            const auto* list = window_.SongList();
            if (column < 0 || column >= list->columnCount())
                return -1;
            // Compared as program text, so that two titles that differ only in characters
            // GBK cannot hold count as the same file name, as they will on disk.
            for (int row = 0; row < list->rowCount(); ++row) {
                const auto* item = list->item(row, column);
                if (FromQString(item ? item->text() : QString()) == cellText)
                    return row;
            }
            return -1;
        },
        -1);
}

int QtControlOps::SelectedSongRowCount()
{
    // selectedRows counts only rows in which every column is selected.
    return OnUiThread(
        [this] { return static_cast<int>(window_.SongList()->selectionModel()->selectedRows().size()); }, 0);
}

int QtControlOps::FirstSelectedSongRow()
{
    return OnUiThread(
        [this] {
            int first = -1;
            // The selection is not kept in row order, so the smallest row is searched for: with
            // rows 5 and 2 selected the result is 2, and with none selected it is -1.
            for (const auto& index : window_.SongList()->selectionModel()->selectedRows())
                if (first < 0 || index.row() < first)
                    first = index.row();
            return first;
        },
        -1);
}

void QtControlOps::ScrollSongRowIntoView(int row)
{
    OnUiThread([this, row] { window_.FollowSongRow(row); });
}

void QtControlOps::ShowRunProgress(const flows::RunProgress& progress)
{
    OnUiThread([this, &progress] { window_.ShowRunProgress(progress); });
}

void QtControlOps::SetStatusText(const text::Text& status)
{
    OnUiThread([this, &status] { window_.StatusText()->setText(ToQString(status)); });
}

void QtControlOps::PopUpListMenu(int screenX, int screenY)
{
    OnUiThread([this, screenX, screenY] {
        // This is checked again because a call queued before BeginShutdown can still run from
        // ServePendingCalls.
        if (!shuttingDown_.load())
            window_.ListMenu()->popup(QPoint(screenX, screenY));
    });
}

void QtControlOps::SetActionButtons(const flows::ActionButtons& buttons)
{
    OnUiThread([this, &buttons] {
        window_.QueryButton()->setEnabled(buttons.queryEnabled);
        // In Stop mode the button shows the stop caption and stays enabled; in Disabled mode it
        // shows the start caption, greyed out. For example, collect in Stop mode shows
        // StopCollectionCaption.
        const auto show
            = [](QPushButton* button, flows::ActionButtonMode mode, const char* startCaption, const char* stopCaption) {
                  button->setText(Translated(mode == flows::ActionButtonMode::Stop ? stopCaption : startCaption));
                  button->setEnabled(mode != flows::ActionButtonMode::Disabled);
              };
        show(window_.CollectButton(), buttons.collect, CollectCaption, flows::StopCollectionCaption);
        show(window_.DownloadButton(), buttons.download, DownloadCaption, flows::StopDownloadCaption);
    });
}

void QtControlOps::ShowMessage(const text::Text& message)
{
    OnUiThread([this, &message] {
        // A box that pops up while the window is closing would hold the shutdown.
        if (!shuttingDown_.load())
            presenter_(Translated(text::TextToUtf8(message).c_str()));
    });
}

void QtControlOps::Post(std::function<void()> call)
{
    // A posted call never waits: nothing is queued once shutdown has begun or for an empty
    // function, and RunPendingCalls drops calls that were queued before shutdown but reached after
    // it.
    if (shuttingDown_.load() || !call)
        return;
    Enqueue(std::move(call));
}

} // namespace gui
