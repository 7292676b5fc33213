#pragma once

#include <QMargins>
#include <chrono>
#include <optional>

class QWidget;

namespace zal::window {

// What the window asks of the X11 window manager before `window`, a top-level window, is first
// mapped. On other platforms these do nothing.

// Asks for no task-bar button for the window.
void RequestSkipTaskbar(QWidget& window);

// The frame the window manager will put around the window (left, top, right, bottom, in device
// pixels), asked for with _NET_REQUEST_FRAME_EXTENTS and read from _NET_FRAME_EXTENTS. Waits at
// most `bound` for the answer; nothing when no window manager that offers the request is running,
// or when it does not answer in time.
std::optional<QMargins> AskFrameExtents(QWidget& window, std::chrono::milliseconds bound);

}  // namespace zal::window
