#include <gtest/gtest.h>

#include <QTest>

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
    bar.SetPosition(61);
    bar.SetPosition(100);  // either end shows at once
    EXPECT_EQ(bar.value(), 100);
    bar.SetPosition(0);
    EXPECT_EQ(bar.value(), 0);
    bar.setValue(42);  // a value set directly is the position
    EXPECT_EQ(bar.Position(), 42);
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
