/*
 * Holds the process-wide settings object, joins and normalises paths, and finds the installation's
 * key. The key search tries the environment variable, then a configuration file beside the
 * executable, then the installed one, and stops at the first non-empty value. Neither the key text
 * nor the offset derived from it is stored in the settings object here; both are only returned.
 */
#include "environment.h"

#include "installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace korvel {

Environment& env() {
    static Environment e;
    return e;
}

// An empty folder gives the bare name, a relative path, instead of one rooted at "/".
QString joinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString nativePath(const QString& path) {
    if (path.startsWith(QStringLiteral("\\\\"))) return path;  // \\host\share stays as given
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

namespace {

// Before an application object exists the /proc link is resolved instead; dropping the last
// section turns /usr/bin/korveld into /usr/bin.
QString executableFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe"))
        .canonicalFilePath()
        .section(QLatin1Char('/'), 0, -2);
}

// QSettings reads an unreadable file as an empty one: whether it can be
// read is asked first, by opening it.
std::optional<QString> fieldKeyIn(const QString& confPath, QString* unreadable) {
    // A path that is no regular file is passed over without being reported as unreadable.
    if (!QFileInfo(confPath).isFile()) return std::nullopt;
    QFile file(confPath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (unreadable && unreadable->isEmpty())
            *unreadable = confPath + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    file.close();
    QSettings conf(confPath, QSettings::IniFormat);
    const QString key = conf.value(QStringLiteral("Install/FieldKey")).toString().trimmed();
    if (key.isEmpty()) return std::nullopt;
    return key;
}

}  // namespace

QString installedConfigFile() {
    return QDir::cleanPath(installedSysconfDir() + QStringLiteral("/korvel.conf"));
}

std::optional<QString> loadFieldKeyText(QString* source, QString* unreadable) {
    QString firstUnreadable;
    const QString fromEnv = qEnvironmentVariable("KORVEL_FIELDKEY").trimmed();
    if (!fromEnv.isEmpty()) {
        if (source) *source = QStringLiteral("KORVEL_FIELDKEY");
        return fromEnv;
    }
    const QString folder = executableFolder();
    const QStringList candidates = {
        folder + QStringLiteral("/korvel.conf"),
        installedConfigFile(),
    };
    for (const QString& path : candidates) {
        if (auto key = fieldKeyIn(path, &firstUnreadable)) {
            if (source) *source = path;
            return key;
        }
    }
    if (unreadable) *unreadable = firstUnreadable;
    return std::nullopt;
}

std::optional<int> keyOffsetFromText(const QString& fieldKeyText) {
    const QString t = fieldKeyText.trimmed();
    if (t.isEmpty()) return std::nullopt;
    const QString last = t.right(3);
    // toInt alone would take a sign: "5-12" ends in "-12" and would give -12, outside 0..999.
    // Leading zeros are fine, so "12007" gives 7, while "10.5" gives nullopt.
    for (const QChar c : last)
        if (c < u'0' || c > u'9') return std::nullopt;
    return last.toInt();
}

}  // namespace korvel
