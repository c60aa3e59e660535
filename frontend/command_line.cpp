#include "frontend/command_line.h"

namespace nelvo {

namespace {
[[noreturn]] void usage(const QString& text) { throw UsageError(text.toStdString()); }
}  // namespace

CommandLine parseCommandLine(const QStringList& args, bool allowPackage) {
    CommandLine cl;
    bool answerSeen = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            cl.help = true;
        } else if (a == QLatin1String("--silent")) {
            if (cl.silent) usage(QStringLiteral("--silent is given twice"));
            cl.silent = true;
        } else if (a.startsWith(QLatin1String("--answer="))) {
            if (answerSeen) usage(QStringLiteral("--answer is given twice"));
            answerSeen = true;
            const QString v = a.mid(9).toLower();
            if (v == QLatin1String("ok")) cl.answer = 1;
            else if (v == QLatin1String("cancel")) cl.answer = 2;
            else usage(QStringLiteral("--answer takes ok or cancel, not '%1'").arg(a.mid(9)));
        } else if (allowPackage && a.startsWith(QLatin1String("--package="))) {
            if (cl.package) usage(QStringLiteral("--package is given twice"));
            const QString v = a.mid(10);
            if (v.isEmpty()) usage(QStringLiteral("--package needs a file name"));
            cl.package = v.toStdString();
        } else if (a == QLatin1String("--answer") || (allowPackage && a == QLatin1String("--package"))) {
            usage(QStringLiteral("%1 takes its value after '=' (%1=...)").arg(a));
        } else {
            usage(QStringLiteral("unknown argument '%1' (see --help)").arg(a));
        }
    }
    if (cl.help) {
        if (args.size() != 2) usage(QStringLiteral("--help takes no other arguments"));
        return cl;
    }
    if (!cl.silent && answerSeen) usage(QStringLiteral("--answer is only used with --silent"));
    if (!cl.silent && cl.package) usage(QStringLiteral("--package is only used with --silent"));
    return cl;
}

QString usageText(const QString& program, bool allowPackage) {
    QString t;
    t += QStringLiteral("Usage: %1 [--silent [--answer=ok|cancel]%2]\n")
             .arg(program, allowPackage ? QStringLiteral(" [--package=FILE]") : QString());
    t += QStringLiteral("       %1 --help\n\n").arg(program);
    t += QStringLiteral(
        "Without arguments the update window opens.\n\n"
        "  --silent          run the update without a window; every message is written to\n"
        "                    standard output as one JSON line\n"
        "  --answer=ok|cancel  the answer to the question whether to install the newer\n"
        "                    program (default ok)\n");
    if (allowPackage)
        t += QStringLiteral(
            "  --package=FILE    start FILE (a native path or Windows text) instead of\n"
            "                    \"Files.exe\" in the staging folder\n");
    t += QStringLiteral(
        "  --help            show this text\n\n"
        "Exit status: 0 no failure was reported, 1 a failure was reported, 2 usage error.\n");
    return t;
}

}  // namespace nelvo
