// The sample window's content without the project's code, as a plain Qt program: the same 64
// controls (labels, text boxes, buttons and lines) with the same captions, places and sizes, in the
// same two fonts (Liberation Sans 8 points as the window's font, Courier New 9 points with full
// hinting for the names and values), in a fixed-size window of the same client size, and no
// access library. The start-up benchmark starts it next to the sample: what the sample takes
// beyond this is the cost of the project's own code (the library, the logic, their loading).
#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The kind picks the widget that main creates for a row. HLine and VLine share one branch there,
// and each has a zero height or width in the table, which main turns into one pixel.
enum Kind { Label, Edit, Button, HLine, VLine };

// A control in twips (1/1440 inch) from the client area's top-left corner.
struct Control {
    Kind kind;
    // Decoded as UTF-8. The lines leave it empty, and their branch in main does not use it.
    const char* text;
    int left;
    int top;
    int width;
    int height;
    // Horizontal part only, and read for labels alone: main adds the vertical part, and AlignRight
    // also decides which edge stays put when a label has to grow. Text boxes are centred and
    // buttons keep their default, whatever stands here.
    Qt::Alignment alignment;
    // Looked at for labels only; the other kinds keep the window's font even if this is true.
    bool courier;
};

// In the order the sample creates them: by its tab order, the lines last.
// clang-format off
constexpr Control kControls[] = {
    {Label, "Resource ID", 240, 240, 900, 195, Qt::AlignLeft, false},
    {Edit, "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}", 1440, 210, 3975, 285, Qt::AlignHCenter, false},
    {Label, "Symbols File", 240, 630, 870, 195, Qt::AlignLeft, false},
    {Edit, "TEST_ZOLVACCESSLIBRARY01.SYM", 1440, 600, 3975, 285, Qt::AlignHCenter, false},
    {Button, "Open", 225, 1110, 1215, 495, Qt::AlignLeft, false},
    {Button, "Close", 1545, 1110, 1215, 495, Qt::AlignLeft, false},
    {Label, "Seconds", 225, 4230, 735, 225, Qt::AlignLeft, true},
    {Label, "0", 2265, 4230, 105, 225, Qt::AlignRight, true},
    {Label, "Pieces[1]", 225, 4590, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[2]", 225, 4830, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[3]", 225, 5070, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[4]", 225, 5310, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[5]", 225, 5550, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[6]", 225, 5790, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[7]", 225, 6030, 945, 225, Qt::AlignLeft, true},
    {Label, "Pieces[8]", 225, 6270, 945, 225, Qt::AlignLeft, true},
    {Label, "0", 2265, 4590, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 4830, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 5070, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 5310, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 5550, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 5790, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 6030, 105, 225, Qt::AlignRight, true},
    {Label, "0", 2265, 6270, 105, 225, Qt::AlignRight, true},
    {Label, "Position[1]", 2865, 4230, 1155, 225, Qt::AlignLeft, true},
    {Label, "Position[2]", 2865, 4470, 1155, 225, Qt::AlignLeft, true},
    {Label, "0", 5265, 4215, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5265, 4455, 105, 225, Qt::AlignRight, true},
    {Label, "Offset[1, 1]", 2865, 4950, 1260, 225, Qt::AlignLeft, true},
    {Label, "0", 5265, 4935, 105, 225, Qt::AlignRight, true},
    {Label, "Offset[1, 2]", 2865, 5190, 1260, 225, Qt::AlignLeft, true},
    {Label, "Offset[2, 1]", 2865, 5430, 1260, 225, Qt::AlignLeft, true},
    {Label, "Offset[2, 2]", 2865, 5670, 1260, 225, Qt::AlignLeft, true},
    {Label, "0", 5265, 5175, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5265, 5415, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5265, 5655, 105, 225, Qt::AlignRight, true},
    {Button, "Reset All", 4200, 1095, 1215, 495, Qt::AlignLeft, false},
    {Label, "0", 5265, 6255, 105, 225, Qt::AlignRight, true},
    {Label, "OS.par01", 2865, 6270, 840, 225, Qt::AlignLeft, true},
    {Label, "0 mS", 4965, 7095, 420, 225, Qt::AlignRight, true},
    {Label, "Mean Time to Resource Access", 240, 7095, 2940, 225, Qt::AlignLeft, true},
    {Label, "0", 5280, 1920, 105, 225, Qt::AlignRight, true},
    {Label, "Project Checksum Code", 240, 1920, 2205, 225, Qt::AlignLeft, true},
    {Label, "Project Checksum Configuration", 240, 2160, 3150, 225, Qt::AlignLeft, true},
    {Label, "Project Checksum Sources", 240, 2400, 2520, 225, Qt::AlignLeft, true},
    {Label, "Project Checksum Symbols", 240, 2640, 2520, 225, Qt::AlignLeft, true},
    {Label, "0", 5280, 2160, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5280, 2400, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5280, 2640, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5280, 3000, 105, 225, Qt::AlignRight, true},
    {Label, "Target Checksum Code", 240, 3000, 2100, 225, Qt::AlignLeft, true},
    {Label, "Target Checksum Configuration", 240, 3240, 3045, 225, Qt::AlignLeft, true},
    {Label, "Target Checksum Sources", 240, 3480, 2415, 225, Qt::AlignLeft, true},
    {Label, "Target Checksum Symbols", 240, 3720, 2415, 225, Qt::AlignLeft, true},
    {Label, "0", 5280, 3240, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5280, 3480, 105, 225, Qt::AlignRight, true},
    {Label, "0", 5280, 3720, 105, 225, Qt::AlignRight, true},
    {Label, "Using Array Range Mode", 240, 6840, 2310, 225, Qt::AlignLeft, true},
    {Label, "OFF", 5070, 6840, 315, 225, Qt::AlignRight, true},
    {HLine, "", 240, 975, 5160, 0, Qt::AlignLeft, false},
    {HLine, "", 240, 1815, 5160, 0, Qt::AlignLeft, false},
    {HLine, "", 240, 4080, 5160, 0, Qt::AlignLeft, false},
    {VLine, "", 2520, 4215, 0, 2400, Qt::AlignLeft, false},
    {HLine, "", 240, 6705, 5160, 0, Qt::AlignLeft, false},
};
// clang-format on
static_assert(std::size(kControls) == 64);

// Client size in twips, like the table. At 96 dpi a pixel is 15 twips, so the window is 377 by 499
// pixels.
constexpr int kClientWidth = 5655;
constexpr int kClientHeight = 7485;

// Rounds to the nearest pixel, halves away from zero. At 120 dpi a pixel is 12 twips, so 285 twips
// are 23.75 and become 24 pixels.
int Pixels(int twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

// The hint matters when the family is not installed: Qt then looks for a substitute of that style.
// The size is in points, so the glyphs scale with the screen's dpi as the twips do.
QFont Font(const char* family, QFont::StyleHint hint, int points) {
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(hint);
    font.setPointSize(points);
    return font;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // CustomizeWindowHint turns off the default title bar hints, so that only the title and the
    // close button named here are asked for.
    QWidget window(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowCloseButtonHint);
    window.setWindowTitle(QStringLiteral("Zolv Access Library Sample"));
    // Child widgets inherit this font, so only the Courier labels need a setFont of their own.
    window.setFont(Font("Liberation Sans", QFont::SansSerif, 8));
    QFont courier = Font("Courier New", QFont::TypeWriter, 9);
    courier.setHintingPreference(QFont::PreferFullHinting);
    const QScreen* screen = window.screen();
    // Without a screen the usual 96 dpi stands in, which makes 15 twips a pixel.
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    // There is no layout: every control gets an absolute place below, so the window must not
    // change its size.
    window.setFixedSize(Pixels(kClientWidth, dpi), Pixels(kClientHeight, dpi));
    for (const Control& c : kControls) {
        const QString text = QString::fromUtf8(c.text);
        const int left = Pixels(c.left, dpi);
        const int top = Pixels(c.top, dpi);
        // Both edges are rounded and then subtracted, so controls that share an edge in twips
        // share it in pixels too. At 120 dpi the first text box has its top at 210 twips (17.5, so
        // 18) and its bottom at 495 (41.25, so 41), which gives a height of 23; rounding its 285
        // twips alone would give 24.
        const int width = Pixels(c.left + c.width, dpi) - left;
        const int height = Pixels(c.top + c.height, dpi) - top;
        QWidget* widget = nullptr;
        switch (c.kind) {
            case Label: {
                auto* label = new QLabel(text, &window);
                // By default QLabel guesses whether a text is rich text; plain text takes that
                // guess away.
                label->setTextFormat(Qt::PlainText);
                // QLabel centres vertically unless told otherwise, so the top has to be asked for
                // along with the table's horizontal part.
                label->setAlignment(c.alignment | Qt::AlignTop);
                if (c.courier) {
                    label->setFont(courier);
                }
                widget = label;
                break;
            }
            case Edit: {
                auto* edit = new QLineEdit(text, &window);
                edit->setAlignment(Qt::AlignCenter);
                // A new text leaves the cursor at its end, and a text wider than the box would
                // then be scrolled to show its tail. Position 0 shows its beginning.
                edit->setCursorPosition(0);
                widget = edit;
                break;
            }
            case Button:
                widget = new QPushButton(text, &window);
                break;
            case HLine:
            case VLine: {
                auto* line = new QFrame(&window);
                line->setFrameShape(c.kind == VLine ? QFrame::VLine : QFrame::HLine);
                line->setFrameShadow(QFrame::Plain);
                widget = line;
                break;
            }
        }
        // The size hint depends on the text and the font, so this has to come after the switch has
        // set both.
        if (c.kind == Label) {
            // As wide as its text at least, its right edge kept when it is aligned right.
            const int fitted = std::max(width, widget->sizeHint().width());
            // The right edge comes from the table's width, not from the fitted one. At 96 dpi a
            // "0" at 2265 with width 105 runs from pixel 151 to 158; if its text needed 12 pixels,
            // it would start at 146 and still end at 158.
            const int right = left + width;
            widget->setGeometry(c.alignment & Qt::AlignRight ? right - fitted : left, top, fitted,
                                height);
        } else {
            // A line's zero extent would leave nothing to draw, so it is one pixel thick at every
            // dpi.
            widget->setGeometry(left, top, c.kind == VLine ? 1 : width,
                                c.kind == HLine ? 1 : height);
        }
    }
    window.show();
    return QApplication::exec();
}
