// korvel-base check [--dir=FOLDER] [--group=NAME] [--json] [--progress=MODE]
#include "checkprint.h"
#include "commands.h"
#include "progress.h"

#include "base/environment.h"
#include "base/operator.h"
#include "base/plainoperator.h"
#include "check/basecheck.h"
#include "check/checkjson.h"
#include "check/checkoptions.h"
#include "db/dbase.h"
#include "host/exitstatus.h"
#include "host/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <unistd.h>
#include <cstdio>

namespace {

using namespace korvel;

// Carries one check run from its command line to its exit status. The options are parsed first,
// then the environment is loaded under a quiet operator and the dish base opened; after that a
// plan is made, run and printed. Failures go to standard error, so standard output holds nothing
// but the report or the help. The order matters: planCheck takes the path that start-up yields,
// and runCheck takes the plan and the context planCheck was given.
constexpr char kHelp[] =
    "usage: korvel-base check [--dir=FOLDER] [--group=NAME] [--json] [--progress=MODE]\n"
    "\n"
    "Serves every recipe of every group of the dish base as the server serves\n"
    "\"$GetHSDishes=GROUP<Str>RECIPE\" (every recipe code of each group's table, also\n"
    "one without its dish line), every question answered No, and lists what went\n"
    "wrong: the rejections a client would get, the steps passed over, the log\n"
    "lines, empty totals; and what is wrong with Base_ID and the dish lists. Nothing\n"
    "is written to any base. The settings and the FieldKey are read as the servers\n"
    "read them; the dish base is FOLDER/<Dir_of_Base>/<NameBlBase>.\n"
    "\n"
    "Standard output gets a table of the findings by kind and severity, then every\n"
    "recipe with findings, in the bases' order; with --json one JSON document\n"
    "instead (docs/base-check.md lists its keys and the kinds). The progress lines\n"
    "come at most about ten a second, and one when all recipes are done.\n";

constexpr char kExitStatus[] =
    "Exit status: 0 no finding changes a client's reply; 1 one does;\n"
    "64 a bad command line, or a group that Base_ID does not list; 66 the dish\n"
    "base is missing or no Jet database; 77 permission denied; 78 no FieldKey, or\n"
    "one that is not a number.\n";

using check::CheckOptions;
using check::ProgressMode;

void fail(const QString& text) {
    std::fprintf(stderr, "korvel-base check: %s\n", text.toUtf8().constData());
}

// How far the check has come, as the mode says.
class CheckProgress {
public:
    explicit CheckProgress(ProgressMode mode) : m_mode(mode), m_line("check") {
        // Auto becomes None unless standard error is a terminal; Lines is kept even when standard
        // error is redirected.
        if (m_mode == ProgressMode::Auto && ::isatty(STDERR_FILENO) != 1)
            m_mode = ProgressMode::None;
        m_started.start();
    }
    void operator()(int done, int total) {
        // Also true for an empty plan, whose opening call with 0 of 0 counts as the last one.
        const bool last = done == total;
        if (m_mode == ProgressMode::Lines) {
            // Ten lines a second at most, and the last one always.
            if (!last && m_shown.isValid() && m_shown.elapsed() < 100) return;
            // The timer is invalid until this first start, so the opening call prints at once;
            // each printed line restarts the 100 ms.
            m_shown.start();
            std::fprintf(stderr, "progress %d %d\n", done, total);
            std::fflush(stderr);
        } else if (m_mode == ProgressMode::Auto) {
            // The floor of one millisecond keeps the division defined for the call made right
            // after construction.
            const double seconds = std::max(0.001, m_started.elapsed() / 1000.0);
            const double rate = done / seconds;
            // With 50 of 200 done in 10 s the rate is 5 a second and 150 / 5 leaves 30 s; the 0.5
            // rounds to the nearest second. With nothing done yet, 0 is shown instead of dividing
            // by zero.
            const int left = rate > 0 ? int((total - done) / rate + 0.5) : 0;
            m_line.show(QStringLiteral("%1 of %2 recipes, %3 a second, %4 s left")
                            .arg(done)
                            .arg(total)
                            .arg(int(rate))
                            .arg(left),
                        last);
        }
    }
    void clear() { m_line.clear(); }

private:
    ProgressMode m_mode;
    ProgressLine m_line;
    QElapsedTimer m_started;
    QElapsedTimer m_shown;
};

}  // namespace

int checkCommand(const QStringList& arguments) {
    CheckOptions options;
    QStringList args;
    if (const QString fault = check::parseCheckOptions(arguments, options, &args); !fault.isEmpty())
        return usageError("check", fault);
    // Help is answered before any start-up, so it needs neither a FieldKey nor a dish base.
    if (options.help) return printHelp(kHelp, check::checkOptionsHelp(), kExitStatus);
    if (const int status = checkArguments("check", args, 0, 0, "no arguments")) return status;

    // Start-up's boxes are shown to nobody; its end says what is wrong.
    PlainOperator quiet;
    setCurrentOperator(&quiet);
    Environment& e = env();
    const QString program = QCoreApplication::applicationFilePath();
    e.programFolder = QFileInfo(program).absolutePath();
    e.programName = QStringLiteral("korvel-base");
    QString basePath;
    try {
        loadInstallationKey();
        LoadEnvironment();
        // Assigned after LoadEnvironment, so that --dir has the last word, and before basePath is
        // built.
        if (options.dir) e.DataFolder = *options.dir;
        ConnectInit();
        basePath = nativePath(joinPath(baseFolder(), e.DishBaseName));
        if (openDishBase() < 1) {
            fail(QStringLiteral("the dish base %1 has no table Base_ID: no recipe is served")
                     .arg(basePath));
            return 1;
        }
    } catch (const ProgramEnd& end) {
        fail(end.reason);
        return end.status;
    }

    check::CheckContext context;
    // The context is filled for use across both calls, so it has to outlive the run. No plan means
    // an unknown group, which counts as a bad command line and not as a finding.
    const auto plan = check::planCheck(basePath, context, options.group);
    if (!plan) {
        fail(QStringLiteral("Base_ID of %1 lists no group \"%2\"").arg(basePath, options.group));
        return kExitUsage;
    }
    CheckProgress progress(options.progress);
    progress(0, plan->recipes);
    // The lambda captures by reference, so every call shares the timers of this one progress
    // object.
    const check::CheckReport report = check::runCheck(
        basePath, *plan, context, [&](int done, int total) { progress(done, total); });
    // Cleared before the report is printed, so that the two do not mix on a terminal.
    progress.clear();
    if (options.json) {
        const QByteArray json = check::reportJson(report);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    } else {
        printReport(report);
    }
    std::fflush(stdout);
    // Findings that leave the replies unchanged still give status 0.
    return report.changesReplies() ? 1 : 0;
}
