#pragma once
// Whole copy runs through the main window on a real temporary tree: a source
// and a destination folder in a folder of their own, which also holds the
// settings and the log.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "DialogRecorder.h"
#include "TestUtil.h"
#include "ui/u_vonkel.h"

namespace vtest {

// The day every photo of these tests was taken, unless a test says otherwise.
inline const std::time_t kPhotoDay = LocalTime(2004, 3, 5, 14, 7, 10);

class RunFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(src);
        fs::create_directories(dst);
    }

    // A window whose settings and log live in the temporary folder.
    std::unique_ptr<vonkel::TForm1> Window(std::vector<std::string> args = {}) {
        auto form = std::make_unique<vonkel::TForm1>(std::move(args), root / "vonkel");
        form->SourceEdit->setText(QString::fromStdString(src));
        form->DestEdit->setText(QString::fromStdString(dst));
        return form;
    }
    void Photo(const std::string& rel, const std::string& content, std::time_t t = kPhotoDay) {
        WriteFile(src + rel, content);
        SetMTime(src + rel, t);
    }
    static void Options(vonkel::TForm1& f, bool onlyRecent, bool resolve, bool datePrefix) {
        f.OnlyRecentCheckBox->setChecked(onlyRecent);
        f.ResolveCheckBox->setChecked(resolve);
        f.DatePrefixCheckBox->setChecked(datePrefix);
    }
    // The filter's second entry, "Alle bestanden": every file is listed.
    static void ChooseAllFiles(vonkel::TForm1& f) { f.FilterComboBox->setCurrentIndex(1); }

    NoHooks hooks;
    TempDir root;
    CurrentDirGuard keepCwd;
    DialogRecorder dialogs;
    std::string src = root / "bron/";
    std::string dst = root / "doel/";
};

}  // namespace vtest
