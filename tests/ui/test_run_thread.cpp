// The copy run on its own thread, seen from the window: whatever a card
// does, the window answers, Esc and a close are obeyed, every run ends, and
// the log keeps every line.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "WindowRun.h"
#include "engine/RunFixture.h"
#include "engine/RunSeams.h"
#include "ui/u_vonkel.h"

using namespace vonkel;
namespace fs = std::filesystem;

namespace {

using RunThreadTest = vtest::RunFixture;
const std::string kAborted = "Kopi\xC3\xABren afgebroken door gebruiker.";

// Lets the window handle events until done() holds; the bound only guards
// against a test that would otherwise never end.
template <typename F>
bool HandleEventsUntil(F done, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t p = 0, end; (end = text.find("\r\n", p)) != std::string::npos; p = end + 2)
        lines.push_back(text.substr(p, end - p));
    return lines;
}

TEST_F(RunThreadTest, AReadThatNeverReturnsNeitherHoldsTheWindowNorNamesItsFile) {
    // A card whose read of IMG_0002.JPG does not answer until the test lets
    // it go. Meanwhile the window handles its events; Esc ends the run with
    // the abort notice, and a close ends the window with the settings
    // saved and the log's block closed. Nothing of the held photo ever gets
    // a name, also once its read returns.
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "Esc");
        const std::string tag = byClose ? "-dicht" : "-esc";
        vtest::FlipDrive card(root / ("kaartdata" + tag), root / ("kaart" + tag), "nergens", false,
                              "--hold IMG_0002");
        if (!card.Mounted()) GTEST_SKIP() << "needs root and FUSE";
        src = root / ("kaart" + tag + "/");
        dst = root / ("doel" + tag + "/");
        fs::create_directories(dst);
        dialogs.shown.clear();
        fs::remove(root / "vonkel.log");
        for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
            Photo(name, std::string(70000, name[7]));
        auto form = Window({"/USELOG"});
        Options(*form, true, true, false);
        form->show();
        form->StartBtnClick();
        ASSERT_TRUE(HandleEventsUntil([&] {
            const auto wait = form->Run().progress.walkWaits.Current();
            return wait && wait->side == WaitSide::Source && wait->name == "IMG_0002.JPG";
        }));
        bool handled = false;
        QTimer::singleShot(0, form.get(), [&] { handled = true; });
        EXPECT_TRUE(HandleEventsUntil([&] { return handled; }));

        if (byClose)
            form->close();
        else
            QTest::keyClick(form.get(), Qt::Key_Escape);
        vtest::AwaitRunEnd(*form, std::chrono::seconds(20));
        EXPECT_FALSE(form->Running());
        if (byClose) {
            EXPECT_TRUE(dialogs.shown.empty());
            EXPECT_FALSE(form->isVisible());
            EXPECT_TRUE(fs::exists(root / "vonkel.INI"));
        } else {
            EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kAborted});
            form->close();
        }
        const std::vector<std::string> log = Lines(vtest::ReadFile(root / "vonkel.log"));
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[log.size() - 2].rfind("Kopieerproces be\xC3\xABindigd op: ", 0), 0u);
        // The photo that was whole before the card hung has its name, and
        // its line, before the run's end: it did not wait for the card.
        EXPECT_EQ(vtest::ReadFile(dst + "IMG_0001.JPG"), std::string(70000, '1'));
        EXPECT_EQ(log[log.size() - 3], src + "IMG_0001.JPG --> " + dst + "IMG_0001.JPG  [Ok.]");

        card.Release();
        EXPECT_TRUE(RunThread::AwaitNone(20000));
        EXPECT_FALSE(fs::exists(dst + "IMG_0002.JPG"));
        EXPECT_FALSE(fs::exists(dst + "IMG_0003.JPG"));
        EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
    }
}

// The names in folder, sorted; copies in the making (hidden) left out.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] != '.' && !vtest::IsChecksumList(e.path()))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(RunThreadTest, AStopWaitsForASlowDestinationAndNamesEveryWholeCopyBeforeTheNotice) {
    // A destination that answers each flush after 400 ms, as a slow stick
    // or a network share does: Esc while the fourth photo is copied gives
    // that one up, and the three whole before it get their names and their
    // lines before the abort notice, however long their flush takes. The
    // panel meanwhile says it waits for the destination.
    vtest::FlipDrive drive(root / "opslag", root / "stick", "nergens", false, "--slow-flush 400");
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    dst = root / "stick/";
    for (int i = 1; i <= 5; ++i)
        Photo("IMG_000" + std::to_string(i) + ".JPG", std::string(70000, char('0' + i)));
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    form->show();
    std::string panel;
    Application().PumpHook = [&] {
        if (form->FnLabel->text() != "IMG_0004.JPG" || form->Run().cancelled) return;
        QTest::keyClick(form.get(), Qt::Key_Escape);
        QTimer::singleShot(300, form.get(), [&] {
            form->ShowProgress();
            panel = form->ProgressLabel->text().toStdString();
        });
    };
    std::vector<std::string> namedAtNotice;
    std::string logAtNotice;
    dialogs.onShow = [&](TMessageForm&) {
        namedAtNotice = Names(dst);
        logAtNotice = vtest::ReadFile(root / "vonkel.log");
    };
    vtest::RunToEnd(*form);
    Application().PumpHook = nullptr;
    form->close();
    const std::vector<std::string> three{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"};
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kAborted});
    EXPECT_EQ(namedAtNotice, three);
    EXPECT_EQ(Names(dst), three);
    EXPECT_NE(panel.find("Wacht op het doel"), std::string::npos) << panel;
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    for (const std::string& name : three)
        EXPECT_NE(log.find(src + name + " --> " + dst + name + "  [Ok.]"), std::string::npos)
            << log;
    EXPECT_EQ(log.find("IMG_0004"), std::string::npos) << log;
    // The run's block is closed and in the file before the notice waits.
    EXPECT_NE(logAtNotice.find("Kopieerproces be\xC3\xABindigd op: "), std::string::npos)
        << logAtNotice;
}

TEST_F(RunThreadTest, EveryCallOfTheRunReachesTheWindowOnceAndInOrder) {
    // The run's thread sends calls as fast as it can while the window takes
    // them: none is lost, none doubled, the order kept.
    auto form = Window({"/USELOG"});
    auto bridge = std::make_shared<RunBridge>(*form);
    constexpr int kCalls = 20000;
    std::thread run([&] {
        for (int i = 0; i < kCalls; ++i) bridge->LogLeftOut("/kaart/" + std::to_string(i));
    });
    std::string log;
    const auto all = [&] {
        FlushLog(form->UseLog, form->LogFile);
        log = vtest::ReadFile(root / "vonkel.log");
        return log.find("/kaart/" + std::to_string(kCalls - 1) + " ") != std::string::npos;
    };
    EXPECT_TRUE(HandleEventsUntil(all));
    run.join();
    bridge->Retire();
    std::size_t at = 0;
    for (int i = 0; i < kCalls; ++i) {
        const std::string line = "/kaart/" + std::to_string(i) + "  [Buiten het filter]\r\n";
        const std::size_t found = log.find(line, at);
        ASSERT_EQ(found, at == 0 ? found : at) << i;  // the next line, right after the last
        at = found + line.size();
    }
    EXPECT_EQ(log.size(), at);
    form->close();
}

TEST_F(RunThreadTest, ACallTheRunWaitsOnReturnsWhenTheWindowLetsGo) {
    // The run waits for the answer to a message the window has not taken
    // yet; the window lets go of the run: the wait ends at once.
    auto form = Window();
    auto bridge = std::make_shared<RunBridge>(*form);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::thread run([bridge, answered] {
        bridge->ShowError("Fout");
        *answered = true;
    });
    // Not taken: the window handles no event meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(*answered);
    bridge->Detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!*answered && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(*answered);
    // A wait that never ends is left behind rather than waited for.
    if (*answered)
        run.join();
    else
        run.detach();
    EXPECT_TRUE(dialogs.shown.empty());
    form->close();
}

TEST_F(RunThreadTest, ADestinationThatStopsAnsweringIsLetGoOfAndNothingIsNamedAfterTheNotice) {
    // A batch of two copies is being flushed when the destination stops
    // answering (a frozen file system): its flush, and the walk's next
    // file, hang. Esc: five seconds without an answer later the run is let
    // go of, with the abort notice. Once the destination answers again,
    // nothing of the run gets a name, and every name in the folder is in
    // the log.
    vtest::FlipDrive drive(root / "opslag", root / "stick", "nergens", false, "--stall");
    if (!drive.Mounted()) GTEST_SKIP() << "needs root and FUSE";
    dst = root / "stick/";
    for (int i = 1; i <= 4; ++i)
        Photo("IMG_000" + std::to_string(i) + ".JPG", std::string(70000, char('0' + i)));
    vtest::ScopedBatchLimit batchesOfTwo(2);
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    form->show();
    // The stall begins while the second photo is copied (its first block
    // is written): the batch of the first two is handed over to be flushed,
    // the third cannot be made.
    Application().PumpHook = [&] {
        if (form->FnLabel->text() == "IMG_0002.JPG" &&
            form->Run().progress.InHand().value_or(0) > 0 && !fs::exists(root / "opslag/.stall"))
            vtest::WriteFile(root / "opslag/.stall", "");
    };
    form->StartBtnClick();
    WaitSlot::Clock::time_point unanswered{};
    ASSERT_TRUE(HandleEventsUntil([&] {
        const auto wait = form->Run().progress.walkWaits.Current();
        if (wait) unanswered = wait->since;
        return wait && wait->side == WaitSide::Dest && wait->name == "IMG_0003.JPG" &&
               WaitSlot::Clock::now() - wait->since > std::chrono::milliseconds(200);
    }));
    Application().PumpHook = nullptr;
    // What the drive holds, seen past it: a look through it would wait for
    // the folder the stalled call holds.
    const std::string stored = root / "opslag/";
    std::vector<std::string> namedAtNotice;
    dialogs.onShow = [&](TMessageForm&) { namedAtNotice = Names(stored); };
    QTest::keyClick(form.get(), Qt::Key_Escape);
    vtest::AwaitRunEnd(*form, std::chrono::seconds(30));
    EXPECT_GE(WaitSlot::Clock::now() - unanswered, RunProgress::LetGoAfter);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kAborted});
    form->close();

    // The flushes answer first, while the walk still waits: the batch
    // that was being flushed gets no name.
    vtest::WriteFile(stored + ".release-flush", "");
    HandleEventsUntil([&] { return Names(stored) != namedAtNotice; }, std::chrono::seconds(2));
    EXPECT_EQ(Names(stored), namedAtNotice);
    drive.Release();
    EXPECT_TRUE(RunThread::AwaitNone(20000));
    EXPECT_EQ(Names(stored), namedAtNotice);
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    for (const std::string& name : Names(stored))
        EXPECT_NE(log.find(dst + name + "  [Ok.]"), std::string::npos) << name << "\n" << log;
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
}

TEST_F(RunThreadTest, AFolderDeeperThanThePathLimitEndsTheRunWithAMessageThatNamesIt) {
    // Folders nested deeper than a path may reach (ENAMETOOLONG): the photo
    // above them is copied, and the run ends with a message that names the
    // folder, on the screen, and a closed log block.
    vtest::ScreenPin screen(1024, 768);
    Photo("IMG_0001.JPG", "foto");
    std::string deep = src;
    const std::string part = "abcdefghijklmnopqrstuvwxy";
    while (deep.size() < 4000) deep += part + "/";
    fs::create_directories(deep);
    {
        vtest::CurrentDirGuard back;
        fs::current_path(deep);
        for (int i = 0; i < 8; ++i) {
            fs::create_directory(part);
            fs::current_path(part);
        }
    }
    auto form = Window({"/USELOG"});
    Options(*form, true, true, false);
    vtest::RunToEnd(*form);
    form->close();
    EXPECT_EQ(vtest::ReadFile(dst + "IMG_0001.JPG"), "foto");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    const vtest::ShownDialog& shown = dialogs.shown[0];
    EXPECT_EQ(shown.text.rfind("De map kan niet worden geopend:\r" + deep, 0), 0u);
    EXPECT_NE(shown.text.find("\"De bestandsnaam of de uitgang is te lang.\""), std::string::npos);
    EXPECT_LE(shown.width, 1024);
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(log.find("IMG_0001.JPG  [Ok.]"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
}

TEST_F(RunThreadTest, ARefusalIsShownOverTheWindowAsItWasAndAFolderCheckThatWaitsObeysEsc) {
    // The window locks itself at Start, before the run has looked at its
    // folders, so that Esc reaches a run whose look at a card does not
    // return. A refusal is read over the window as it was before Start: no
    // copy panel, every control enabled, no busy cursor.
    struct Seen {
        bool panel = false, locked = false, busy = false;
    };
    Seen seen;
    auto form = Window();
    const std::vector<QWidget*> lockable = {form->SourceEdit,      form->DestEdit,
                                            form->FilterComboBox,  form->OnlyRecentCheckBox,
                                            form->ResolveCheckBox, form->DatePrefixCheckBox,
                                            form->StartBtn};
    dialogs.onShow = [&](TMessageForm&) {
        seen.panel = form->CopyPanel->isVisible();
        seen.locked = std::any_of(lockable.begin(), lockable.end(),
                                  [](QWidget* w) { return !w->isEnabled(); });
        seen.busy = QGuiApplication::overrideCursor() != nullptr;
    };
    form->show();
    const std::pair<std::string, std::string> refused[] = {
        {"", dst}, {src, root / "nergens/"}, {src, src + "./"}};
    for (const auto& [source, dest] : refused) {
        SCOPED_TRACE(source + " " + dest);
        dialogs.shown.clear();
        seen = {true, true, true};
        form->SourceEdit->setText(QString::fromStdString(source));
        form->DestEdit->setText(QString::fromStdString(dest));
        vtest::RunToEnd(*form);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_FALSE(seen.panel);
        EXPECT_FALSE(seen.locked);
        EXPECT_FALSE(seen.busy);
        EXPECT_TRUE(form->StartBtn->isEnabled());
    }

    {
        vtest::StoppedDrive card(root / "kaart");
        if (!card.Stopped()) {
            std::cout << "skipped (needs root and FUSE): a folder check that waits\n";
            return;
        }
        dialogs.shown.clear();
        form->SourceEdit->setText(QString::fromStdString(root / "kaart/DCIM/100CANON/"));
        form->DestEdit->setText(QString::fromStdString(dst));
        const auto started = std::chrono::steady_clock::now();
        form->StartBtnClick();
        EXPECT_TRUE(form->CopyPanel->isVisible());
        EXPECT_FALSE(form->StartBtn->isEnabled());
        QTest::keyClick(form.get(), Qt::Key_Escape);
        vtest::AwaitRunEnd(*form, std::chrono::seconds(20));
        // Before the driver goes on by itself: Esc, not the card, ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, vtest::StoppedDrive::MaxStop);
        EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kAborted});
        EXPECT_FALSE(form->CopyPanel->isVisible());
    }
    // The run let go of ends once the card answers.
    EXPECT_TRUE(RunThread::AwaitNone(20000));
    form->close();
}

namespace {
void FailTheFlush(const char* helper) {
    if (std::string(helper) == "flush") throw std::runtime_error("Onverwachte fout");
}
}  // namespace

TEST_F(RunThreadTest, AFailureOnAHelperThreadEndsTheRunWithItsMessage) {
    Photo("IMG_0001.JPG", "foto");
    auto form = Window({"/USELOG"});
    HelperWorkHook = &FailTheFlush;
    vtest::RunToEnd(*form);
    HelperWorkHook = nullptr;
    form->close();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Onverwachte fout"});
    EXPECT_TRUE(form->StartBtn->isEnabled());
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    EXPECT_EQ(vtest::CopiesInTheMaking(dst), 0);
}

TEST_F(RunThreadTest, AKillWhileTheSummaryIsUpLosesNoLogLineAndTheNextRunStartsOnItsOwnLine) {
    for (int i = 1; i <= 3; ++i) Photo("IMG_000" + std::to_string(i) + ".JPG", "foto");
    const auto killed =
        vtest::RunChild(VONKEL_TEST_CHILD, {root.Dir(), src, dst, "110", "summary-kill"});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    const std::string log = vtest::ReadFile(root / "vonkel.log");
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 7u) << log;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(lines[static_cast<std::size_t>(1 + i)], src + "IMG_000" + std::to_string(i) +
                                                              ".JPG --> " + dst + "IMG_000" +
                                                              std::to_string(i) + ".JPG  [Ok.]");
    EXPECT_EQ(lines[5].rfind("Kopieerproces be\xC3\xABindigd op: ", 0), 0u);
    EXPECT_EQ(lines[6], "");

    // A log that a kill cut in the middle of a line: the next block begins
    // on a line of its own.
    {
        std::ofstream cut(root / "vonkel.log", std::ios::app | std::ios::binary);
        cut << "/kaart/IMG_0004.JPG --> /doel/IMG_0";
    }
    const auto again = vtest::RunChild(VONKEL_TEST_CHILD, {root.Dir(), src, dst, "110"});
    ASSERT_TRUE(again.exited) << again.out;
    const std::string after = vtest::ReadFile(root / "vonkel.log");
    EXPECT_NE(after.find("/doel/IMG_0\r\n" + root.Dir() + "/vonkel\r\nKopieerproces gestart op: "),
              std::string::npos)
        << after;
}

}  // namespace
