// What NelvoNet sets on its application object before any window opens.
#pragma once

namespace nelvo::net {

// Names the application, gives it the icon and the right-to-left direction, lets the program
// itself decide when it ends (after the update run, or after "סגור"), and installs the
// Hebrew words of Qt's standard dialogs where the translation is installed. Call once, after
// the QApplication has been made.
void setUpApplication();

}  // namespace nelvo::net
