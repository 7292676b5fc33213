/*
 * Checks the view that stands between the logic and the window: each call on WindowView is made
 * directly, and the resulting state of the Qt widgets is read back. The tests walk through the
 * logic's control enumerations and look the widgets up by object name, comparing them with the
 * window's control table. Captions get the closest look: they must reach the right label, keep its
 * right edge in place and repaint only on a change. Further tests cover enabling, colours, text
 * boxes, the message box, and sizes and positions in twips. Every test builds its own window,
 * while the application palette is shared and has to be restored.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "MessageBoxes.h"
#include "main_window/ControlTable.h"
#include "main_window/MainWindow.h"
#include "main_window/WindowView.h"
#include "test_support/TestText.h"

namespace zal::window {
namespace {

using logic::Button;
using logic::ControlCount;
using logic::ControlName;
using logic::ElementCount;
using logic::ElementName;
using logic::SystemColour;
using logic::TextBox;
using logic::ValueLabel;
using logic::ValueLabelArray;

// Every enumerator of a control enumeration, in declaration order.
template <typename Control>
std::vector<Control> All() {
    // Relies on the enumerators running from 0 to ControlCount - 1 without gaps, since each one is
    // made from its number.
    std::vector<Control> all;
    for (int i = 0; i < ControlCount<Control>(); ++i) {
        all.push_back(static_cast<Control>(i));
    }
    return all;
}

// The value labels of the control table: the right-aligned labels, which the logic writes.
std::set<std::string> ValueLabelsOfTheTable() {
    // Gathers object names, with array elements appearing as "PiecesValue(7)", in the form that
    // ElementName gives.
    std::set<std::string> names;
    for (const ControlRow& control : Controls()) {
        if (control.kind == ControlKind::Label && control.alignment == Alignment::Right) {
            names.insert(ObjectName(control));
        }
    }
    return names;
}

class View : public ::testing::Test {
protected:
    MainWindow window;
    // Declared after the window because it is built on it, and so destroyed before it.
    WindowView view{window};

    QLabel* LabelNamed(const std::string& name) { return window.Find<QLabel>(name); }

    std::map<std::string, QString> LabelTexts() {
        std::map<std::string, QString> texts;
        // Takes in the labels that should not change as well, so that comparing two of these maps
        // reveals a caption that went to the wrong label.
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            texts[label->objectName().toStdString()] = label->text();
        }
        return texts;
    }

    // Sets `caption` through `set` and checks that exactly the label `name` took it.
    template <typename Set>
    void ExpectOnlyLabelChanges(const std::string& name, Set set) {
        std::map<std::string, QString> expected = LabelTexts();
        // Without this check the assignment below would quietly add an entry for a missing label.
        ASSERT_EQ(expected.count(name), 1U) << name;
        // Holds the label's own name, so each label gets a caption that no other label is given.
        const QString caption = QString::fromStdString("caption of " + name);
        expected[name] = caption;
        set(caption.toStdWString());
        EXPECT_EQ(LabelTexts(), expected) << name;
    }
};

TEST_F(View, EachSingleLabelCaptionGoesToItsLabel) {
    const std::set<std::string> table = ValueLabelsOfTheTable();
    for (const ValueLabel label : All<ValueLabel>()) {
        const std::string name(ControlName(label));
        EXPECT_EQ(table.count(name), 1U) << name;
        ExpectOnlyLabelChanges(name, [&](const Text& caption) { view.SetCaption(label, caption); });
    }
}

TEST_F(View, EachArrayElementCaptionGoesToItsElement) {
    const std::set<std::string> table = ValueLabelsOfTheTable();
    for (const ValueLabelArray array : All<ValueLabelArray>()) {
        const int count = ElementCount(array);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(table.count(ElementName(array, i)), 1U) << ElementName(array, i);
            ExpectOnlyLabelChanges(ElementName(array, i), [&](const Text& caption) {
                view.SetCaption(array, i, caption);
            });
        }
        // Outside the array nothing changes.
        const auto before = LabelTexts();
        // The indexes just below and just above the array come first, as an off-by-one error would
        // show there. The view has to ignore them all.
        for (const int outside : {-1, count, count + 1, 1000}) {
            view.SetCaption(array, outside, L"outside");
        }
        EXPECT_EQ(LabelTexts(), before) << ControlName(array);
    }
}

// The logic reaches every value label of the control table, each through one label or element.
TEST_F(View, TheLogicsLabelsAreTheValueLabelsOfTheTable) {
    // A multiset keeps duplicates. Equal sets show that no label is missing or extra, and equal
    // sizes then show that none is reached twice.
    std::multiset<std::string> reached;
    for (const ValueLabel label : All<ValueLabel>()) {
        reached.insert(std::string(ControlName(label)));
    }
    for (const ValueLabelArray array : All<ValueLabelArray>()) {
        for (int i = 0; i < ElementCount(array); ++i) {
            reached.insert(ElementName(array, i));
        }
    }
    const std::set<std::string> table = ValueLabelsOfTheTable();
    EXPECT_EQ(std::set<std::string>(reached.begin(), reached.end()), table);
    EXPECT_EQ(reached.size(), table.size());
}

// A window that lacks a control of the logic is a broken build: the view names the control and
// ends the program as it is made, rather than leave a control the logic can never reach.
TEST(ViewDeathTest, AMissingControlEndsTheProgramWithItsName) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Runs in the child process of the death test. Deleting the widget takes it out of the window,
    // so the view built next cannot find it.
    const auto without = [](const std::string& name) {
        MainWindow window;
        delete window.Find<QWidget>(name);
        WindowView view(window);
    };
    EXPECT_DEATH(without("ResetAllButton"), "no control named ResetAllButton");
    EXPECT_DEATH(without("SymbolsFileValue"), "no control named SymbolsFileValue");
    EXPECT_DEATH(without("MeanTimeValue"), "no control named MeanTimeValue");
    // The expected message is a regular expression, so the parentheses of the element name are
    // escaped.
    EXPECT_DEATH(without("OffsetValue(3)"), "no control named OffsetValue\\(3\\)");
}

struct AutoSizeCase {
    std::string name;
    Text caption;
    // This is x + width, one past the label's last pixel, and so one more than QRect::right()
    // gives.
    int rightEdge;  // pixels at 96 DPI
};

// GoogleTest finds this function by the type of its argument and uses it to show the case in
// readable form when a test fails.
void PrintTo(const AutoSizeCase& c, std::ostream* out) {
    *out << c.name << " \"" << QString::fromStdWString(c.caption).toStdString() << '"';
}

// Adds a parameter to the View fixture, so the cases have its window, view and helpers at hand.
class AutoSize : public View, public ::testing::WithParamInterface<AutoSizeCase> {
protected:
    // Sets the caption of the value label or array element named `name`.
    void Set(const std::string& name, const Text& caption) {
        // Turns a name back into the enumerator the view wants: single labels are tried first,
        // then every element of every array. A name that matches neither fails the test, so a
        // misspelt case cannot pass unnoticed.
        for (const ValueLabel label : All<ValueLabel>()) {
            if (ControlName(label) == name) {
                view.SetCaption(label, caption);
                return;
            }
        }
        for (const ValueLabelArray array : All<ValueLabelArray>()) {
            for (int i = 0; i < ElementCount(array); ++i) {
                if (ElementName(array, i) == name) {
                    view.SetCaption(array, i, caption);
                    return;
                }
            }
        }
        ADD_FAILURE() << "the logic writes no label " << name;
    }
};

// A right-aligned value label keeps its right edge and top, fits its new text exactly, and stays
// inside the window.
TEST_P(AutoSize, RightAlignedLabelKeepsItsRightEdge) {
    const AutoSizeCase& c = GetParam();
    QLabel* label = LabelNamed(c.name);
    ASSERT_NE(label, nullptr);
    const int top = label->y();
    // Checked before the caption is set as well, so a label that starts in the wrong place is not
    // blamed on the resizing.
    ASSERT_EQ(label->x() + label->width(), c.rightEdge);

    Set(c.name, c.caption);
    const QString text = QString::fromStdWString(c.caption);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->x() + label->width(), c.rightEdge) << c.name;
    // The width is the text's advance with nothing added, so the last character ends at the right
    // edge.
    EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(text)) << c.name;
    EXPECT_EQ(label->y(), top) << c.name;
    EXPECT_EQ(label->height(), 15) << c.name;
    EXPECT_TRUE(window.rect().contains(label->geometry())) << c.name;
}

// Long and short captions are tried at each of the edges 158, 358 and 359. A longer text has to
// grow to the left and a shorter one has to shrink towards the right.
INSTANTIATE_TEST_SUITE_P(
    Captions, AutoSize,
    ::testing::Values(AutoSizeCase{"ProjectChecksumCodeValue", L"FFFFFFFF", 359},
                      AutoSizeCase{"TargetChecksumSymbolsValue", L"80000000", 359},
                      AutoSizeCase{"ProjectChecksumCodeValue", L"*", 359},
                      AutoSizeCase{"UsingArrayRangeModeValue", L"ON", 359},
                      AutoSizeCase{"UsingArrayRangeModeValue", L"*", 359},
                      AutoSizeCase{"MeanTimeValue", L"1234 mS", 359},
                      AutoSizeCase{"MeanTimeValue", L"*", 359},
                      AutoSizeCase{"SecondsValue", L"4294967295", 158},
                      AutoSizeCase{"PiecesValue(0)", L"???", 158},
                      AutoSizeCase{"PiecesValue(7)", L"-8000.25", 158},
                      AutoSizeCase{"PositionValue(1)", L"-2147483648", 358},
                      AutoSizeCase{"OffsetValue(3)", L"*", 358},
                      AutoSizeCase{"OSpar01Value", L"3.14159", 358},
                      AutoSizeCase{"OSpar01Value", L"", 358}));

TEST_F(View, CaptionsAreShownAsPlainText) {
    // Read as rich text this would show a bold 1. The width is compared too, as it must be
    // measured from all eight characters, tags included.
    view.SetCaption(ValueLabel::SecondsValue, L"<b>1</b>");
    const QLabel* label = LabelNamed("SecondsValue");
    EXPECT_EQ(label->text(), "<b>1</b>");
    EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance("<b>1</b>"));
    EXPECT_EQ(label->x() + label->width(), 158);
}

TEST_F(View, CaptionsKeepEveryCharacter) {
    // Has characters beyond ASCII and one beyond U+FFFF, which QString holds as two UTF-16 units.
    // Both must come back as the same single character.
    const Text caption = L"\u00c4\u20ac\U0001F600x";
    view.SetCaption(ValueLabel::OSpar01Value, caption);
    EXPECT_EQ(LabelNamed("OSpar01Value")->text().toStdWString(), caption);
}

// Counts the paint events of one widget.
class PaintCounter final : public QObject {
public:
    // Qt drops the filter when the counter is destroyed, so a counter may live for a shorter time
    // than its widget.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // The base class lets the event through, so the widget still paints while it is being
        // counted.
        return QObject::eventFilter(watched, event);
    }
};

// The polling cycle sets most captions to the text they already show, a thousand times a second:
// such a caption must not repaint the label, while a new one must.
TEST_F(View, OnlyACaptionThatChangesRepaintsItsLabel) {
    struct Case {
        Text caption;
        bool repaints;
    };
    // The order matters, as each caption is judged against the one before it: the second 1234
    // changes nothing, while 1235 does.
    const std::vector<Case> cases = {
        {L"1234", true}, {L"1234", false}, {L"1235", true}, {L"1235", false}, {L"*", true},
    };
    window.show();
    // Only a window that is on the screen gets paint events. Without this wait, a count of 0 would
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* label = LabelNamed("OSpar01Value");
    for (const Case& c : cases) {
        // A new counter for each case starts from 0, so paints from the case before are not
        // counted.
        PaintCounter counter(*label);
        view.SetCaption(ValueLabel::OSpar01Value, c.caption);
        if (c.repaints) {
            EXPECT_TRUE(QTest::qWaitFor([&counter] { return counter.paints > 0; }, 5000))
                << QString::fromStdWString(c.caption).toStdString();
        } else {
            // There is no event to wait for when nothing should happen, so several rounds of the
            // event loop give an unwanted repaint the chance to turn up.
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
            EXPECT_EQ(counter.paints, 0) << QString::fromStdWString(c.caption).toStdString();
        }
        EXPECT_EQ(label->text().toStdWString(), c.caption);
        EXPECT_EQ(label->x() + label->width(), 358);
    }
}

// An unchanged caption leaves the label as it is, so the label must still fit its text after its
// font changed in between, and fit every new caption after that.
TEST_F(View, ALabelFitsItsCaptionAcrossAFontChangeAndRepeatedCaptions) {
    QLabel* label = LabelNamed("OSpar01Value");
    // Measures with the font the label has at that moment, so the same check serves before and
    // after the font change.
    const auto expectFits = [label](const char* step) {
        EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << step;
        EXPECT_EQ(label->x() + label->width(), 358) << step;
    };
    view.SetCaption(ValueLabel::OSpar01Value, L"1234");
    expectFits("first caption");
    const int smallWidth = label->width();
    QFont larger = label->font();
    larger.setPointSize(larger.pointSize() * 2);
    label->setFont(larger);
    // No caption has been set since the font grew, so the label must have resized itself on the
    // font change alone.
    EXPECT_GT(label->width(), smallWidth);
    expectFits("larger font");
    // The text is the same as before, so this call may be skipped as unchanged. The label must fit
    // the larger font all the same.
    view.SetCaption(ValueLabel::OSpar01Value, L"1234");
    expectFits("same caption again");
    view.SetCaption(ValueLabel::OSpar01Value, L"12345678");
    expectFits("longer caption");
}

TEST_F(View, EnabledFlagsGoToTheirControls) {
    // Lists the enabled controls directly inside the window. Comparing whole lists shows that a
    // call touched its own control and no other.
    const auto enabledNames = [&] {
        std::vector<std::string> names;
        for (const QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->isEnabled()) {
                names.push_back(w->objectName().toStdString());
            }
        }
        return names;
    };
    const std::vector<std::string> all = enabledNames();
    for (const Button button : All<Button>()) {
        const std::string name(ControlName(button));
        view.SetEnabled(button, false);
        EXPECT_FALSE(window.Find<QWidget>(name)->isEnabled()) << name;
        // Exactly one control fewer: disabling this one has not disabled a neighbour.
        EXPECT_EQ(enabledNames().size(), all.size() - 1) << name;
        view.SetEnabled(button, true);
        // The same names in the same order, so each round starts from the full set again.
        EXPECT_EQ(enabledNames(), all) << name;
    }
    for (const TextBox box : All<TextBox>()) {
        const std::string name(ControlName(box));
        view.SetEnabled(box, false);
        EXPECT_FALSE(window.Find<QWidget>(name)->isEnabled()) << name;
        EXPECT_EQ(enabledNames().size(), all.size() - 1) << name;
        view.SetEnabled(box, true);
        EXPECT_EQ(enabledNames(), all) << name;
    }
}

TEST_F(View, BackColoursAreTheApplicationsButtonFaceAndBaseColours) {
    const QPalette app = QApplication::palette();
    // If the two colours were equal, a view that mixed them up would still pass.
    ASSERT_NE(app.color(QPalette::Button), app.color(QPalette::Base));
    const std::vector<std::pair<SystemColour, QPalette::ColorRole>> colours = {
        {SystemColour::ButtonFace, QPalette::Button},
        {SystemColour::WindowBackground, QPalette::Base}};
    for (const auto& [colour, role] : colours) {
        for (const TextBox box : All<TextBox>()) {
            const std::string name(ControlName(box));
            view.SetBackColour(box, colour);
            const QWidget* widget = window.Find<QWidget>(name);
            // The colour holds whether the box is enabled or not.
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                // The box paints its background from its own Base role, so that is where the
                // colour is looked up, whichever role of the application it was taken from.
                EXPECT_EQ(widget->palette().color(group, QPalette::Base), app.color(role))
                    << name << " group " << group;
            }
        }
    }
}

TEST_F(View, BackColoursFollowAChangeOfTheColourScheme) {
    window.show();
    // The two boxes get different system colours, so that each can be seen to follow its own role
    // when the scheme changes.
    view.SetBackColour(TextBox::ResourceIDValue, SystemColour::ButtonFace);
    view.SetBackColour(TextBox::SymbolsFileValue, SystemColour::WindowBackground);
    const QPalette original = QApplication::palette();
    QPalette scheme = original;
    // Two colours that differ from each other, so swapped roles would show up.
    scheme.setColor(QPalette::Button, QColor(10, 20, 30));
    scheme.setColor(QPalette::Base, QColor(200, 190, 180));
    QApplication::setPalette(scheme);
    // The toolkit passes the new palette on to the widgets through its event queue.
    QCoreApplication::processEvents();
    // Read while the new scheme is still in force; once the palette is restored, the boxes follow
    // it back.
    const QColor resource =
        window.Find<QWidget>(std::string(ControlName(TextBox::ResourceIDValue)))
            ->palette()
            .color(QPalette::Base);
    const QColor symbols =
        window.Find<QWidget>(std::string(ControlName(TextBox::SymbolsFileValue)))
            ->palette()
            .color(QPalette::Base);
    // The palette belongs to the whole application, so it is put back before the results are
    // checked and later tests start from the original one.
    QApplication::setPalette(original);
    QCoreApplication::processEvents();
    EXPECT_EQ(resource, QColor(10, 20, 30));
    EXPECT_EQ(symbols, QColor(200, 190, 180));
}

TEST_F(View, GetTextReadsTheTextBoxAsTyped) {
    EXPECT_EQ(view.GetText(TextBox::ResourceIDValue), test_support::kDefaultResourceId);
    EXPECT_EQ(view.GetText(TextBox::SymbolsFileValue), L"TEST_ZOLVACCESSLIBRARY01.SYM");
    for (const TextBox box : All<TextBox>()) {
        const std::string name(ControlName(box));
        // Blanks and tabs at the ends must survive, as must empty text and a character beyond
        // U+FFFF. The 40000 characters exceed QLineEdit's default limit of 32767, so the boxes
        // must allow more than that or the text would come back cut short.
        for (const Text& text : {Text(L"  C:\\data\\a.sym \t"), Text(), Text(L"\u00e9\U0001F600"),
                                 Text(40000, L'x')}) {
            window.Find<QLineEdit>(name)->setText(QString::fromStdWString(text));
            EXPECT_EQ(view.GetText(box), text) << name;
        }
    }
}

// The box has no title of its own: it bears the program's display name, never the executable's file
// name.
TEST_F(View, MessageBoxHasTheTextAnOkButtonNoIconAndTheApplicationsTitle) {
    // Has to be there before the message is shown: ShowMessage returns once the box is answered,
    // and nobody else is there to click it.
    MessageBoxAnswerer answerer;
    view.ShowMessage(L"Symbols file <missing>: line 3\nsecond line");
    ASSERT_EQ(answerer.shown.size(), 1U);
    const ShownMessage& box = answerer.shown.front();
    // The angle brackets and the line break must arrive unchanged, which plain text format
    // ensures; rich text would take <missing> for a tag.
    EXPECT_EQ(box.text, "Symbols file <missing>: line 3\nsecond line");
    EXPECT_EQ(box.format, Qt::PlainText);
    EXPECT_EQ(box.title, "Zolv Access Library Sample");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(box.modal);
}

TEST_F(View, ScreenAndWindowSizesInTwips) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const logic::SizeTwips screenTwips = view.ScreenSize();
    // There are 1440 twips to the inch, so at 96 pixels to the inch one pixel is 15 twips.
    EXPECT_FLOAT_EQ(screenTwips.width, static_cast<float>(screen.width() * 15));
    EXPECT_FLOAT_EQ(screenTwips.height, static_cast<float>(screen.height() * 15));

    const QSize frame = window.frameGeometry().size();
    const logic::SizeTwips windowTwips = view.WindowOuterSize();
    EXPECT_FLOAT_EQ(windowTwips.width, static_cast<float>(frame.width() * 15));
    EXPECT_FLOAT_EQ(windowTwips.height, static_cast<float>(frame.height() * 15));
    // The window's own 377 by 499 pixels make 5655 by 7485 twips. The outer size includes the
    // frame, so it may be larger but not smaller.
    EXPECT_GE(windowTwips.width, 5655.0F);
    EXPECT_GE(windowTwips.height, 7485.0F);
}

TEST_F(View, MoveWindowPlacesTheFrameAndKeepsTheSize) {
    struct Case {
        float left;
        float top;
        QPoint position;
    };
    // Positions are divided by 15 and rounded: 1500 gives 100, while 3172.5 gives 211.5 and lands
    // on 212. 2257.5 gives 150.5 and must become 151, which rules out both cutting off and
    // rounding halves to the even number. Negative positions, left of or above the screen's
    // origin, are allowed.
    for (const Case& c : {Case{1500.0F, 750.0F, {100, 50}}, Case{3172.5F, 2257.5F, {212, 151}},
                          Case{-300.0F, -15.0F, {-20, -1}}, Case{0.0F, 0.0F, {0, 0}}}) {
        view.MoveWindow(c.left, c.top);
        // For a top-level window pos() is the corner of the frame, not of the area inside it.
        EXPECT_EQ(window.pos(), c.position) << c.left << ", " << c.top;
        EXPECT_EQ(window.size(), QSize(377, 499));
    }
}

TEST_F(View, ProgramFolderIsTheExecutablesFolder) {
    EXPECT_EQ(view.ProgramFolder(), QCoreApplication::applicationDirPath().toStdWString());
    EXPECT_FALSE(view.ProgramFolder().empty());
}

}  // namespace
}  // namespace zal::window
