// The one interface through which the engine talks to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/message_style.h"
#include "platform/files.h"

namespace nelvo {

using platform::FileTime;

// Where long work stands. Counts are 1-based "k of n"; 0 when not known or not applicable.
struct ProgressStep {
    std::string database;   // Windows path of the database being upgraded
    int databaseIndex = 0;  // database k of n in this pass
    int databaseCount = 0;
    int companyIndex = 0;  // company k of n (company databases only)
    int companyCount = 0;
    std::string company;  // company name
    std::string table;    // table being copied
    std::int64_t rowsDone = 0;
    std::int64_t rowsTotal = 0;
    bool finished = false;  // the long work is over; hide the progress window
};

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // The standard system message box, captioned with the program's title "Nelvo".
    virtual int SystemMessage(const std::string& text, int style) = 0;
    // The right-to-left message dialog.
    virtual int ShowMessageBox(const std::string& prompt, int style, const std::string& title) = 0;
    // Ends the program at once; no closing handler runs.
    [[noreturn]] virtual void EndProgram() = 0;
    // The user's default text form of a file date: short date, then the time unless midnight;
    // empty text for the empty date.
    virtual std::string DateText(FileTime t) = 0;
    // Long work: which step, how far. Shown as a progress window, or ignored.
    virtual void Progress(const ProgressStep& step) = 0;
    // One line for the update log (files copied, rows carried, backups, failures).
    virtual void Note(const std::string& line) { (void)line; }
    // The version question (OK/Cancel on `prompt`). Where `whatWillChange` is set, a window
    // offers beside it a look at what the update would do: the function, run on request (on
    // the thread that shows the question), gives the report (previewReportText). Returns as
    // SystemMessage does.
    virtual int AskToInstall(const std::string& prompt, const std::function<std::string()>& whatWillChange) {
        (void)whatWillChange;
        return SystemMessage(prompt, mb::OkCancel);
    }
    // Asks for the password of the invoices databases; `reason` (Hebrew) says why. Returns the
    // password typed, or nothing when the user cancels or no one can be asked (silent runs).
    virtual std::optional<std::string> AskPassword(const std::string& reason) {
        (void)reason;
        return std::nullopt;
    }
};

}  // namespace nelvo
