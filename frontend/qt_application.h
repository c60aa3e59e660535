// What both programs set on their application object, besides their names and icons.
#pragma once

namespace nelvo {

// Installs Qt's own Hebrew words for its standard dialogs (the open-file and save dialogs,
// their buttons and column headers) from qtbase_he.qm in Qt's translations folder. Returns
// false when the file is not installed. Does its work once per application.
bool installQtHebrew();

// Keeps an empty window caption empty on the screen. Qt's window-system layer puts the
// program's name into the title bar of a window whose caption is empty; a window of ours
// with no caption (the final message, NelvoNet's main and download windows) then showed
// "NelvoDisk" or "NelvoNet". Does its work once per application.
void keepEmptyCaptionsEmpty();

}  // namespace nelvo
