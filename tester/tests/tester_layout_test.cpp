// The main window as built from UnitGUI.ui: every control's name, kind,
// parent, geometry, caption and stacking, the keyboard order, the trackbars,
// the memo, the window itself and whether every caption fits its control.
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QStyleOptionGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QtTest>

#include "UnitGUI.hpp"
#include "recording.hpp"

namespace {

// One expected control. The controls() and everyCaptionFits() tests read these rows straight from
// the table, while the creation order test relies on the order of the rows as well as their names,
// so moving a row changes what is tested.
struct Control {
    const char* name;
    // Compared with the exact class name from the meta object, so a subclass with its own Q_OBJECT
    // would not match its base's name here.
    const char* kind;
    const char* parent;
    // Left, top, width and height relative to the parent, not to the form: Button1 at 8, 16 lies
    // inside GroupBox1.
    QRect geometry;
    // A null pointer means the control has no caption to compare, as for the sliders. An empty
    // string is still compared, so the memo must start with no text.
    const char* caption;
};

// In creation order, each parent before its children.
const Control kControls[] = {
    {"Label1", "QLabel", "Form1", {8, 272, 75, 13}, "Console modes:"},
    {"GroupBox1", "QGroupBox", "Form1", {0, 0, 153, 249}, "Startup:"},
    {"Button1", "QPushButton", "GroupBox1", {8, 16, 137, 25}, "set error handler"},
    {"Button2", "QPushButton", "GroupBox1", {8, 48, 137, 25}, "create console"},
    {"Button3", "QPushButton", "GroupBox1", {8, 112, 137, 25}, "create format"},
    {"Button4", "QPushButton", "GroupBox1", {8, 144, 137, 25}, "set console option"},
    {"Button5", "QPushButton", "GroupBox1", {8, 176, 137, 25}, "open console"},
    {"Button6", "QPushButton", "GroupBox1", {8, 208, 137, 25}, "create surface"},
    {"GroupBox2", "QGroupBox", "Form1", {160, 0, 169, 249}, "Running:"},
    {"Button7", "QPushButton", "GroupBox2", {8, 16, 153, 25}, "lock surface"},
    {"Button8", "QPushButton", "GroupBox2", {8, 48, 153, 25}, "get surface dimension"},
    {"Button9", "QPushButton", "GroupBox2", {8, 80, 153, 25}, "now do something with pixels"},
    {"Button10", "QPushButton", "GroupBox2", {8, 112, 153, 25}, "unlock surface"},
    {"Button11", "QPushButton", "GroupBox2", {8, 144, 153, 25}, "copy to console"},
    {"Button12", "QPushButton", "GroupBox2", {8, 176, 153, 25}, "update console"},
    {"Button13", "QPushButton", "GroupBox2", {8, 208, 153, 25}, "console key pressed"},
    {"GroupBox3", "QGroupBox", "Form1", {336, 0, 113, 145}, "Shutdown:"},
    {"Button14", "QPushButton", "GroupBox3", {8, 16, 97, 25}, "close console"},
    {"Button15", "QPushButton", "GroupBox3", {8, 48, 97, 25}, "destroy format"},
    {"Button16", "QPushButton", "GroupBox3", {8, 80, 97, 25}, "destroy surface"},
    {"Button17", "QPushButton", "GroupBox3", {8, 112, 97, 25}, "destroy console"},
    {"MemoConsoleModes", "QPlainTextEdit", "Form1", {8, 288, 313, 241}, ""},
    {"Button18", "QPushButton", "Form1", {8, 80, 137, 25}, "get console mode list"},
    {"ButtonKickAss", "QPushButton", "Form1", {336, 176, 113, 25}, "start kick ass"},
    {"GroupBox4", "QGroupBox", "Form1", {336, 208, 385, 137}, " Random colors: "},
    {"Label4", "QLabel", "GroupBox4", {8, 104, 24, 13}, "Blue:"},
    {"Label3", "QLabel", "GroupBox4", {8, 64, 32, 13}, "Green:"},
    {"Label2", "QLabel", "GroupBox4", {8, 24, 23, 13}, "Red:"},
    {"TrackBarBlue", "QSlider", "GroupBox4", {40, 96, 337, 33}, nullptr},
    {"TrackBarGreen", "QSlider", "GroupBox4", {40, 56, 337, 33}, nullptr},
    {"TrackBarRed", "QSlider", "GroupBox4", {40, 16, 337, 33}, nullptr},
    {"GroupBox5", "QGroupBox", "Form1", {336, 352, 385, 145}, " Color bars: "},
    {"Label5", "QLabel", "GroupBox5", {8, 104, 24, 13}, "Blue:"},
    {"Label6", "QLabel", "GroupBox5", {8, 64, 32, 13}, "Green:"},
    {"Label7", "QLabel", "GroupBox5", {8, 24, 23, 13}, "Red:"},
    {"TrackBarBlue2", "QSlider", "GroupBox5", {40, 96, 337, 33}, nullptr},
    {"TrackBarGreen2", "QSlider", "GroupBox5", {40, 56, 337, 33}, nullptr},
    {"TrackBarRed2", "QSlider", "GroupBox5", {40, 16, 337, 33}, nullptr},
};

// Reads the visible text through whichever accessor the widget's class has. A widget of another
// class gives a null string, which is why the slider rows carry a null caption and skip the
// comparison.
QString caption(const QWidget* w) {
    if (auto b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto g = qobject_cast<const QGroupBox*>(w)) return g->title();
    if (auto m = qobject_cast<const QPlainTextEdit*>(w)) return m->toPlainText();
    return {};
}

}  // namespace

// Each test function, and each data row of one, gets a fresh form from init() and loses it in
// cleanup(), so values, focus and cut connections do not carry over. The expected controls come
// from kControls; the calls the form makes are read back through recording::calls().
class LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;

    // Searches the whole tree below the form, so controls inside group boxes are found by name
    // too. The result is null when no widget has that name.
    QWidget* control(const char* name) { return form->findChild<QWidget*>(QString::fromLatin1(name)); }

private slots:
    void init() {
        // Must come before the form is built, so that calls made by its constructor are still on
        // record when a test counts them.
        recording::reset();
        form = std::make_unique<TForm1>();
    }
    void cleanup() { form.reset(); }

    void controls_data() {
        QTest::addColumn<int>("row");
        // Passes the row's index and uses the control's name as the tag, so a failure names the
        // control.
        for (int i = 0; i < int(std::size(kControls)); ++i) QTest::newRow(kControls[i].name) << i;
    }

    void controls() {
        QFETCH(int, row);
        const Control& c = kControls[row];
        QWidget* w = control(c.name);
        QVERIFY(w);
        QCOMPARE(w->metaObject()->className(), c.kind);
        QCOMPARE(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        QCOMPARE(w->geometry(), c.geometry);
        if (c.caption) QCOMPARE(caption(w), QString::fromUtf8(c.caption));
    }

    void thirtyEightControlsInCreationOrder() {
        QStringList expected, actual;
        for (const Control& c : kControls) expected << QString::fromLatin1(c.name);
        // Depth first, each parent before its children, siblings bottom to top.
        std::function<void(QWidget*)> walk = [&](QWidget* parent) {
            // Qt keeps the child list in stacking order and changes it on raise() and lower(), so
            // this one walk checks both creation order and stacking.
            for (QObject* child : parent->children()) {
                auto w = qobject_cast<QWidget*>(child);
                // Widgets outside the table, such as the memo's inner viewport, are left out and
                // not descended into.
                if (!w || !expected.contains(w->objectName())) continue;
                actual << w->objectName();
                walk(w);
            }
        };
        walk(form.get());
        // The count is checked apart from the list, so that adding or dropping a table row also
        // fails here until the number is changed.
        QCOMPARE(actual.size(), 38);
        QCOMPARE(actual, expected);
    }

    void laterSiblingIsDrawnOnTop() {
        // Button18 belongs to the form but sits over GroupBox1's column.
        QWidget* button18 = control("Button18");
        // The centre of 8, 80, 137 by 25 is the point 76, 92, which also lies within GroupBox1.
        // childAt() returns the topmost widget there, so it would give the group box if that were
        // stacked above the button.
        QCOMPARE(form->childAt(button18->geometry().center()), button18);
    }

    void tabOrder() {
        const QStringList expected = {
            "Button1",        "Button2",       "Button3",      "Button4",       "Button5",     "Button6",
            "Button7",        "Button8",       "Button9",      "Button10",      "Button11",    "Button12",
            "Button13",       "Button14",      "Button15",     "Button16",      "Button17",    "MemoConsoleModes",
            "Button18",       "ButtonKickAss", "TrackBarBlue", "TrackBarGreen", "TrackBarRed", "TrackBarBlue2",
            "TrackBarGreen2", "TrackBarRed2"};
        QStringList actual;
        QWidget* start = control("Button1");
        // The focus chain is a ring through the widgets of the window, whether or not they take
        // focus. The walk starts at Button1 so that the collected list begins where the expected
        // one does.
        QWidget* w = start;
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && expected.contains(w->objectName())) actual << w->objectName();
            w = w->nextInFocusChain();
        } while (w != start && actual.size() <= expected.size());
        QCOMPARE(actual, expected);
    }

    void trackbars() {
        for (const char* name :
             {"TrackBarBlue", "TrackBarGreen", "TrackBarRed", "TrackBarBlue2", "TrackBarGreen2", "TrackBarRed2"}) {
            auto s = qobject_cast<QSlider*>(control(name));
            QVERIFY2(s, name);
            QCOMPARE(s->orientation(), Qt::Horizontal);
            QCOMPARE(s->minimum(), 1);
            QCOMPARE(s->maximum(), 256);
            // The sliders start at their maximum, the right-hand end.
            QCOMPARE(s->value(), 256);
            QCOMPARE(s->tickInterval(), 1);
            QCOMPARE(s->tickPosition(), QSlider::TicksBelow);
            QCOMPARE(s->singleStep(), 1);
            QCOMPARE(s->pageStep(), 2);
        }
    }

    // From the middle: the keys and a click on the track either side of the
    // handle move by the line and page steps.
    void trackbarSteps_data() {
        QTest::addColumn<int>("key");   // 0: a click on the track
        QTest::addColumn<int>("side");  // of the click: -1 left of the handle, 1 right
        QTest::addColumn<int>("value");
        // Up and PageUp toward the minimum, as Left.
        QTest::newRow("PageUp") << int(Qt::Key_PageUp) << 0 << 126;
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 0 << 130;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 127;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 129;
        QTest::newRow("Right") << int(Qt::Key_Right) << 0 << 129;
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << 127;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 1;
        QTest::newRow("End") << int(Qt::Key_End) << 0 << 256;
        QTest::newRow("click left") << 0 << -1 << 126;
        QTest::newRow("click right") << 0 << 1 << 130;
    }
    void trackbarSteps() {
        QFETCH(int, key);
        QFETCH(int, side);
        QFETCH(int, value);
        auto s = qobject_cast<QSlider*>(control("TrackBarRed"));
        // Nearly the middle of 1 to 256, which leaves room for a step, and for the click 40 pixels
        // off the handle, on both sides.
        s->setValue(128);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        if (key) {
            QTest::keyClick(s, Qt::Key(key));
        } else {
            // Where the style puts the track and the handle, with the slider's
            // own settings.
            QStyleOptionSlider option;
            // initFrom() fills in only what every widget has, such as rectangle, palette and
            // state. The slider's own fields must be copied by hand, or the style would place the
            // handle for a different range and value.
            option.initFrom(s);
            option.orientation = s->orientation();
            option.state |= QStyle::State_Horizontal;
            option.tickPosition = s->tickPosition();
            option.tickInterval = s->tickInterval();
            option.minimum = s->minimum();
            option.maximum = s->maximum();
            option.sliderPosition = option.sliderValue = s->value();
            QStyle* style = s->style();
            const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, s);
            const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s);
            const QPoint at(side < 0 ? handle.left() - 40 : handle.right() + 40, groove.center().y());
            // Makes sure the point is on the track and not on the handle, so a wrong position
            // fails here instead of looking like a wrong step below.
            QCOMPARE(style->hitTestComplexControl(QStyle::CC_Slider, &option, at, s), QStyle::SC_SliderGroove);
            QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, at);
        }
        QCOMPARE(s->value(), value);
    }

    // Return, Enter and Space click the focused button, as buttons do on the
    // desktop; the handlers are cut off, so only the clicks are seen.
    void keysClickTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void keysClickTheFocusedButton() {
        QFETCH(int, key);
        form->show();
        // Setting the focus takes effect only in an active window, so being exposed is not enough
        // for this test.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        for (const Control& c : kControls) {
            auto b = qobject_cast<QPushButton*>(control(c.name));
            if (!b) continue;
            // Null for receiver and slot cuts every connection of clicked, a spy's included, so
            // this has to come before the spy is made.
            QObject::disconnect(b, &QAbstractButton::clicked, nullptr, nullptr);
            QSignalSpy clicked(b, &QAbstractButton::clicked);
            b->setFocus(Qt::TabFocusReason);
            // The key goes to the window, not to the button, so Qt delivers it to whichever widget
            // has the focus; a button that failed to take the focus would count no click.
            QTest::keyClick(form->windowHandle(), Qt::Key(key));
            QVERIFY2(clicked.count() == 1, c.name);
        }
        QCOMPARE(recording::calls().size(), size_t{0});
    }

    void memo() {
        auto m = qobject_cast<QPlainTextEdit*>(control("MemoConsoleModes"));
        QVERIFY(m->toPlainText().isEmpty());
        QVERIFY(!m->isReadOnly());
        QCOMPARE(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Tab leaves the memo instead of typing a tab character, which keeps the keyboard order
        // going past it.
        QVERIFY(m->tabChangesFocus());
    }

    void window() {
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Orvane Nuvela Tester"));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The sizing to the frame runs once the window is up, and looks again
        // every 20 ms (a window manager tells its frame later).
        QTRY_COMPARE(form->frameGeometry(), QRect(30, 39, 736, 563));
        QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
        QCOMPARE(form->font().pixelSize(), 11);
        // QFont holds the family asked for, QFontInfo the one actually found, so a substituted
        // font is caught here.
        const QFontInfo info(form->font());
        QCOMPARE(info.family(), QStringLiteral("MS Sans Serif"));
        const QFontMetrics metrics(form->font());
        QCOMPARE(metrics.height(), 13);
        QCOMPARE(metrics.ascent(), 11);
    }

    // A group box's caption stands in its frame's top edge, 8 pixels in: the
    // frame's top line runs through the caption's middle (Qt's styles draw it
    // below the caption); the contents keep their place (controls(), above).
    void groupCaptionsInTheFrame() {
        // The form is not shown; grab() renders each group box into an image regardless.
        for (QGroupBox* group : form->findChildren<QGroupBox*>()) {
            const QImage image = group->grab().toImage();
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            const QRect label =
                group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            const QString where = group->objectName();
            QCOMPARE(label.left(), 8);
            // Down the right-hand part, clear of the caption and the corner, the
            // first pixel that is not the background is the frame's top line.
            const QRgb background = image.pixel(image.width() - 12, 0);
            int top = -1;
            for (int y = 0; y < image.height() && top < 0; ++y)
                if (image.pixel(image.width() - 12, y) != background) top = y;
            // A caption 13 pixels high from row 0 has its middle at row 6, so a line at rows 5 to
            // 7 passes. If no line was found, top is still -1 and this fails before top is used as
            // a pixel row.
            QVERIFY2(std::abs(top - label.center().y()) <= 1,
                     qPrintable(QStringLiteral("%1: frame at %2, caption's middle at %3")
                                    .arg(where)
                                    .arg(top)
                                    .arg(label.center().y())));
            // Behind the caption the line breaks: the caption's row right of its text is line, within it only text.
            QVERIFY2(image.pixel(label.right() + 6, top) != background, qPrintable(where));
            // One pixel left of the text is already background, so the gap in the line begins
            // before the caption does.
            QCOMPARE(image.pixel(label.left() - 1, top), background);
        }
    }

    void everyCaptionFits() {
        for (const Control& c : kControls) {
            // The null test must come first, since the second one reads the first character.
            if (!c.caption || !*c.caption) continue;
            QWidget* w = control(c.name);
            const QFontMetrics fm(w->font());
            const int text = fm.horizontalAdvance(QString::fromUtf8(c.caption));
            int room = w->width();
            // Button9 is 153 wide, which leaves 147 pixels for its text.
            if (qobject_cast<QPushButton*>(w)) room -= 2 * 3;  // the button's bevel and focus frame
            if (qobject_cast<QGroupBox*>(w)) room -= 2 * 8;    // the title's indent and the frame
            QVERIFY2(text <= room, qPrintable(QStringLiteral("%1: %2 > %3").arg(c.name).arg(text).arg(room)));
            QVERIFY2(fm.height() <= w->height(), c.name);
        }
    }

    void nothingIsCalledAtStartOrClose() {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form->close());
        // Destroys the form before the calls are counted, so that anything its destructor calls is
        // included. The reset in cleanup() then finds nothing left to delete.
        form.reset();
        QCOMPARE(recording::calls().size(), size_t{0});
    }
};

// Supplies main() with the application object that widgets need, then runs the private slots. The
// moc output is included below because the Q_OBJECT class is declared in a source file, not a
// header.
QTEST_MAIN(LayoutTest)
#include "tester_layout_test.moc"
