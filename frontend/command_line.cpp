/*
 * Turns the arguments of the windowed updaters and of the console program into option structures,
 * and builds their help texts. Both parsers hand the options to parseOptions, which knows each
 * option's form and refuses repeats, and then check for themselves which options may stand
 * together. Any mistake leaves as a UsageError thrown by usage, so a caller gets either a
 * consistent result or an exception. The help texts are written by hand beside the parsers, so a
 * changed option has to be changed in both places.
 */
#include "frontend/command_line.h"

namespace nelvo {

namespace {

// Never returns, which the callers rely on: a branch that calls it needs no value or return after
// it.
[[noreturn]] void usage(const std::string& text) { throw UsageError(text); }

// A string shorter than the prefix compares unequal, so short arguments need no length check
// first.
bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Changes A to Z alone, whatever the locale; the bytes of other letters pass through untouched.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The options from `args[first]` on. `silentImplied`: the program always runs silently, so
// --silent itself is no option of it.
CommandLine parseOptions(const std::vector<std::string>& args, size_t first, bool allowPackage, bool silentImplied,
                         bool& answerSeen) {
    // Checks each argument by itself; rules between options are left to the callers, since they
    // differ for the two command lines. That is why --release and --force are accepted here even
    // where nothing can be restored. `answerSeen` reports that --answer was typed, whatever its
    // value, so the callers can refuse it where it has no meaning.
    CommandLine cl;
    cl.silent = silentImplied;
    answerSeen = false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so an unknown argument behind it is still refused
            // here; the callers refuse a known one.
            cl.help = true;
        } else if (a == "--silent" && !silentImplied) {
            // Reached only when silence is not implied, so the flag can be set already only by an
            // earlier --silent.
            if (cl.silent) usage("--silent is given twice");
            cl.silent = true;
        } else if (startsWith(a, "--answer=")) {
            if (answerSeen) usage("--answer is given twice");
            answerSeen = true;
            // 9 is the length of "--answer=". The value is compared in lower case, so --answer=OK
            // works, while the error message quotes it as typed. An empty value is refused like
            // any other wrong word.
            const std::string v = lowerAscii(a.substr(9));
            if (v == "ok")
                cl.answer = 1;
            else if (v == "cancel")
                cl.answer = 2;
            else
                usage("--answer takes ok or cancel, not '" + a.substr(9) + "'");
        } else if (allowPackage && startsWith(a, "--package=")) {
            if (cl.package) usage("--package is given twice");
            // 10 is the length of "--package=". The value keeps its letter case, unlike that of
            // --answer.
            const std::string v = a.substr(10);
            if (v.empty()) usage("--package needs a file name");
            cl.package = v;
        } else if (allowPackage && a == "--restore" && !silentImplied) {
            // Only the windowed form gets here. The console program names restore as its first
            // word, so --restore there falls through to the unknown arguments.
            if (cl.restore) usage("--restore is given twice");
            cl.restore = true;
        } else if (startsWith(a, "--release=")) {
            if (cl.release) usage("--release is given twice");
            const std::string v = a.substr(10);
            if (v.empty()) usage("--release needs the name of a kept update");
            cl.release = v;
        } else if (a == "--force") {
            if (cl.force) usage("--force is given twice");
            cl.force = true;
        } else if (a == "--preview") {
            if (cl.preview) usage("--preview is given twice");
            cl.preview = true;
        } else if (a == "--answer" || a == "--release" || (allowPackage && a == "--package")) {
            // Catches a known option written without its '=', as in "--release R", and explains
            // the form. Where packages are not allowed, a bare --package is reported as unknown
            // instead.
            usage(a + " takes its value after '=' (" + a + "=...)");
        } else {
            // Stray words without dashes end here too, since no option takes its value from the
            // next argument.
            usage("unknown argument '" + a + "' (see --help)");
        }
    }
    return cl;
}

}  // namespace

// Reads the options from index 1, after the program's name, then applies the rules between them.
// The first broken rule decides the message, so the order of the checks matters to what the user
// reads.
CommandLine parseCommandLine(const std::vector<std::string>& args, bool allowPackage) {
    bool answerSeen = false;
    CommandLine cl = parseOptions(args, 1, allowPackage, /*silentImplied=*/false, answerSeen);
    if (cl.help) {
        // Exactly two arguments means the program's name and --help; "--silent --help" is refused.
        if (args.size() != 2) usage("--help takes no other arguments");
        return cl;
    }
    // Tests `answerSeen`, not the answer itself, so that even a typed --answer=ok is refused
    // without --silent.
    if (!cl.silent && answerSeen) usage("--answer is only used with --silent");
    if (!cl.silent && cl.package) usage("--package is only used with --silent");
    // Without `allowPackage` the parser never sets `restore`, so both options are always refused
    // there.
    if (!cl.restore && (cl.release || cl.force)) usage("--release and --force are only used with --restore");
    if (cl.restore && (cl.package || answerSeen)) usage("--restore takes no --package or --answer");
    // Stands before the --silent rule for --preview: "--restore --preview" should be told that the
    // two do not go together, not that --silent is lacking.
    if (cl.restore && cl.preview) usage("--preview is not used with --restore");
    if (cl.preview && !cl.silent) usage("--preview is only used with --silent");
    return cl;
}

namespace {

// What every program's --help says of its settings and of its own files.
const char* const kSettingsHelp =
    "\nSettings, section [Nelvo] of the settings file named below:\n"
    "  InvoicesPassword  the database password of the invoices databases. When it is missing\n"
    "                    or wrong the windows ask for it (\"remember\" keeps it here, readable\n"
    "                    by its owner only); silent runs stop before changing anything, exit 1\n"
    "  DownloadHost      the vendor's web server (NelvoNet); empty: no page is opened\n"
    "  UpdatePublicKey   Ed25519 public keys (base64, comma-separated) that must have signed an\n"
    "                    update, made with nelvo-sign keygen; empty: updates are not checked\n"
    "  AccessDriver      the ODBC driver for Access files; empty: the first one installed\n"
    "  CodePage          the code page of defs.ini (default WINDOWS-1255)\n"
    "  WinePrefix        the Wine prefix that holds the product\n"
    "\nFiles in the installation folder:\n"
    "  Nelvo.log         the update log\n"
    "  Nelvo.lock        held by the run that updates the installation; a second run applies\n"
    "                    nothing\n"
    "  Nelvo.update      the record of the update; an interrupted update is finished by the\n"
    "                    next run, and no database is upgraded twice\n"
    "\nBefore the first change every database is opened with its password, every delivered\n"
    "structure is opened and the room on disk is counted: if anything fails, nothing changes.\n";

}  // namespace

// `allowPackage` has to be the value given to parseCommandLine, or the help would offer --package
// and --restore to a program that refuses them.
std::string usageText(std::string_view program, bool allowPackage) {
    const std::string p(program);
    std::string t;
    // The parentheses keep the choice to the package part; without them the condition would take
    // in the whole sum before it.
    t += "Usage: " + p + " [--silent [--answer=ok|cancel]" + (allowPackage ? " [--package=FILE]" : "") + "]\n";
    t += "       " + p + " --help\n\n";
    t += "Without arguments the update window opens.\n\n"
         "  --silent          run the update without a window; every message is written to\n"
         "                    standard output as one JSON line\n"
         "  --answer=ok|cancel  the answer to the question whether to install the newer\n"
         "                    program (default ok)\n";
    if (allowPackage)
        t += "  --package=FILE    start FILE (a native path or Windows text) instead of\n"
             "                    \"Files.exe\" in the staging folder\n";
    t += "  --preview         (with --silent) say what the update would do, one JSON line per\n"
         "                    finding and a summary line; nothing is changed\n";
    if (allowPackage)
        t += "  --restore [--release=R] [--force]\n"
             "                    put back the program and the databases that the last update\n"
             "                    (or the kept update R) changed; --force also when they changed since\n";
    t += "  --help            show this text\n\n"
         "Exit status: 0 no failure was reported, 1 a failure was reported, 2 usage error.\n";
    t += kSettingsHelp;
    return t;
}

// The first argument names the kind of update and the options follow from index 2. For example,
// "disk --package=a.exe" gives Disk with that package, while "net --package=a.exe" fails as an
// unknown argument.
ConsoleCommandLine parseConsoleCommandLine(const std::vector<std::string>& args) {
    ConsoleCommandLine c;
    // Help counts only as the sole argument, and `kind` is then left at its default, so callers
    // must look at `help` first.
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        c.options.help = true;
        return c;
    }
    if (args.size() < 2) usage("name the update to run: net or disk (see --help)");
    // The words are matched exactly, letter case included. An option in this place gets a message
    // of its own, because the likely slip is a forgotten net or disk.
    if (args[1] == "net")
        c.kind = UpdateKind::Net;
    else if (args[1] == "disk")
        c.kind = UpdateKind::Disk;
    else if (args[1] == "restore")
        c.kind = UpdateKind::Restore;
    else if (startsWith(args[1], "-"))
        usage("name the update to run, net or disk, before '" + args[1] + "' (see --help)");
    else
        usage("unknown update '" + args[1] + "': net or disk (see --help)");
    bool answerSeen = false;
    // Packages are allowed for disk alone. Silence is implied, so a typed --silent is refused as
    // unknown.
    c.options = parseOptions(args, 2, c.kind == UpdateKind::Disk, /*silentImplied=*/true, answerSeen);
    // Help as the sole argument was answered above, so here it came after an update's name, as in
    // "net --help".
    if (c.options.help) usage("--help takes no other arguments");
    const bool restore = c.kind == UpdateKind::Restore;
    if (!restore && (c.options.release || c.options.force)) usage("--release and --force are only used with restore");
    if (restore && (c.options.package || answerSeen || c.options.preview))
        usage("restore takes only --release=R and --force");
    // Copies the kind into the options, so code that reads only the options sees a restore just as
    // after the windowed --restore.
    c.options.restore = restore;
    return c;
}

// Lists access-check, a word parseConsoleCommandLine refuses as an unknown update; a program
// offering it has to handle it before calling that parser.
std::string consoleUsageText(std::string_view program) {
    const std::string p(program);
    return "Usage: " + p +
           " net [--answer=ok|cancel]\n"
           "       " +
           p +
           " disk [--answer=ok|cancel] [--package=FILE]\n"
           "       " +
           p +
           " net|disk --preview [...]\n"
           "       " +
           p +
           " restore [--release=R] [--force]\n"
           "       " +
           p +
           " access-check [--driver=NAME | --sqlite] FOLDER\n"
           "       " +
           p +
           " --help\n\n"
           "Updates the installed product without a window, as the windowed updaters do with\n"
           "--silent; every message is written to standard output as one JSON line.\n\n"
           "  net               apply the files in the staging folder (as NelvoNet --silent)\n"
           "  disk              start the update package \"Files.exe\" in the staging folder and\n"
           "                    apply the files it unpacks (as NelvoDisk --silent)\n"
           "  restore           put back the program and every database that the last update\n"
           "                    changed, from the files it kept in Nelvo.releases\n"
           "  --release=R       (restore) put back the kept update R instead of the last one\n"
           "  --force           (restore) also when files changed since the update\n"
           "  --preview         say what the update would do, one JSON line per finding and a\n"
           "                    summary line; nothing in the installation is changed\n"
           "  --answer=ok|cancel  the answer to the question whether to install the newer\n"
           "                    program (default ok)\n"
           "  --package=FILE    (disk) start FILE (a native path or Windows text) instead of\n"
           "                    \"Files.exe\" in the staging folder\n"
           "  access-check FOLDER  prove that this computer's ODBC driver upgrades Access\n"
           "                    databases: test files in FOLDER (new or empty), one report line\n"
           "                    a check; see access-check --help\n"
           "  --help            show this text\n\n"
           "Exit status: 0 no failure was reported, 1 a failure was reported, 2 usage error.\n" +
           std::string(kSettingsHelp);
}

}  // namespace nelvo
