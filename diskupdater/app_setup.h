// What NelvoDisk sets on its application object before its window opens.
#pragma once

namespace nelvo {

// Names the application, gives it the right-to-left direction and its icon. Call once,
// after the QApplication has been made.
void setUpDiskApplication();

}  // namespace nelvo
