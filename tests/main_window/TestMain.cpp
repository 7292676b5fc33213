#include <gtest/gtest.h>

#include <QApplication>

#include "main_window/MainWindow.h"

// Every widget test needs one QApplication, named as the program names it. It runs on the
// offscreen platform at 96 DPI unless QT_FONT_DPI asks for another, so that pixel positions are
// fixed whatever the machine's display.
int main(int argc, char* argv[]) {
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith("offscreen")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI")) {
        qputenv("QT_FONT_DPI", "96");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    zal::window::NameApplication();
    return RUN_ALL_TESTS();
}
