#pragma once
// The hidden file list and the drop-down filter list tied to it.

#include <QComboBox>
#include <QWidget>
#include <string>
#include <vector>

namespace vonkel {

// Lists the files of one folder that match its mask. Never shown: the walk
// uses it as its listing service.
class TFileListBox : public QWidget {
    Q_OBJECT
  public:
    explicit TFileListBox(QWidget* parent = nullptr);

    const std::string& Mask() const { return mask_; }
    void SetMask(const std::string& mask) { mask_ = mask; }

    // Lists dir with the current mask and makes it the current folder;
    // throws EInOutError when the folder cannot be entered.
    void SetDirectory(const std::string& dir);
    // The listed folder as the system names it once current (no final "/"
    // except for the root).
    const std::string& Directory() const { return directory_; }
    const std::vector<std::string>& Items() const { return items_; }
    // The regular files of the same listing that the mask left out, each once.
    const std::vector<std::string>& LeftOut() const { return leftOut_; }

  private:
    std::string mask_ = "*.*";
    std::string directory_;
    std::vector<std::string> items_;
    std::vector<std::string> leftOut_;
};

// Description and mask pairs separated by "|"; the chosen entry's mask goes
// to the tied file list.
class TFilterComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit TFilterComboBox(QWidget* parent = nullptr);

    void SetFileList(TFileListBox* list) { fileList_ = list; }
    const std::string& Filter() const { return filter_; }
    // Rebuilds the list, selects the first entry and passes its mask on;
    // a text equal to the current one apart from letter case changes nothing.
    void SetFilter(const std::string& filter);
    // Mask of the chosen entry ("*.*" when the list is empty).
    std::string Mask() const;

  private:
    void PassMaskOn();

    std::string filter_;
    std::vector<std::string> masks_;
    TFileListBox* fileList_ = nullptr;
};

}  // namespace vonkel
