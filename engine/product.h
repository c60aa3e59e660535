// The installed product that both programs bring up to date: where it lies, what its files
// are called, and what the programs say when it is not there.
#pragma once

#include "platform/profile.h"

namespace nelvo {

#define NELVO_PRODUCT_FOLDER "C:\\Program Files\\VORTELAN"
// The installation folder, without and with its final backslash.
inline constexpr const char* kProductFolder = NELVO_PRODUCT_FOLDER;
inline constexpr const char* kInstallFolder = NELVO_PRODUCT_FOLDER "\\";
// The update log, in the installation folder.
#define NELVO_LOG_NAME "Nelvo.log"
inline constexpr const char* kLogName = NELVO_LOG_NAME;
inline constexpr const char* kLogFile = NELVO_PRODUCT_FOLDER "\\" NELVO_LOG_NAME;
#undef NELVO_LOG_NAME
#undef NELVO_PRODUCT_FOLDER

// NelvoDisk copies into the installation folder under this spelling; every component is
// looked up regardless of case, so it names the same folder.
inline constexpr const char* kDestinationFolder = "c:\\program files\\Vortelan\\";
// The staging folder is the installation folder text followed by this, so it holds two
// backslashes in a row.
inline constexpr const char* kStagingName = "\\Nelvo";

// The product's program, in the installation folder.
inline constexpr const char* kProgramFile = "inv.exe";
// The product's settings, in the Windows directory.
inline constexpr const char* kSettingsFile = "defs.ini";
// The ANSI code page the product writes its settings in (an iconv name).
inline constexpr const char* kDefaultCodePage = platform::kDefaultCodePage;

// What both programs say when the product's program is not in the installation folder.
inline constexpr const char* kProductMissing = "ציין את המסלול";

}  // namespace nelvo
