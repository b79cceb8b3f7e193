/*
 * Runs outside readers on a database file and turns what they print into Qt values, so that tests
 * can check the writer against independent programs. The mdb tools and a node script are started
 * through one process helper, which collects output, exit code and timeout. JSON from either
 * reader has its byte order marks escaped before it is parsed.
 */
#include "readers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

namespace korvel::test {

namespace {

// Qt's JSON parser drops a U+FEFF that starts a string (QString::fromUtf8
// skips a leading BOM); both readers print it raw, so escape it first.
QByteArray keepBom(QByteArray json) {
    return json.replace("\xEF\xBB\xBF", "\\ufeff");
}

}  // namespace

ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs) {
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000)) return r;
    r.started = true;
    // A child that reads its standard input gets end of file instead of waiting.
    p.closeWriteChannel();
    // Read as it comes, so that a big output never blocks the child.
    QByteArray out, err;
    while (!p.waitForFinished(50)) {
        out += p.readAllStandardOutput();
        err += p.readAllStandardError();
        // waitForFinished also returns false when the process has already ended, so the state
        // tells that from a slice that ran out.
        if (p.state() == QProcess::NotRunning) break;
        // Time is counted in slices of 50 ms: a limit of 1000 allows 20 of them.
        timeoutMs -= 50;
        if (timeoutMs <= 0) {
            p.kill();
            p.waitForFinished(1000);
            r.exitCode = -1;
            r.err = err + "\n(timed out)";
            return r;
        }
    }
    r.out = out + p.readAllStandardOutput();
    r.err = err + p.readAllStandardError();
    // After a crash exitCode() means nothing, so -1 stands for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QStringList mdbTables(const QString& file) {
    const ProcessResult r = runProcess(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), file});
    // A failed run looks the same as a base without tables.
    if (r.exitCode != 0) return {};
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 mdbCount(const QString& file, const QString& table) {
    const ProcessResult r = runProcess(QStringLiteral("mdb-count"), {file, table});
    if (r.exitCode != 0) return -1;
    bool ok = false;
    const qint64 n = QString::fromUtf8(r.out).trimmed().toLongLong(&ok);
    // -1 covers a failed run and output that is not a number; 0 is an empty table.
    return ok ? n : -1;
}

QList<QJsonObject> mdbJson(const QString& file, const QString& table) {
    // The tool prints one object per line. The date format stops at seconds, so milliseconds do
    // not show here.
    const ProcessResult r =
        runProcess(QStringLiteral("mdb-json"),
                   {QStringLiteral("-T"), QStringLiteral("%Y-%m-%dT%H:%M:%S"), file, table});
    QList<QJsonObject> rows;
    if (r.exitCode != 0) return rows;
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        rows.append(QJsonDocument::fromJson(keepBom(line)).object());
    }
    return rows;
}

static QString jsReaderDir() {
    return QStringLiteral(KORVEL_SOURCE_DIR "/tests/jsreader");
}

// `why` must not be null; it is written only when the result is false.
bool jsReaderAvailable(QString* why) {
    if (!QFile::exists(jsReaderDir() + QStringLiteral("/node_modules/mdb-reader/package.json"))) {
        *why = QStringLiteral("mdb-reader is not installed in tests/jsreader (run scripts/setup)");
        return false;
    }
    const ProcessResult r = runProcess(QStringLiteral("node"), {QStringLiteral("--version")});
    if (r.exitCode != 0) {
        *why = QStringLiteral("node is not in PATH");
        return false;
    }
    return true;
}

QJsonObject jsReader(const QString& file, const QString& table, QString* error) {
    QStringList args{jsReaderDir() + QStringLiteral("/dump.mjs"), file};
    // A null name leaves the argument out, while an empty one is still passed.
    if (!table.isNull()) args << table;
    const ProcessResult r = runProcess(QStringLiteral("node"), args);
    if (r.exitCode != 0) {
        if (error) *error = QString::fromUtf8(r.err);
        return {};
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(keepBom(r.out), &pe);
    if (pe.error != QJsonParseError::NoError) {
        if (error) *error = pe.errorString();
        return {};
    }
    return doc.object();
}

}  // namespace korvel::test
