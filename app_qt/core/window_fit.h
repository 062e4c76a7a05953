#pragma once
// Where a top-level window opens: inside the free area of its screen (the screen less its task bars and
// docks), at the wanted size where that fits, centred in it.
#include <QMargins>
#include <QRect>
#include <QSize>

#include <algorithm>

namespace qv::ui_kit {

struct WindowFit {
    QRect frame;    // the window with its frame, inside the free area
    QSize client;   // the size of its contents
    QSize minimum;  // the least size of its contents: never more than the free area holds
};

// `frame`: the margins the window system adds around the contents, where they are known before showing.
inline WindowFit fit_window(const QRect& available, QSize wanted, QSize minimum, const QMargins& frame = {}) {
    const int frame_w = frame.left() + frame.right(), frame_h = frame.top() + frame.bottom();
    const QSize room(std::max(1, available.width() - frame_w), std::max(1, available.height() - frame_h));
    const QSize client = wanted.expandedTo(QSize(1, 1)).boundedTo(room);
    const QSize outer(client.width() + frame_w, client.height() + frame_h);
    const QPoint corner(available.x() + std::max(0, (available.width() - outer.width()) / 2),
                        available.y() + std::max(0, (available.height() - outer.height()) / 2));
    return {QRect(corner, outer), client, minimum.boundedTo(client)};
}

}  // namespace qv::ui_kit
