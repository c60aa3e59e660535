// The window that shows what an update would do ("מה ישתנה"), opened from the version question:
// a right-to-left report in a read-only text box that can be selected, copied and saved. The
// report is made on a thread of its own, so the window stays responsive while the preview
// copies the databases. The Win32 twin of frontend/preview_report.h.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace nelvo::win {

// The caption of the button beside the version question that opens the window.
inline constexpr const wchar_t* kWhatWillChangeCaption = L"מה ישתנה";
inline constexpr const wchar_t* kReportCaption = L"מה ישתנה - Nelvo";
// What the text box shows while the report is being made.
inline constexpr const wchar_t* kReportWaiting = L"בודק מה העדכון ישנה, על עותקים זמניים. דבר לא משתנה בהתקנה...";

// Control ids of the window.
enum ReportControl { kReportText = 3001, kReportCopy, kReportSave, kReportClose };

// Creates the window over `owner` (may be null), not yet shown, and starts `makeReport` at once;
// the report replaces the waiting line when it is done. The caller destroys the window. For
// looking at the window without running its modal loop.
HWND createReportWindow(HWND owner, std::function<std::string()> makeReport);

// Shows the window modally over `owner` and returns when it is closed; the report may still
// be being made then (waitForUnfinishedReports).
void showReportWindow(HWND owner, std::function<std::string()> makeReport);

// The report of the window as made (UTF-8, lines ended by "\n"), or empty while it is made.
std::string reportOf(HWND window);

// Writes `report` to `path` as the Qt window saves it: UTF-8 with a byte order mark, so that
// Notepad reads the Hebrew, and Windows line ends. False when it cannot.
bool saveReport(const std::wstring& path, const std::string& report);

// The report as the text box shows it: each line with Hebrew in a right-to-left embedding
// (U+202B ... U+202C), lines ended by "\r\n".
std::wstring shownReport(const std::string& report);

// Waits, keeping the windows drawn, until no report is still being made. The preview reads the
// installed databases, so the update that the question starts must not run beside it.
void waitForUnfinishedReports();

}  // namespace nelvo::win
