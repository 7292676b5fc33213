#include "main_window/MainWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "WindowManager.h"
#include "main_window/Widgets.h"
#include "main_window/WindowEvents.h"

namespace zal::window {

namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A font of `family` at `points`, normal weight (400), upright, neither underlined nor struck out.
QFont PlainFont(const QString& family, QFont::StyleHint hint, int points) {
    QFont font(family);
    font.setStyleHint(hint);
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

// "Courier New" 9 points. Full hinting gives whole-pixel advances, as the screen font the layout
// was drawn for has: 105 twips (7 pixels at 96 DPI) per character, so that the labels' design
// widths fit their captions.
QFont CourierNew9() {
    QFont font = PlainFont(QStringLiteral("Courier New"), QFont::TypeWriter, 9);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The window's own font, which its text boxes, buttons and two input labels take: Liberation Sans
// (the metric twin of Arial) at 8 points, the size of the classic dialog font that the 3975-twip
// text boxes and 195-twip input labels were laid out for. The toolkit's default, DejaVu Sans 9,
// is too wide: the default resource identifier would not fit its box.
QFont WindowFont() {
    return PlainFont(QStringLiteral("Liberation Sans"), QFont::SansSerif, 8);
}

Qt::Alignment HorizontalAlignment(Alignment alignment) {
    switch (alignment) {
        case Alignment::Right:
            return Qt::AlignRight;
        case Alignment::Centre:
            return Qt::AlignHCenter;
        case Alignment::Left:
        case Alignment::None:
            break;
    }
    return Qt::AlignLeft;
}

using ClickEvent = void (WindowEvents::*)();

constexpr std::array<std::pair<logic::Button, ClickEvent>, 3> kButtonEvents{{
    {logic::Button::OpenButton, &WindowEvents::OpenButtonClick},
    {logic::Button::CloseButton, &WindowEvents::CloseButtonClick},
    {logic::Button::ResetAllButton, &WindowEvents::ResetAllButtonClick},
}};
static_assert(static_cast<int>(kButtonEvents.size()) == logic::ControlCount<logic::Button>());

// The window is a dialog to assistive technology; as a plain widget it would report a client area.
QAccessibleInterface* AccessibleWindow(const QString& key, QObject* object) {
    if (key != QLatin1String(MainWindow::staticMetaObject.className())) {
        return nullptr;
    }
    auto* window = qobject_cast<MainWindow*>(object);
    return window != nullptr ? new QAccessibleWidget(window, QAccessible::Dialog) : nullptr;
}

constexpr Qt::WindowFlags kWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace

void NameApplication() {
    QGuiApplication::setApplicationDisplayName(ToQString(kWindowCaption));
}

MainWindow::MainWindow(QWidget* parent, TickTimer::Kind timer) : QWidget(parent, kWindowFlags) {
    static const bool accessibleWindowInstalled = [] {
        QAccessible::installFactory(&AccessibleWindow);
        return true;
    }();
    static_cast<void>(accessibleWindowInstalled);

    setObjectName(ToQString(kWindowName));
    setWindowTitle(ToQString(kWindowCaption));
    // Set before the controls exist, which take it as the window's font, not as their own.
    setFont(WindowFont());
    if (const QScreen* current = screen(); current != nullptr) {
        dpi_ = current->logicalDotsPerInch();
    }
    if (!(dpi_ > 0.0)) {
        dpi_ = 96.0;
    }
    setFixedSize(TwipsToPixels(kClientWidth, dpi_), TwipsToPixels(kClientHeight, dpi_));

    // Created in the order of the table's tab column, which makes the focus chain of the text
    // boxes and buttons; the lines, which have no place in it, come last. Each input label names
    // the text box after it over the accessibility bridge, as its buddy; the captions hold no
    // access-key marker, so the buddies give no keyboard shortcut.
    std::vector<const ControlRow*> ordered;
    for (const ControlRow& control : Controls()) {
        ordered.push_back(&control);
    }
    const auto tabKey = [](const ControlRow* control) {
        return control->tab < 0 ? std::numeric_limits<int>::max() : control->tab;
    };
    std::stable_sort(ordered.begin(), ordered.end(), [&](const ControlRow* a, const ControlRow* b) {
        return tabKey(a) < tabKey(b);
    });
    QWidget* previousFocus = nullptr;
    QLabel* previousLabel = nullptr;
    for (const ControlRow* control : ordered) {
        QWidget* widget = CreateControl(*control);
        if (control->kind == ControlKind::TextBox || control->kind == ControlKind::Button) {
            if (previousFocus != nullptr) {
                setTabOrder(previousFocus, widget);
            }
            previousFocus = widget;
        }
        if (control->kind == ControlKind::TextBox && previousLabel != nullptr) {
            previousLabel->setBuddy(widget);
        }
        previousLabel = qobject_cast<QLabel*>(widget);
    }

    updateTimer_ = new TickTimer(kUpdateTimerIntervalMs, timer, this);
    updateTimer_->setObjectName(ToQString(kUpdateTimerName));
    connect(updateTimer_, &TickTimer::timeout, this, [this] {
        if (Delivering()) {
            events_->UpdateTimerTimer();
        }
    });
}

QWidget* MainWindow::CreateControl(const ControlRow& control) {
    const auto [left, top, width, height] = ToPixels(control, dpi_);
    const QString text = ToQString(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::Label: {
            auto* label = new AutoSizeLabel(text, left, top, width, height,
                                            HorizontalAlignment(control.alignment), this);
            if (control.font == FontKind::CourierNew9) {
                label->setFont(CourierNew9());
            }
            widget = label;
            break;
        }
        case ControlKind::TextBox: {
            widget = new TextBoxEdit(text, this);
            widget->setGeometry(left, top, width, height);
            break;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(text, this);
            // Neither the default button (Enter) nor clicked by Enter while it has the focus.
            button->setAutoDefault(false);
            button->setDefault(false);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setGeometry(left, top, width, height);
            for (const auto& [which, click] : kButtonEvents) {
                if (logic::ControlName(which) == control.name) {
                    connect(button, &QPushButton::clicked, this, [this, click = click] {
                        if (Delivering()) {
                            (events_->*click)();
                        }
                    });
                }
            }
            widget = button;
            break;
        }
        case ControlKind::Line: {
            auto* line = new QFrame(this);
            const bool vertical = control.width == 0;
            line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setLineWidth(1);
            line->setFocusPolicy(Qt::NoFocus);
            if (vertical) {
                line->setGeometry(left, top, 1, height);
            } else {
                line->setGeometry(left, top, width, 1);
            }
            widget = line;
            break;
        }
    }
    widget->setObjectName(QString::fromStdString(ObjectName(control)));
    return widget;
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // The window is created but not yet mapped here.
    RequestSkipTaskbar(*this);
    if (!loaded_ && events_ != nullptr) {
        // Load centres the frame; the window manager tells it only when asked before mapping.
        announcedFrame_ = AskFrameExtents(*this, kFrameExtentsBound);
        loaded_ = true;
        events_->Load();
    }
}

QMargins MainWindow::FrameMargins() const {
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QMargins known(client.left() - frame.left(), client.top() - frame.top(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
    if (!known.isNull() || !announcedFrame_) {
        return known;
    }
    return *announcedFrame_;
}

QSize MainWindow::OuterSize() const {
    return size().grownBy(FrameMargins());
}

void MainWindow::MoveFrameTo(QPoint position) {
    // move() places the frame by the frame the toolkit knows; until the window is mapped that is
    // none, and the client area would stand where its frame should.
    const QMargins frame = FrameMargins();
    const QPoint frameToClient(frame.left(), frame.top());
    const QPoint knownFrameToClient = geometry().topLeft() - frameGeometry().topLeft();
    move(position + frameToClient - knownFrameToClient);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (Delivering()) {
        std::int16_t cancel = 0;
        events_->Unload(cancel);
        if (cancel != 0) {
            event->ignore();
            return;
        }
        unloaded_ = true;
        // The timer ends with the window: no tick after Unload.
        updateTimer_->stop();
    }
    event->accept();
}

}  // namespace zal::window
