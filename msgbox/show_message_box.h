// The right-to-left message dialog, as the rest of the program calls it.
#pragma once

#include <optional>

#include <QString>

namespace nelvo {

// Shows the message dialog modally over the active window (if any) and returns the code of
// the button that closed it (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No).
// The style value takes the Windows message box's button, icon and default-button bits.
// Call on the GUI thread. Without a QApplication nothing is shown and the default button's
// code is returned.
int ShowMessageBox(const QString& prompt, int buttons, const QString& title);

// Test hook: with a code set, the next ShowMessageBox shows nothing and returns that code;
// the code is used up by that call. std::nullopt clears it.
void setNextMessageBoxAnswer(std::optional<int> code);
void clearNextMessageBoxAnswer();

}  // namespace nelvo
