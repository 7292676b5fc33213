#include <QApplication>
#include <QLocale>
#include <string>

#include "access_library/Factory.h"
#include "main_window/LogicEvents.h"
#include "main_window/MainWindow.h"
#include "main_window/TickTimer.h"
#include "main_window/WindowView.h"
#include "sample_logic/SampleWindow.h"
#include "sample_logic/TickSource.h"

int main(int argc, char* argv[]) {
    // The polling timer's 1 ms ticks should not wait for the kernel's default 50 µs of slack.
    zal::window::UseFinestTimerSlack();
    QApplication app(argc, argv);
    zal::window::NameApplication();

    // Numbers are shown with the decimal separator of the user's locale.
    const std::wstring decimalPoint = QLocale::system().decimalPoint().toStdWString();
    const wchar_t decimalSeparator = decimalPoint.empty() ? L'.' : decimalPoint.front();

    zal::window::MainWindow window;
    zal::window::WindowView view(window);
    zal::logic::SteadyTickSource ticks;
    zal::logic::SampleWindow logic(view, zal::access::DefaultFactory(), ticks, decimalSeparator);
    zal::window::LogicEvents events(logic);
    window.SetEvents(&events);

    // Showing the window raises Load first; closing it raises Unload and ends the program.
    window.show();
    const int status = QApplication::exec();
    window.SetEvents(nullptr);
    return status;
}
