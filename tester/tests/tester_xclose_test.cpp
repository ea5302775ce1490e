// Closing the window from the window system while the colour bars run, on a
// real X server: the window stays and the frames go on; once the run is
// stopped the window closes and the event loop ends.
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include "UnitGUI.hpp"
#include "recording.hpp"

namespace {

class CloseCounter : public QObject {
public:
    int closes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) ++closes;
        return false;
    }
};

}  // namespace

class XCloseTest : public QObject {
    Q_OBJECT

private slots:
    void closeRequestDuringARun() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        recording::reset();
        recording::setResult("ConsoleWidth", 32);
        recording::setResult("ConsoleHeight", 16);
        recording::setSurface(32, 16);
        TForm1 form;
        form.setBoxRunner([](QMessageBox&) -> QAbstractButton* { return nullptr; });
        auto press = [&form](const char* name) { form.findChild<QPushButton*>(QString::fromLatin1(name))->click(); };
        for (const char* name : {"Button2", "Button3", "Button6"}) press(name);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        CloseCounter counter;
        form.installEventFilter(&counter);

        int frames = 0, closedAt = 0;
        bool visibleAfterClose = false, requested = false;
        recording::setHook([&](std::string_view op) {
            if (op != "ConsoleUpdate") return;
            ++frames;
            if (frames == 2)
                requested = QProcess::execute(QStringLiteral(X_CLOSE_REQUEST), {QString::number(form.winId())}) == 0;
            if (closedAt == 0 && counter.closes > 0) closedAt = frames;
            // A few frames after the request was refused: still there, then stop.
            if ((closedAt > 0 && frames == closedAt + 3) || frames == 20000) {
                visibleAfterClose = form.isVisible();
                QMetaObject::invokeMethod(
                    &form, [&] { press("ButtonKickAss"); }, Qt::QueuedConnection);
            }
        });
        QTimer::singleShot(0, &form, [&] { press("ButtonKickAss"); });
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(7); });  // a stuck run
        const int rc = QCoreApplication::exec();
        recording::setHook(nullptr);
        qInfo("frames %d, close seen at frame %d, closes %d, visible %d", frames, closedAt, counter.closes,
              int(form.isVisible()));

        QVERIFY(requested);
        QCOMPARE(rc, 0);
        QVERIFY2(closedAt > 0, "the close request never reached the window");
        QVERIFY(visibleAfterClose);
        QCOMPARE(frames, closedAt + 3);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.state().kickAssRunning);
    }
};

QTEST_MAIN(XCloseTest)
#include "tester_xclose_test.moc"
