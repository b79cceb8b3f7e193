/*
 * Turns the program's start at login on or off for the current user by writing or deleting one
 * desktop entry, and keeps the same choice in the program's settings. autoStartChanged drives
 * both: the entry first through SetAutoRun, then the setting, which autoStartStored reads back.
 * The entry's text is built in memory, with its program path escaped by execArgument, and put in
 * place in one step. SetAutoRun returns nothing, so its callers learn of a failure only through
 * the log.
 */
#include "autorun.h"

#include "base/environment.h"
#include "base/operator.h"
#include "base/settings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace korvel {

namespace {

QString autoStartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

// A path as one argument of a desktop entry's Exec= key: quoted when it holds
// a reserved character, with the quoting's and the value's own escapes.
QString execArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString arg = path;
    bool quote = false;
    for (const QChar c : path)
        if (reserved.contains(c)) quote = true;
    // A path with only plain characters stays unquoted. The percent sign is not in the reserved
    // list, so it is escaped below without causing quotes.
    if (quote) {
        QString inner;
        for (const QChar c : path) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') inner += QLatin1Char('\\');
            inner += c;
        }
        arg = QLatin1Char('"') + inner + QLatin1Char('"');
    }
    // This has to follow the quoting, because the backslashes added there must be doubled too:
    // /opt/a $b becomes "/opt/a \$b" and then "/opt/a \\$b". A single backslash in the path ends
    // up as four.
    arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return arg;
}

}  // namespace

QString autoStartEntryPath(const QString& name) {
    return autoStartFolder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

void SetAutoRun(const QString& name, const QString& folder, bool enable) {
    const QString path = autoStartEntryPath(name);
    if (!enable) {
        QFile::remove(path);  // an absent entry is no failure
        return;
    }
    if (!QDir().mkpath(autoStartFolder())) {
        WriteLog(QStringLiteral("Error ") + QString::number(int(QFileDevice::OpenError)) +
                 QStringLiteral(" opening key\r\n") + QStringLiteral("cannot create ") +
                 autoStartFolder());
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target in commit(), so an entry
    // already there stays whole if anything fails before that.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        WriteLog(QStringLiteral("Error ") + QString::number(int(file.error())) +
                 QStringLiteral(" opening key\r\n") + file.errorString());
        return;
    }
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=") +
                          name + QStringLiteral("\nExec=") + execArgument(joinPath(folder, name)) +
                          QLatin1Char('\n');
    file.write(entry.toUtf8());
    // The result of write() needs no check of its own: commit() returns false after an earlier
    // write error as well.
    if (!file.commit()) {
        WriteLog(QStringLiteral("Error ") + QString::number(int(file.error())) +
                 QStringLiteral(" setting key\r\n") + file.errorString());
    }
}

void autoStartChanged(bool checked) {
    SetAutoRun(env().programName, env().programFolder, checked);
    WriteSetting(SectionData, QStringLiteral("AutoLoadKorvel"),
                 checked ? QStringLiteral("1") : QStringLiteral("0"));
}

bool autoStartStored() {
    // Anything but exactly "1" counts as off. The entry in the autostart folder is not consulted.
    return ReadSetting(SectionData, QStringLiteral("AutoLoadKorvel"), QString()) ==
           QLatin1String("1");
}

}  // namespace korvel
