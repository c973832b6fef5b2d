// SPDX-License-Identifier: MIT
#include "gui/song_list_clicks.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QMouseEvent>

namespace gui {

namespace {

// An item view clears its selection on any press outside its rows; for the right button on
// the viewport's empty space the press is dropped before the view sees it. The context menu
// request that the same click makes is a separate event and still arrives.
class EmptyRightClickFilter final : public QObject {
public:
    // Owned by the viewport it watches, so it never outlives it.
    explicit EmptyRightClickFilter(QAbstractItemView& list)
        : QObject(list.viewport())
        , list_(list)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Events also come while the list is being torn down; only a press may look at it.
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        return watched == parent() && mouse->button() == Qt::RightButton
            && !list_.indexAt(mouse->position().toPoint()).isValid();
    }

private:
    QAbstractItemView& list_;
};

} // namespace

void KeepSelectionOnEmptyRightClick(QAbstractItemView& list)
{
    list.viewport()->installEventFilter(new EmptyRightClickFilter(list));
}

} // namespace gui
