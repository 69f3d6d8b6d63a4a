// The seams every modal dialog and the folder browser go through.

#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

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
// Qt's own folder dialog inside a frame that shows the title above the
// folder tree, centred on the screen rather than over the main window.
QString RealBrowseForFolder(QWidget* parent, const QString& title, const QString& start) {
    QDialog frame(parent);
    frame.setWindowTitle(QStringLiteral("Bladeren naar map"));
    auto* layout = new QVBoxLayout(&frame);
    auto* label = new QLabel(title, &frame);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* browser = new QFileDialog(&frame);
    browser->setWindowFlags(Qt::Widget);  // part of the frame, not a window of its own
    browser->setOption(QFileDialog::DontUseNativeDialog);
    browser->setLabelText(QFileDialog::LookIn, QStringLiteral("Zoeken in:"));
    browser->setLabelText(QFileDialog::FileName, QStringLiteral("Map:"));
    browser->setLabelText(QFileDialog::FileType, QStringLiteral("Soort:"));
    browser->setLabelText(QFileDialog::Accept, QStringLiteral("Kiezen"));
    browser->setLabelText(QFileDialog::Reject, QStringLiteral("Annuleren"));
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setFileMode(QFileDialog::Directory);
    browser->setDirectory(start);
    layout->addWidget(browser, 1);
    browser->setVisible(true);  // a dialog embedded as a widget starts hidden
    QObject::connect(browser, &QDialog::finished, &frame, &QDialog::done);
    frame.resize(640, 420);
    // Placed by its outer frame, as a window is: centring the inner size
    // would leave it half a title bar low.
    const QSize outer = OuterSize(frame);
    frame.move(TScreen::Width() / 2 - outer.width() / 2,
               TScreen::Height() / 2 - outer.height() / 2);
    if (frame.exec() != QDialog::Accepted) return {};
    const QStringList chosen = browser->selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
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
