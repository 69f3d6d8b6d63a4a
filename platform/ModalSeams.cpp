// The seams every modal dialog and the folder browser go through.

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Drives.h"
#include "platform/Toolkit.h"

namespace vonkel {

// ---- Modal seams ----------------------------------------------------------------

namespace {
ShowModalFn& ModalHook() {
    static ShowModalFn hook;
    return hook;
}
BrowseFolderFn& BrowseHook() {
    static BrowseFolderFn hook;
    return hook;
}
}  // namespace

int ShowModal(TMessageForm& dlg) {
    // A dialog shown while the program is ending closes at once.
    if (Application().Terminated) return mrCancel;
    if (ModalHook()) return ModalHook()(dlg);
    return dlg.exec();
}

void SetShowModalHook(ShowModalFn fn) {
    ModalHook() = std::move(fn);
}

void ShowException(const std::exception& e) {
    TMessageForm dlg(QString::fromUtf8(e.what()), TMsgDlgType::mtError, Btn(mbOK));
    dlg.SetCaption(Q(Application().Title));
    ShowModal(dlg);
}

namespace {
// Widens the browser's side bar to the drives' names (the desktop names a
// card's folder after its label), which Qt's width, made for "Computer",
// would cut after a few letters.
void FitSideBar(QFileDialog& browser, const std::vector<std::string>& drives, int width) {
    auto* splitter = browser.findChild<QSplitter*>();
    if (!splitter || splitter->count() != 2 || drives.empty()) return;
    int names = 0;
    for (const std::string& drive : drives)
        names = std::max(names, browser.fontMetrics().horizontalAdvance(QDir(Q(drive)).dirName()));
    const int side = std::min(names + 60, width / 3);  // with the icon and the margins
    splitter->setSizes({side, width - side});
}

// Qt's own folder dialog inside a frame that shows the title above the
// folder tree, centred on the screen rather than over the main window; its
// side bar lists the mounted drives and cards besides Qt's own places.
QString RealBrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    // Asked before anything is shown: a drive that does not answer at once is
    // left out, as Qt would wait for it on the window's thread.
    const std::vector<std::string> drives = MountedDrives();
    const QSize size(640, 420);
    QDialog frame(parent);
    frame.setWindowTitle(QStringLiteral("Bladeren naar map"));
    auto* layout = new QVBoxLayout(&frame);
    auto* label = new QLabel(title, &frame);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    // Made on the start folder, which has just answered. Made without one, Qt
    // opens the folder it showed last, else the current folder, either of
    // which may lie on a card that has stopped answering (during a run the
    // current folder is the one the walk lists).
    auto* browser = new QFileDialog(&frame, QString(), start);
    browser->setWindowFlags(Qt::Widget);  // part of the frame, not a window of its own
    browser->setOption(QFileDialog::DontUseNativeDialog);
    browser->setLabelText(QFileDialog::LookIn, QStringLiteral("Zoeken in:"));
    browser->setLabelText(QFileDialog::FileName, QStringLiteral("Map:"));
    browser->setLabelText(QFileDialog::FileType, QStringLiteral("Soort:"));
    browser->setLabelText(QFileDialog::Accept, QStringLiteral("Kiezen"));
    browser->setLabelText(QFileDialog::Reject, QStringLiteral("Annuleren"));
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setFileMode(QFileDialog::Directory);
    const QList<QUrl> places = browser->sidebarUrls();
    QList<QUrl> side = places;
    for (const std::string& drive : drives) side.append(QUrl::fromLocalFile(Q(drive)));
    browser->setSidebarUrls(side);
    FitSideBar(*browser, drives, size.width());
    layout->addWidget(browser, 1);
    browser->setVisible(true);  // a dialog embedded as a widget starts hidden
    QObject::connect(browser, &QDialog::finished, &frame, &QDialog::done);
    frame.resize(size);
    // Placed by its outer frame, as a window is: centring the inner size
    // would leave it half a title bar low.
    const QSize outer = OuterSize(frame);
    frame.move(TScreen::Width() / 2 - outer.width() / 2,
               TScreen::Height() / 2 - outer.height() / 2);
    const bool accepted = frame.exec() == QDialog::Accepted;
    const QStringList chosen = browser->selectedFiles();
    // Qt keeps its file dialog's side bar and last folder for every Qt program
    // of the user (QtProject.conf) and opens that last folder first the next
    // time, on the window's thread, whatever folder it is then given. The
    // drives are no places of the user's own, and the last folder becomes the
    // home folder, which no card that stopped answering can hold.
    browser->setSidebarUrls(places);
    browser->setDirectory(QDir::homePath());
    if (!accepted || chosen.isEmpty()) return {};
    return chosen.first();
}
}  // namespace

QString BrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    if (BrowseHook()) return BrowseHook()(parent, title, start);
    if (Application().Terminated) return {};
    return RealBrowseForFolder(parent, title, start);
}

void SetBrowseFolderHook(BrowseFolderFn fn) {
    BrowseHook() = std::move(fn);
}

}  // namespace vonkel
