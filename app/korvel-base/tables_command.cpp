// korvel-base tables SPEC.json OUT.mdb
#include "commands.h"
#include "progress.h"
#include "spec/specstream.h"

#include "jet/jetwriter.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>

namespace {

constexpr char kHelp[] =
    "usage: korvel-base tables SPEC.json OUT.mdb\n"
    "\n"
    "Writes every table of SPEC.json, in order and with its rows in order, into a new\n"
    "Jet 4 (Access 2000) file OUT.mdb, replacing it. SPEC.json (\"-\" = standard input):\n"
    "\n"
    "  { \"tables\": [\n"
    "    { \"name\": \"Base_ID\",\n"
    "      \"columns\": [ {\"name\": \"BD_Name\", \"type\": \"text\"},\n"
    "                   {\"name\": \"BD_Table\", \"type\": \"text\"} ],\n"
    "      \"rows\": [ [\"Супы\", \"Soups\"], [\"Салаты\", null] ] } ] }\n"
    "\n"
    "Types and their values:\n"
    "  text      a string of up to 255 characters\n"
    "  memo      a string (longer text)\n"
    "  long      a whole number, -2147483648..2147483647\n"
    "  integer   a whole number, -32768..32767\n"
    "  double    a number\n"
    "  boolean   true or false (never null)\n"
    "  datetime  ISO 8601 text, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[.mmm], no zone\n"
    "null is a NULL value. Names and text are UTF-8; nothing is scrambled.\n"
    "A table's \"name\" and \"columns\" come before its \"rows\" (as dump prints them):\n"
    "the file is read as a stream, twice, and never held whole.\n"
    "\n"
    "A value that does not fit its column is refused with an error naming the table,\n"
    "the row (from 1) and the column; OUT.mdb is then left as it was.\n";

constexpr char kExitStatus[] =
    "Exit status: 0 written; 1 refused or not written; 64 a bad command line.\n";

const korvel::Option<CommandFlags> kOptions[] = {helpOption<CommandFlags>()};

// All of from into to (a new temporary file); "" or why not.
QString copyToFile(QFile& from, QTemporaryFile& to) {
    if (!to.open()) return to.errorString();
    QByteArray block;
    for (;;) {
        // Blocks of 1 MiB keep memory use flat however long the input is. An empty block means
        // either the end or a read error, which is why from.error() is asked after the loop.
        block = from.read(1 << 20);
        if (block.isEmpty()) break;
        if (to.write(block) != block.size()) return to.errorString();
    }
    if (from.error() != QFileDevice::NoError) return from.errorString();
    // Writes are buffered, so a full disk may show up only at the flush. The flush also puts all
    // the bytes in the file before it is opened again by name.
    return to.flush() ? QString() : to.errorString();
}

void fail(const QString& text) {
    std::fprintf(stderr, "korvel-base tables: %s\n", text.toUtf8().constData());
}

}  // namespace

// Works in two passes over the same file: the first checks the whole spec, the second feeds the
// writer. OUT.mdb is not touched until the first has succeeded.
int tablesCommand(const QStringList& arguments) {
    CommandFlags options;
    QStringList args;
    if (const QString fault = korvel::parseOptions(kOptions, arguments, options, &args);
        !fault.isEmpty())
        return usageError("tables", fault);
    if (options.help) return printHelp(kHelp, korvel::optionsHelp(kOptions), kExitStatus);
    if (const int status = checkArguments("tables", args, 2, 2, "SPEC.json OUT.mdb")) return status;
    const QString specPath = args[0];
    const QString outPath = args[1];
    QFile spec;
    // "-" wraps the process's own stdin; for a path, the comma expression sets the name first and
    // then yields the result of open().
    const bool opened = specPath == QLatin1String("-")
                            ? spec.open(stdin, QIODevice::ReadOnly)
                            : (spec.setFileName(specPath), spec.open(QIODevice::ReadOnly));
    if (!opened) {
        fail(QStringLiteral("cannot read %1: %2").arg(specPath, spec.errorString()));
        return 1;
    }
    // The spec is read twice (checked whole, then written as it is read
    // again): standard input or a pipe is copied to a file first.
    QTemporaryFile copy;
    QString readPath = specPath;
    // "-" is copied even if stdin is redirected from a regular file, because there is no path by
    // which to open it again. isSequential() catches a pipe that was given by name.
    if (specPath == QLatin1String("-") || spec.isSequential()) {
        if (const QString why = copyToFile(spec, copy); !why.isEmpty()) {
            fail(QStringLiteral("cannot read %1: %2").arg(specPath, why));
            return 1;
        }
        // The temporary file is removed when copy is destroyed, so copy has to live until the
        // writing is over.
        readPath = copy.fileName();
    }
    // The reader is given a path and not this handle, so the handle is no longer needed.
    spec.close();
    ProgressLine progress("korvel-base tables");
    korvel::spec::StreamedSpec reader(
        readPath, [&](korvel::spec::StreamedSpec::Pass pass, qint64 done, qint64 total) {
            // An empty input counts as 100 and avoids a division by zero. Multiplying first keeps
            // the fraction: 3 of 8 bytes gives 300 / 8 = 37, where 3 / 8 would give 0.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            progress.show(pass == korvel::spec::StreamedSpec::Pass::Checking
                              ? QStringLiteral("checking %1: %2%").arg(specPath).arg(percent)
                              : QStringLiteral("writing %1: %2%").arg(outPath).arg(percent));
        });
    if (const auto read = reader.check(); !read) {
        // The progress line shares standard error with the message, which would otherwise start in
        // the middle of it.
        progress.clear();
        fail(QStringLiteral("%1: %2").arg(specPath, read.error()));
        return 1;
    }
    // The rows are read from the spec again while the file is being written, so the callback above
    // keeps reporting during this call, now with the writing text.
    const auto written = korvel::jet::writeDatabase(reader.database(), outPath);
    progress.clear();
    if (!written) {
        fail(written.error());
        return 1;
    }
    return 0;
}
