#include "main_window/MainWindow.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "SkipTaskbar.h"
#include "main_window/Widgets.h"
#include "main_window/WindowEvents.h"

namespace zal::window {

namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "Courier New" 9 points, normal weight, upright, neither underlined nor struck out. Full hinting
// gives whole-pixel advances, as the screen font the layout was drawn for has: 105 twips (7 pixels
// at 96 DPI) per character, so that the labels' design widths fit their captions.
QFont CourierNew9() {
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(9);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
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

constexpr std::array<std::pair<std::string_view, ClickEvent>, 3> kButtonEvents{{
    {"OpenButton", &WindowEvents::OpenButtonClick},
    {"CloseButton", &WindowEvents::CloseButtonClick},
    {"ResetAllButton", &WindowEvents::ResetAllButtonClick},
}};

// The controls that can take the focus, in tab order.
constexpr std::array<std::string_view, 5> kFocusOrder{
    "ResourceIDValue", "SymbolsFileValue", "OpenButton", "CloseButton", "ResetAllButton",
};

constexpr Qt::WindowFlags kWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

}  // namespace

MainWindow::MainWindow(QWidget* parent, TickTimer::Kind timer) : QWidget(parent, kWindowFlags) {
    setObjectName(ToQString(kWindowName));
    setWindowTitle(ToQString(kWindowCaption));
    if (const QScreen* current = screen(); current != nullptr) {
        dpi_ = current->logicalDotsPerInch();
    }
    if (!(dpi_ > 0.0)) {
        dpi_ = 96.0;
    }
    setFixedSize(TwipsToPixels(kClientWidth, dpi_), TwipsToPixels(kClientHeight, dpi_));

    // Created in tab order, which makes the focus chain; the lines, which have none, come last.
    std::vector<const ControlSpec*> ordered;
    for (const ControlSpec& control : Controls()) {
        ordered.push_back(&control);
    }
    const auto tabKey = [](const ControlSpec* control) {
        return control->tab < 0 ? std::numeric_limits<int>::max() : control->tab;
    };
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [&](const ControlSpec* a, const ControlSpec* b) { return tabKey(a) < tabKey(b); });
    for (const ControlSpec* control : ordered) {
        CreateControl(*control);
    }
    for (std::size_t i = 1; i < kFocusOrder.size(); ++i) {
        setTabOrder(Find<QWidget>(kFocusOrder[i - 1]), Find<QWidget>(kFocusOrder[i]));
    }

    updateTimer_ = new TickTimer(kUpdateTimerIntervalMs, timer, this);
    updateTimer_->setObjectName(ToQString(kUpdateTimerName));
    connect(updateTimer_, &TickTimer::timeout, this, [this] {
        if (Delivering()) {
            events_->UpdateTimerTimer();
        }
    });
}

void MainWindow::CreateControl(const ControlSpec& control) {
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
            for (const auto& [name, click] : kButtonEvents) {
                if (name == control.name) {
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
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    // The window is created but not yet mapped here.
    RequestSkipTaskbar(*this);
    if (!loaded_ && events_ != nullptr) {
        loaded_ = true;
        events_->Load();
    }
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
