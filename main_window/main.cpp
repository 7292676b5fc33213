#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel placeholder(QStringLiteral("Zolv Access Library Sample"));
    placeholder.show();
    return QApplication::exec();
}
