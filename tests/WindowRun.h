#pragma once
// A copy run through the window works on a thread of its own: these let the
// test's window handle events, as the real program's loop would, until the
// run has ended.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

#include "ui/u_vonkel.h"

namespace vtest {

// Handles the window's events until its run has ended; the bound only
// guards against a run that never ends.
inline void AwaitRunEnd(vonkel::TForm1& form,
                        std::chrono::seconds bound = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    // Wakes the wait for events below when nothing else does: a run that
    // hangs sends none, and the bound must still be looked at.
    QTimer wake;
    wake.start(100);
    while (form.Running()) {
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the run did not end";
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Start, and the whole run.
inline void RunToEnd(vonkel::TForm1& form) {
    form.StartBtnClick();
    AwaitRunEnd(form);
}

}  // namespace vtest
