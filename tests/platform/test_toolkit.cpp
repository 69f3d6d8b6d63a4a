#include <gtest/gtest.h>

#include <QFileSystemModel>
#include <QTest>
#include <QTranslator>

#include "TestUtil.h"
#include "platform/Toolkit.h"

using namespace vonkel;

TEST(ProgressBar, PositionFollowsEveryCallWhileTheScreenFollowsAtItsOwnPace) {
    TProgressBar bar;
    bar.setRange(0, 100);
    QElapsedTimer clock;
    clock.start();
    bar.SetPosition(10);  // the first move shows at once
    EXPECT_EQ(bar.value(), 10);
    for (int p = 11; p <= 60; ++p) bar.SetPosition(p);
    EXPECT_EQ(bar.Position(), 60);
    if (clock.elapsed() < TProgressBar::ShowIntervalMs - 5) {
        EXPECT_EQ(bar.value(), 10);  // nothing more shown within the interval
    }
    QTest::qWait(TProgressBar::ShowIntervalMs * 3);
    EXPECT_EQ(bar.value(), 60);  // the last position is shown once it is due
    bar.SetPosition(100);
    EXPECT_EQ(bar.value(), 100);  // a move after a quiet interval shows at once
    bar.setValue(42);             // a value set directly is the position
    EXPECT_EQ(bar.Position(), 42);
}

TEST(NameLabel, TextFollowsEveryNameWhileThePaintsFollowAtTheirOwnPace) {
    // Counts the paints the label gets.
    struct Counted : TNameLabel {
        int paints = 0;
        void paintEvent(QPaintEvent* e) override {
            ++paints;
            TNameLabel::paintEvent(e);
        }
    } label;
    label.resize(200, 20);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    QTest::qWait(TNameLabel::ShowIntervalMs * 2);
    const int before = label.paints;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 200; ++i) {
        label.SetName(QString("IMG_%1.JPG").arg(i));
        EXPECT_EQ(label.text(), QString("IMG_%1.JPG").arg(i));  // always the latest name
        QCoreApplication::processEvents();
    }
    const qint64 took = clock.elapsed();
    QTest::qWait(TNameLabel::ShowIntervalMs * 3);
    EXPECT_TRUE(label.updatesEnabled());
    // About one paint per interval, and one for the last name.
    EXPECT_LE(label.paints - before, took / TNameLabel::ShowIntervalMs + 3);
    EXPECT_GE(label.paints - before, 1);
}

TEST(ScaleBy, MultipliesThenDividesAndKeepsTheCorner) {
    QWidget w;
    w.setGeometry(50, 60, 400, 277);
    w.setFixedSize(400, 277);
    QWidget child(&w);
    child.setGeometry(8, 240, 377, 25);
    ScaleBy(&w, 120, 96);
    EXPECT_EQ(w.size(), QSize(500, 346));
    EXPECT_EQ(child.geometry(), QRect(10, 300, 471, 31));
    EXPECT_EQ(w.pos(), QPoint(50, 60));
    ScaleBy(&w, 96, 96);
    EXPECT_EQ(w.size(), QSize(500, 346));
}

namespace {
// Counts the events it is sent through the queue.
class EventCounter : public QObject {
  public:
    int seen = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++seen;
            return true;
        }
        return QObject::event(e);
    }
};
}  // namespace

TEST(Pump, RunsTheHookEveryTimeAndHandlesTheQueueAtLeastEveryInterval) {
    EventCounter counter;
    int hooked = 0;
    vtest::ScopedPumpHook hook([&] { ++hooked; });
    QTest::qWait(2);  // the queue is due
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    Application().ProcessMessages();
    EXPECT_EQ(counter.seen, 1);
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    QElapsedTimer clock;
    clock.start();
    while (counter.seen < 2 && clock.nsecsElapsed() < 50 * TApplication::PumpIntervalNs)
        Application().ProcessMessages();
    EXPECT_EQ(counter.seen, 2);  // handled within the interval, give or take a slow machine
    EXPECT_GT(hooked, 1);
}

TEST(Translations, QtsOwnDialogTextsAreDutch) {
    // The words of the folder browser that are Qt's, not the program's.
    QTranslator* nl = LoadQtTranslations();
    ASSERT_NE(nl, nullptr) << "qtbase_nl.qm missing: install qt6-translations-l10n";
    QFileSystemModel model;
    const auto header = [&](int column) {
        return model.headerData(column, Qt::Horizontal).toString().toStdString();
    };
    EXPECT_EQ(header(0), "Naam");
    EXPECT_EQ(header(1), "Grootte");
    EXPECT_EQ(header(3), "Datum gewijzigd");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Directories").toStdString(), "Mappen");
    QCoreApplication::removeTranslator(nl);
    delete nl;
}
