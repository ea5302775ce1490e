// The form on a real desktop (X with a window manager, run through
// with-xvfb.sh --wm openbox, at the QT_SCALE_FACTOR the test is given; or
// Qt's Wayland platform under with-weston.sh): its outer frame at 30, 39,
// 736 x 563 once the manager has told its extents (on Wayland the size only);
// the face for the screen's pixel ratio; every caption drawn whole inside its
// control, at a readable size (the widgets are grabbed and their text's ink
// measured); and message boxes in a proportional face even where fontconfig
// resolves sans-serif to a monospaced one.
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QStyleOptionGroupBox>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "UnitGUI.hpp"
#include "recording.hpp"

namespace {

// The columns and rows of a widget's grab that hold text ink (dark pixels),
// in the widget's own coordinates; empty when there is none.
QRectF inkOf(QWidget* w, const QRect& area) {
    const QImage image = w->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect device = QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio).toRect();
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
    for (int y = std::max(0, device.top()); y <= std::min(image.height() - 1, device.bottom()); ++y)
        for (int x = std::max(0, device.left()); x <= std::min(image.width() - 1, device.right()); ++x)
            if (qGray(image.pixel(x, y)) < 110) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {left / ratio, top / ratio, (right + 1 - left) / ratio, (bottom + 1 - top) / ratio};
}

QString caption(const QWidget* w) {
    if (auto b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto g = qobject_cast<const QGroupBox*>(w)) return g->title();
    return {};
}

}  // namespace

class DesktopFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    qreal leastSpare = 1e9;
    QString tightest;

    static bool onX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }
    static bool onWayland() { return QGuiApplication::platformName() == QStringLiteral("wayland"); }

private slots:
    void initTestCase() {
        QVERIFY2(onX11() || onWayland(), "run under with-xvfb.sh --wm openbox or with-weston.sh");
        recording::reset();
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanupTestCase() {
        // The figure for the record: how close the tightest caption comes to
        // its control's edge at this ratio.
        if (!tightest.isEmpty())
            qInfo("ratio %g, %s: tightest caption %s, %g px spare", form->devicePixelRatioF(),
                  qPrintable(QFontInfo(form->font()).family()), qPrintable(tightest), leastSpare);
        form.reset();
    }

    void outerFrameAsDesigned() {
        // The manager tells the frame a moment after the window maps.
        QTRY_VERIFY_WITH_TIMEOUT(form->frameGeometry().size() != form->size(), 3000);
        // At a fractional ratio the frame's device pixels round to within one
        // logical pixel.
        const int slack = qFuzzyCompare(form->devicePixelRatioF(), std::round(form->devicePixelRatioF())) ? 0 : 1;
        // A Wayland client cannot place its windows: there the compositor
        // decides where the frame goes, and only its size is the form's.
        const auto near = [&] {
            const QRect f = form->frameGeometry();
            const bool placed = onWayland() || (std::abs(f.x() - 30) <= slack && std::abs(f.y() - 39) <= slack);
            return placed && std::abs(f.width() - 736) <= slack && std::abs(f.height() - 563) <= slack;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(near(),
                                  qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                 .arg(form->frameGeometry().x())
                                                 .arg(form->frameGeometry().y())
                                                 .arg(form->frameGeometry().width())
                                                 .arg(form->frameGeometry().height())),
                                  3000);
    }

    void faceForThePixelRatio() {
        const qreal ratio = form->devicePixelRatioF();
        const QFontInfo info(form->font());
        QCOMPARE(form->font().pixelSize(), 11);
        if (qFuzzyCompare(ratio, 1.0)) {
            QCOMPARE(info.family(), QStringLiteral("MS Sans Serif"));
        } else {
            // No strike of the bitmap face has 11 x ratio pixels.
            QCOMPARE(info.family(), QStringLiteral("Tahoma"));
        }
    }

    void captionsDrawnWholeAndReadable_data() {
        QTest::addColumn<QString>("name");
        for (QWidget* w : form->findChildren<QWidget*>()) {
            if (caption(w).trimmed().isEmpty()) continue;
            QTest::newRow(qPrintable(w->objectName())) << w->objectName();
        }
    }

    void captionsDrawnWholeAndReadable() {
        QFETCH(QString, name);
        QWidget* w = form->findChild<QWidget*>(name);
        QVERIFY(w);
        // The focused button draws the default button's dark frame round its
        // bevel: no text, but it would count as ink.
        if (w->hasFocus()) w->clearFocus();
        const QFontMetricsF metrics(w->font(), w);
        const QString text = caption(w);
        const qreal advance = metrics.horizontalAdvance(text.trimmed());
        QRect area = w->rect();
        qreal inset = 0;
        if (qobject_cast<QPushButton*>(w)) inset = 2;  // the bevel: text reaching it was cut
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // The caption where the style puts it, in the frame's top edge: the
            // frame's line breaks there.
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.textAlignment = group->alignment();
            option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            option.lineWidth = 1;
            area = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        }
        const QRectF ink = inkOf(w, area);
        const QString where = QStringLiteral("%1 \"%2\": ink %3..%4 (%5 wide, %6 high) in %7 px, text %8 wide")
                                  .arg(name, text)
                                  .arg(ink.left())
                                  .arg(ink.right())
                                  .arg(ink.width())
                                  .arg(ink.height())
                                  .arg(w->width())
                                  .arg(advance);
        QVERIFY2(!ink.isEmpty(), qPrintable(where));
        QVERIFY2(ink.left() >= inset && ink.right() <= w->width() - inset, qPrintable(where));
        // Whole: the ink spans the text's advance, less the first and last
        // glyphs' bearings; neither cut short nor spread out.
        QVERIFY2(ink.width() >= advance - 3 && ink.width() <= advance + 2, qPrintable(where));
        // Readable: capitals and ascenders stand most of the face's 11 pixels.
        QVERIFY2(ink.height() >= 7, qPrintable(where));
        const qreal spare = std::min(ink.left() - inset, w->width() - inset - ink.right());
        if (spare < leastSpare) leastSpare = spare, tightest = where;
    }

    void messageBoxesInAProportionalFace() {
        QFont used;
        form->setBoxRunner([&](QMessageBox& box) -> QAbstractButton* {
            used = box.font();
            return nullptr;
        });
        form->ShowMessage(QStringLiteral("a console key was pressed"));
        const QFontMetricsF metrics(used);
        QVERIFY2(metrics.horizontalAdvance(QLatin1Char('i')) < metrics.horizontalAdvance(QLatin1Char('W')),
                 qPrintable(QFontInfo(used).family()));
    }
};

QTEST_MAIN(DesktopFormTest)
#include "tester_desktop_form_test.moc"
