// The least a Qt window that shows a text does at start-up: one label, in the font the sample's
// values are shown in, as a top-level window. The start-up benchmark starts it next to the sample.
#include <QApplication>
#include <QFont>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(9);
    QLabel label(QStringLiteral("Zolv Access Library Sample"));
    label.setFont(font);
    label.setWindowTitle(QStringLiteral("One label"));
    label.show();
    return QApplication::exec();
}
