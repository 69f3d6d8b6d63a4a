#pragma once
// Dutch message dialogs: the toolkit's message dialog with Dutch captions,
// scaled to the screen and centred over the main window.

#include <memory>
#include <string>

#include "platform/Toolkit.h"

namespace vonkel {

// Builds the dialog without showing it.
std::unique_ptr<TMessageForm> NlCreateMessageDialog(const std::string& msg,
                                                    const std::string& title, TMsgDlgType type,
                                                    TMsgDlgButtons buttons);

// Shows the message modally and returns the modal result of the button pressed.
int NlMessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons);

// The Dutch caption for a button's current caption, by the rules in order.
QString DutchButtonCaption(const QString& caption);

}  // namespace vonkel
