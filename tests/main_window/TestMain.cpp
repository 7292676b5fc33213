#include <gtest/gtest.h>

#include <QApplication>

// Every widget test needs one QApplication. It runs on the offscreen platform at 96 DPI, so that
// pixel positions are fixed whatever the machine's display.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
