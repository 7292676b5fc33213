#pragma once

#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string_view>

#include "main_window/ControlTable.h"
#include "main_window/TickTimer.h"

namespace zal::window {

class WindowEvents;

// Names the application as the toolkit shows it: the display name, which titles every window
// without a title of its own (the message boxes), is the window's caption. Call it once, after
// the QApplication is created and before the window is.
void NameApplication();

// The sample's one window, built from the control table: fixed size, close box only, no task-bar
// button, no default or cancel button, in Liberation Sans 8 points. It hands its six
// events to a WindowEvents and nothing else: Load at the first show, before the window is mapped;
// Unload when it is closed; the Click of the three buttons and the Timer event of UpdateTimer only
// between Load and Unload. Over the accessibility bridge it is a dialog, and each text box bears
// the caption of the label before it.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    // `timer` chooses how UpdateTimer ticks; the best one available unless a benchmark asks.
    explicit MainWindow(QWidget* parent = nullptr, TickTimer::Kind timer = TickTimer::Kind::Best);

    // The receiver of the window's events; none are delivered while there is none.
    void SetEvents(WindowEvents* events) { events_ = events; }

    // The logical DPI of the screen the window was laid out for, with which twips are converted.
    double Dpi() const { return dpi_; }

    // The control with the object name `name` (see ObjectName), or nullptr.
    template <typename Control>
    Control* Find(std::string_view name) const {
        return findChild<Control*>(
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
            Qt::FindDirectChildrenOnly);
    }

    // Disabled when the window is created; the logic enables and disables it.
    TickTimer* UpdateTimer() const { return updateTimer_; }

    // The window's size with its frame. Before the window is first mapped the toolkit knows no
    // frame; then it is the frame that the window manager said it would give (asked for at the
    // first show, before Load), or none when no window manager answered.
    QSize OuterSize() const;
    // Moves the window so that its frame's top-left corner lies at `position`, keeping its size.
    void MoveFrameTo(QPoint position);

    // How long the first show waits for the window manager to tell the frame.
    static constexpr std::chrono::milliseconds kFrameExtentsBound{100};

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Makes the control's widget, a child of the window, and returns it.
    QWidget* CreateControl(const ControlRow& control);
    QMargins FrameMargins() const;
    bool Delivering() const { return events_ != nullptr && loaded_ && !unloaded_; }

    WindowEvents* events_ = nullptr;
    TickTimer* updateTimer_ = nullptr;
    double dpi_ = 96.0;
    std::optional<QMargins> announcedFrame_;
    bool loaded_ = false;
    bool unloaded_ = false;
};

}  // namespace zal::window
