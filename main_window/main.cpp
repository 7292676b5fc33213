#include <QApplication>
#include <QLocale>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "access_library/Factory.h"
#include "main_window/LogicEvents.h"
#include "main_window/MainWindow.h"
#include "main_window/TickTimer.h"
#include "main_window/WindowView.h"
#include "sample_logic/SampleWindow.h"
#include "sample_logic/TickSource.h"

namespace {

constexpr const char* kUsage =
    "Usage: zolv-access-sample [--help] [--version] [Qt options]\n"
    "Shows the sample window of the Zolv Access Library: it opens a resource after loading the\n"
    "symbols file of the project behind it, shows the project and target checksums, keeps polling\n"
    "the project's variables and writes known values into them on Reset All. The default resource\n"
    "is the library's built-in simulated target, so it works without any device.\n"
    "\n"
    "It needs a desktop session (X11 or Wayland). Without one, run it in a virtual X server:\n"
    "  xvfb-run -a -s '-screen 0 1280x1024x24' zolv-access-sample\n"
    "\n"
    "Options:\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "and the standard options of Qt applications, such as -platform NAME and -display DISPLAY.\n"
    "See also: man zolv-access-sample.\n";

// What ends every report of a window that cannot be shown: what the window needs, and how to give
// it one without a desktop.
constexpr const char* kNeedsDesktop =
    "it needs a desktop session (X11 or Wayland), or a virtual X server: "
    "xvfb-run -a -s '-screen 0 1280x1024x24' zolv-access-sample";

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether the arguments choose the platform or the display themselves (Qt takes both spellings).
bool ArgumentsChooseTheDisplay(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const std::string_view option : {"-platform", "-display"}) {
            if (arg == option || (arg.size() == option.size() + 1 && arg.starts_with('-') &&
                                  arg.substr(1) == option)) {
                return true;
            }
        }
    }
    return false;
}

// Qt's messages while the application object starts, passed on; a fatal one (no window system
// could be reached) is reported in one line instead of Qt's advice, and ends the program.
QtMessageHandler startupPassOn = nullptr;
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (startupPassOn != nullptr) {
            startupPassOn(type, context, message);
        }
        return;
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "zolv-access-sample: the window system cannot be reached%s%s%s; %s\n",
                 display != nullptr ? " (DISPLAY=" : "", display != nullptr ? display : "",
                 display != nullptr ? ")" : "", kNeedsDesktop);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help and --version answer without a display, before Qt looks for one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("zolv-access-sample " ZAL_VERSION);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM") &&
        !ArgumentsChooseTheDisplay(argc, argv)) {
        std::fprintf(stderr,
                     "zolv-access-sample: there is no display to show the window on (neither "
                     "DISPLAY nor WAYLAND_DISPLAY is set); %s\n",
                     kNeedsDesktop);
        return 1;
    }

    // The polling timer's 1 ms ticks should not wait for the kernel's default 50 µs of slack.
    zal::window::UseFinestTimerSlack();
    startupPassOn = qInstallMessageHandler(StartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(startupPassOn);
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
