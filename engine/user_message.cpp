/*
 * Turns failures and paths into text for the user. hebrewFirst lets a description that already
 * opens in Hebrew through as it stands; otherwise sentenceFor picks a sentence by the failure's
 * number and userFailure joins the two, tidying the separators of the technical part alone.
 * shownPath stands apart from these and asks the disk how a path is spelled. Nothing is kept
 * between calls.
 */
#include "engine/user_message.h"

#include <filesystem>

#include "database/dao.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo {

// Judges by the first character that is neither blank nor quote. 0xD6 and 0xD7 are the UTF-8 lead
// bytes that cover the Hebrew block (alef is D7 90), so the text has to be UTF-8. A digit or Latin
// letter there gives false, as does text of blanks and quotes alone.
bool beginsInHebrew(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'') continue;
        // The size test turns away a lead byte cut off at the end of the text.
        return (c == 0xD6 || c == 0xD7) && i + 1 < text.size();
    }
    return false;
}

namespace {

const char* sentenceFor(int number) {
    switch (number) {
    case db::dberr::NotValidPassword:
        return "מסד נתונים לא נפתח בסיסמה שנרשמה. יש לרשום את הסיסמה הנכונה במפתח InvoicesPassword בקובץ ההגדרות "
               "של Nelvo ולהפעיל את העדכון שוב.";
    case db::dberr::CouldNotFindFile:
    case err::FileNotFound:
    case err::PathNotFound:
        return "קובץ או תיקייה שהעדכון זקוק להם לא נמצאו. יש לבדוק שהם קיימים בנתיב שלהלן ולהפעיל את העדכון שוב.";
    case err::PermissionDenied:
    case err::PathFileAccess:
    case db::dberr::FileInUse:
    case db::dberr::Locked:
    case db::dberr::ReadOnly:
        return "אין גישה לקובץ: הוא מוגן מפני כתיבה או פתוח בתוכנה אחרת. יש לסגור את התוכנות האחרות, או להפעיל את "
               "העדכון כמנהל המערכת, ולהפעיל אותו שוב.";
    case err::DiskFull:
    case db::dberr::DiskFull:
        return "אין די מקום בדיסק. יש לפנות מקום בכונן ולהפעיל את העדכון שוב.";
    case db::dberr::UnrecognizedFormat:
        return "קובץ שאמור להיות מסד נתונים אינו מסד נתונים תקין. יש לבדוק את הקובץ שלהלן או לשחזר אותו מגיבוי.";
    // Numbers without a sentence of their own end here, so the result is never null.
    default:
        return "העדכון נעצר בגלל תקלה. הפירוט שלהלן נרשם גם בקובץ Nelvo.log שבתיקיית התוכנה; יש לתקן את הבעיה "
               "ולהפעיל את העדכון שוב.";
    }
}

// Runs of backslashes made one; a run that begins a word (a network path) keeps two.
std::string singleSeparators(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] == '\\') ++end;
        // Inside a word C:\\Data becomes C:\Data; after a blank or a quote, \\srv\\x becomes
        // \\srv\x.
        const bool wordStart = i == 0 || text[i - 1] == ' ' || text[i - 1] == '\'' || text[i - 1] == '"';
        out += (wordStart && end - i >= 2) ? "\\\\" : "\\";
        i = end;
    }
    return out;
}

}  // namespace

std::string userFailure(std::string_view hebrew, std::string_view technical) {
    std::string text(hebrew);
    if (!technical.empty()) text += "\n" + singleSeparators(technical);
    return text;
}

std::string hebrewFirst(int number, std::string_view description) {
    if (beginsInHebrew(description)) return std::string(description);
    return userFailure(sentenceFor(number), std::to_string(number) + " " + std::string(description));
}

std::string shownPath(std::string_view path) {
    std::string shown;
    for (size_t i = 0; i < path.size(); ++i) {
        // Slashes are turned before the test for doubles, so //srv//a comes out as \\srv\a.
        const char c = path[i] == '/' ? '\\' : path[i];
        // A UNC path keeps its two leading separators.
        if (c == '\\' && i > 1 && !shown.empty() && shown.back() == '\\') continue;
        shown += c;
    }
    // The length test leaves out a bare root such as C:\, which is three characters long.
    const bool folder = !shown.empty() && shown.back() == '\\' && shown.size() > 3;
    try {
        std::error_code ec;
        const std::filesystem::path native = platform::toNative(shown);
        // With an error_code a failed query counts as "not there" instead of throwing, and the
        // tidied text is returned.
        if (std::filesystem::exists(native, ec)) {
            std::string spelled = platform::toWindows(native);
            if (folder && (spelled.empty() || spelled.back() != '\\')) spelled += '\\';
            if (!spelled.empty()) return spelled;
        }
    } catch (const std::exception&) {
        // Text that names no place on any drive is shown as it was given.
    }
    return shown;
}

}  // namespace nelvo
