/*
 * Stands in for the modal loop during a test: the recorder's hook copies each dialog's visible
 * state into a list, lets an optional callback look at the live form, and returns one fixed
 * result. The screen guard pins the display values in the same scoped way.
 */
#pragma once
// Records every modal message instead of showing it, and answers it.

#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "platform/Toolkit.h"

namespace vtest {

struct ShownDialog {
    std::string caption;
    vonkel::TMsgDlgType type;
    std::string text;
    // Outer size, frame included, as the form's Width and Height give it.
    int left, top, width, height;
    std::vector<std::string> buttons;
};

class DialogRecorder {
  public:
    // The answer is returned whatever buttons the dialog has: by default a Yes/No question also
    // gets mrOk (1).
    explicit DialogRecorder(int answer = vonkel::mrOk) {
        // The hook holds this, so the recorder can be neither copied nor moved.
        vonkel::SetShowModalHook([this, answer](vonkel::TMessageForm& dlg) {
            ShownDialog d{dlg.Caption().toStdString(),
                          dlg.DlgType(),
                          dlg.Text().toStdString(),
                          dlg.Left(),
                          dlg.Top(),
                          dlg.Width(),
                          dlg.Height(),
                          {}};
            for (QPushButton* b : dlg.Buttons()) d.buttons.push_back(b->text().toStdString());
            shown.push_back(d);
            // Runs after the push, so the callback finds its dialog in shown.back(); what it
            // changes on the form is not recorded.
            if (onShow) onShow(dlg);
            return answer;
        });
    }
    ~DialogRecorder() { vonkel::SetShowModalHook(nullptr); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& d : shown) out.push_back(d.text);
        return out;
    }

    std::vector<ShownDialog> shown;
    std::function<void(vonkel::TMessageForm&)> onShow;
};

// Pins the screen's size and density for one test.
class ScreenPin {
  public:
    ScreenPin(int w, int h, int ppi = 96) { vonkel::TScreen::Override(w, h, ppi); }
    // Clears the override altogether, so an outer pin does not come back after a nested one.
    ~ScreenPin() { vonkel::TScreen::ClearOverride(); }
    ScreenPin(const ScreenPin&) = delete;
    ScreenPin& operator=(const ScreenPin&) = delete;
};

}  // namespace vtest
