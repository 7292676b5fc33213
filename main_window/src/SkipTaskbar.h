#pragma once

class QWidget;

namespace zal::window {

// Asks the window manager to show no task-bar button for `window`, a top-level window that is
// created but not yet mapped. Does nothing on platforms other than X11.
void RequestSkipTaskbar(QWidget& window);

}  // namespace zal::window
