#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

namespace zal::window {

// What a message box showed.
struct ShownMessage {
    QString title;
    QString text;
    Qt::TextFormat format;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool modal;
};

// Answers every message box that opens while it exists by clicking its first button, and records
// what each showed.
class MessageBoxAnswerer {
public:
    std::vector<ShownMessage> shown;

    MessageBoxAnswerer() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerOpenBoxes(); });
        timer_.start();
    }

private:
    void AnswerOpenBoxes() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            shown.push_back({box->windowTitle(), box->text(), box->textFormat(), box->icon(),
                             box->standardButtons(), box->isModal()});
            if (!box->buttons().isEmpty()) {
                box->buttons().front()->click();
            } else {
                box->reject();
            }
        }
    }

    QTimer timer_;
};

}  // namespace zal::window
