/*
 * Turns a filter text into a drop-down of descriptions and hands the chosen mask to a file list,
 * which applies it when it next lists a folder. Tying a list passes nothing on, so it keeps its
 * own mask until the filter or the choice changes.
 */
#include "platform/FileControls.h"

#include <QString>
#include <algorithm>

#include "platform/FileServices.h"

namespace vonkel {

TFileListBox::TFileListBox(QWidget* parent) : QWidget(parent) {
    setVisible(false);
}

void TFileListBox::SetDirectory(const std::string& dir) {
    items_ = ListFiles(dir, mask_, &leftOut_);
    // Read after ListFiles, which has made dir the current folder; if that throws, directory_
    // keeps its old value.
    directory_ = GetCurrentFolder();
    // The folder just entered, should the system not name it.
    if (directory_.empty()) directory_ = dir;
}

TFilterComboBox::TFilterComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) { PassMaskOn(); });
}

namespace {
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}
}  // namespace

void TFilterComboBox::SetFilter(const std::string& filter) {
    if (EqualIgnoringCase(filter, filter_)) return;
    filter_ = filter;

    std::vector<std::string> parts;
    // Without a bar there are no pairs: the list empties and Mask falls back to "*.*".
    if (filter.find('|') != std::string::npos) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t bar = filter.find('|', start);
            // At the last part bar is npos, and substr clamps the oversized count to the end of
            // the text.
            parts.push_back(filter.substr(start, bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    }
    // Pairs of description and mask; a last description without a mask is dropped.
    masks_.clear();
    QStringList descriptions;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        descriptions << QString::fromStdString(parts[i]);
        masks_.push_back(parts[i + 1]);
    }

    // clear and addItems would otherwise signal index changes midway; the mask goes on once, by
    // the direct call below.
    const QSignalBlocker block(this);
    clear();
    addItems(descriptions);
    setCurrentIndex(descriptions.isEmpty() ? -1 : 0);
    PassMaskOn();
}

std::string TFilterComboBox::Mask() const {
    const int i = currentIndex();
    if (i < 0 || i >= static_cast<int>(masks_.size())) return "*.*";
    return masks_[static_cast<std::size_t>(i)];
}

void TFilterComboBox::PassMaskOn() {
    if (fileList_) fileList_->SetMask(Mask());
}

}  // namespace vonkel
