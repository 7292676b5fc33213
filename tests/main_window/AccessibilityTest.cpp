#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <string>

#include "main_window/MainWindow.h"
#include "main_window/WindowView.h"

namespace zal::window {
namespace {

// What the accessibility bridge hands to assistive technology, read through QAccessible.
class Accessibility : public ::testing::Test {
protected:
    MainWindow window;
    WindowView view{window};

    QAccessibleInterface* Accessible(const std::string& name) {
        QObject* object = name == "PositionValue window" ? static_cast<QObject*>(&window)
                                                         : window.Find<QWidget>(name);
        EXPECT_NE(object, nullptr) << name;
        QAccessibleInterface* iface =
            object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
        EXPECT_NE(iface, nullptr) << name;
        return iface;
    }
};

TEST_F(Accessibility, TheWindowIsADialogNamedByItsCaption) {
    QAccessibleInterface* iface = Accessible("PositionValue window");
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Dialog);
    EXPECT_EQ(iface->text(QAccessible::Name), "Zolv Access Library Sample");
    EXPECT_EQ(iface->object(), &window);
    // Its controls are its children over the bridge.
    EXPECT_GT(iface->childCount(), 0);
    EXPECT_NE(iface->indexOfChild(Accessible("ResourceIDValue")), -1);
}

// Each text box bears the caption of the label before it and is labelled by that label; its value
// is its text.
TEST_F(Accessibility, EachTextBoxIsNamedByItsLabel) {
    struct Case {
        const char* box;
        const char* label;
        const char* name;
        const char* value;
    };
    for (const Case& c : {Case{"ResourceIDValue", "ResourceIDLabel", "Resource ID",
                               "{6C053B0A-9CFE-4FA6-AD1A-63DF03C979CB}"},
                          Case{"SymbolsFileValue", "SymbolsFileLabel", "Symbols File",
                               "TEST_ZOLVACCESSLIBRARY01.SYM"}}) {
        QAccessibleInterface* box = Accessible(c.box);
        QAccessibleInterface* label = Accessible(c.label);
        ASSERT_NE(box, nullptr);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(box->role(), QAccessible::EditableText) << c.box;
        EXPECT_EQ(box->text(QAccessible::Name), c.name) << c.box;
        EXPECT_EQ(box->text(QAccessible::Value), c.value) << c.box;
        bool labelled = false;
        for (const auto& [other, relation] : box->relations(QAccessible::Label)) {
            labelled = labelled || other == label;
        }
        EXPECT_TRUE(labelled) << c.box;
        // The label keeps its own name, its text.
        EXPECT_EQ(label->text(QAccessible::Name), c.name) << c.label;
    }
    // A name that follows what the user types would be the value read twice.
    window.Find<QLineEdit>("ResourceIDValue")->setText("{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(Accessible("ResourceIDValue")->text(QAccessible::Name), "Resource ID");
}

// Screen readers read the values as the labels' names, which follow their captions.
TEST_F(Accessibility, ValueLabelsAreNamedByTheirCaptions) {
    view.SetCaption(logic::ValueLabel::SecondsValue, L"4711");
    view.SetCaption(logic::ValueLabelArray::PiecesValue, 2, L"???");
    for (const auto& [name, caption] :
         {std::pair{"SecondsValue", "4711"}, std::pair{"PiecesValue(2)", "???"},
          std::pair{"MeanTimeLabel", "Mean Time to Resource Access"}}) {
        QAccessibleInterface* iface = Accessible(name);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::StaticText) << name;
        EXPECT_EQ(iface->text(QAccessible::Name), caption) << name;
    }
}

// Naming the text boxes gives no label an access key: Alt with any letter of the input labels'
// captions leaves the focus where it is.
TEST_F(Accessibility, TheInputLabelsHaveNoAccessKeys) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* open = window.Find<QWidget>("OpenButton");
    for (const char* name : {"ResourceIDLabel", "SymbolsFileLabel"}) {
        const QString caption = window.Find<QLabel>(name)->text();
        EXPECT_FALSE(caption.contains('&')) << name;
        for (const QChar letter : caption) {
            if (!letter.isLetter()) {
                continue;
            }
            open->setFocus();
            QTest::keyClick(&window, letter.toLower().toLatin1(), Qt::AltModifier);
            EXPECT_EQ(QApplication::focusWidget(), open) << name << " Alt+" << letter.toLatin1();
        }
    }
}

}  // namespace
}  // namespace zal::window
