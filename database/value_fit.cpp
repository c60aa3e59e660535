// Value checks: SQLite keeps whatever it is given, but a field of the updater's databases
// takes only what a field of its declared type could hold.
#include <cstring>
#include <string>

#include "database/database_impl.h"

namespace nelvo::db::detail {

namespace {

bool contains(const std::string& upper, const char* word) { return upper.find(word) != std::string::npos; }

// Integers up to this size, and no others in general, are held exactly by a real.
constexpr std::int64_t kExactInReal = std::int64_t{1} << 53;

bool exactInReal(std::int64_t i) {
    if (i >= -kExactInReal && i <= kExactInReal) return true;
    const double d = static_cast<double>(i);
    // 2^63 itself is out of range of a 64-bit integer.
    return d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == i;
}

// True when the number written in `text` has at most 15 significant digits, the most a
// real gives back as it was written.
bool fewDigits(const unsigned char* text, int size) {
    std::string digits;
    for (int k = 0; k < size; ++k) {
        const unsigned char c = text[k];
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') digits += static_cast<char>(c);
    }
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return true;
    const size_t last = digits.find_last_not_of('0');
    return last - first + 1 <= 15;
}

// Whether text that the field turns into a number keeps its value there. SQLite's own test,
// the one the column's affinity applies, run on the argument itself: newer SQLite cannot run
// it on a copy (a copy has no connection). It may leave the argument as that number, so the
// text as it came is kept in `asItCame` first, for the caller to give back and free.
bool textKeepsValue(sqlite3_value* v, Fit fit, bool& isNumber, sqlite3_value*& asItCame) {
    asItCame = sqlite3_value_dup(v);
    if (!asItCame) return false;
    const int numeric = sqlite3_value_numeric_type(v);
    bool keeps = true;
    isNumber = numeric == SQLITE_INTEGER || numeric == SQLITE_FLOAT;
    if (numeric == SQLITE_INTEGER) {
        keeps = fit != Fit::Real || exactInReal(sqlite3_value_int64(v));
    } else if (numeric == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(v);
        keeps = d - d == 0.0 && fewDigits(sqlite3_value_text(asItCame), sqlite3_value_bytes(asItCame));
    }
    return keeps;
}

// `asItCame`: see textKeepsValue(); null when `v` was not touched.
bool fits(sqlite3_value* v, Fit fit, sqlite3_value*& asItCame) {
    asItCame = nullptr;
    const int type = sqlite3_value_type(v);
    switch (fit) {
    case Fit::Anything:
        return true;
    case Fit::NotBlob:
        return type != SQLITE_BLOB;
    case Fit::DateTime:
    case Fit::Number:
    case Fit::Real: {
        if (type == SQLITE_BLOB) return false;
        if (type == SQLITE_INTEGER) return fit != Fit::Real || exactInReal(sqlite3_value_int64(v));
        if (type != SQLITE_TEXT) return true;
        bool isNumber = false;
        const bool keeps = textKeepsValue(v, fit, isNumber, asItCame);
        // Text that is no number stays text in a date field.
        return keeps && (isNumber || fit == Fit::DateTime);
    }
    }
    return true;
}

// The argument as it came, for as long as the call lasts.
struct Argument {
    sqlite3_value* asItCame = nullptr;
    ~Argument() { sqlite3_value_free(asItCame); }
};

std::string textOf(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v)))
             : std::string();
}

// Fails the statement naming the field; true when the value fits.
bool checkFit(sqlite3_context* ctx, int argc, sqlite3_value** argv, Argument& value) {
    if (fits(argv[0], static_cast<Fit>(sqlite3_value_int(argv[1])), value.asItCame)) return true;
    auto* unfit = static_cast<UnfitField*>(sqlite3_user_data(ctx));
    unfit->set = true;
    unfit->table = argc > 2 ? textOf(argv[2]) : std::string();
    unfit->field = argc > 3 ? textOf(argv[3]) : std::string();
    sqlite3_result_error(ctx, "Data type conversion error.", -1);
    sqlite3_result_error_code(ctx, SQLITE_MISMATCH);
    return false;
}

void fitFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Argument value;
    if (checkFit(ctx, argc, argv, value)) sqlite3_result_value(ctx, value.asItCame ? value.asItCame : argv[0]);
}

void checkFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    Argument value;
    if (checkFit(ctx, argc, argv, value)) sqlite3_result_int(ctx, 1);
}

void unfitFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Argument value;
    sqlite3_result_int(ctx, fits(argv[0], static_cast<Fit>(sqlite3_value_int(argv[1])), value.asItCame) ? 0 : 1);
}

}  // namespace

Fit fitOfDeclaredType(const char* declared) {
    std::string upper = declared ? declared : "";
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // SQLite's order of rules decides, e.g. "CHARINT" is an integer.
    if (contains(upper, "INT")) return Fit::Number;
    if (contains(upper, "CHAR") || contains(upper, "CLOB") || contains(upper, "TEXT")) return Fit::NotBlob;
    if (upper.empty() || contains(upper, "BLOB")) return Fit::Anything;
    if (contains(upper, "REAL") || contains(upper, "FLOA") || contains(upper, "DOUB")) return Fit::Real;
    if (contains(upper, "DATE") || contains(upper, "TIME")) return Fit::DateTime;
    return Fit::Number;
}

std::string quoteLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

void registerFitFunctions(sqlite3* db, UnfitField* lastUnfit) {
    sqlite3_create_function_v2(db, "nelvo_fit", 4, SQLITE_UTF8, lastUnfit, fitFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "nelvo_check", 4, SQLITE_UTF8, lastUnfit, checkFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "nelvo_unfit", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, unfitFunction,
                               nullptr, nullptr, nullptr);
}

std::string fitExpression(const std::string& expr, Fit fit, std::string_view table, std::string_view field) {
    if (fit == Fit::Anything) return expr;
    return "nelvo_fit(" + expr + "," + std::to_string(static_cast<int>(fit)) + "," + quoteLiteral(table) + "," +
           quoteLiteral(field) + ")";
}

std::string checkExpression(const std::string& expr, Fit fit, std::string_view table, std::string_view field) {
    return "nelvo_check(" + expr + "," + std::to_string(static_cast<int>(fit)) + "," + quoteLiteral(table) + "," +
           quoteLiteral(field) + ")";
}

}  // namespace nelvo::db::detail
