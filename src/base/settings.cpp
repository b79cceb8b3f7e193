#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace korvel {

namespace {

const char* const kSectionNames[] = {
    "Data",
    "Documents",
    "Bl",
    "Prod",
    "MB",
    "Language",
    "Losses",
    "HelpSystem",
    "User",
    "UserInterface",
    "Documents\\TTK",
    "Documents\\TTKk",
    "Documents\\TK",
    "Documents\\TTKk_prom",
    "Documents\\Label",
};
constexpr int kSectionCount = 15;

// Shared by the three operations: a section number outside 0..14 uses the
// section that the last operation made current.
QString& currentSection() {
    static QString current;
    return current;
}

QString selectSection(int section) {
    if (section >= 0 && section < kSectionCount)
        currentSection() = QString::fromLatin1(kSectionNames[section]);
    return currentSection();
}

QString configHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty()) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

// A fresh QSettings on the file for every operation (nothing cached; the file
// path follows XDG_CONFIG_HOME as it is now).
std::unique_ptr<QSettings> openStore() {
    auto s = std::make_unique<QSettings>(settingsFilePath(), QSettings::IniFormat);
    s->sync();
    return s;
}

// Enters the groups of the section, matching each level's name without regard
// to letter case. With create, a level that is missing is entered under the
// section's own spelling. Returns false when a level is missing and !create.
bool enterSection(QSettings& s, const QString& section, bool create) {
    if (section.isEmpty()) return true;
    for (const QString& level : section.split(QLatin1Char('\\'))) {
        QString found;
        for (const QString& g : s.childGroups())
            if (g.compare(level, Qt::CaseInsensitive) == 0) {
                found = g;
                break;
            }
        if (found.isEmpty()) {
            if (!create) return false;
            found = level;
        }
        s.beginGroup(found);
    }
    return true;
}

QStringList matchingKeys(const QSettings& s, const QString& key) {
    QStringList keys;
    for (const QString& k : s.childKeys())
        if (k.compare(key, Qt::CaseInsensitive) == 0) keys << k;
    return keys;
}

// A value with an unquoted comma (Dir_book=/srv/a,b, as another program of
// the family or a person writes it) is read by QSettings as a list; it is a
// text. For a one-level section the text is taken from the file's line as
// written; otherwise the list is joined again.
QString textOf(const QVariant& value, const QString& section, const QString& key) {
    if (value.typeId() != QMetaType::QStringList) return value.toString();
    QFile file(settingsFilePath());
    if (!section.contains(QLatin1Char('\\')) && file.open(QIODevice::ReadOnly)) {
        bool inSection = false;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                inSection = line.mid(1, line.size() - 2).compare(section, Qt::CaseInsensitive) == 0;
                continue;
            }
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (!inSection || eq < 0) continue;
            if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
            QString text = line.mid(eq + 1).trimmed();
            text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            return text;
        }
    }
    return value.toStringList().join(QLatin1Char(','));
}

}  // namespace

QString sectionName(int section) {
    return section >= 0 && section < kSectionCount ? QString::fromLatin1(kSectionNames[section])
                                                   : QString();
}

QString settingsFilePath() {
    const QString suite = QStringLiteral("Велдора");
    return configHome() + QLatin1Char('/') + suite + QLatin1Char('/') + suite +
           QStringLiteral(".ini");
}

QString settingsLocation(int section) {
    QString group = sectionName(section);
    group.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return settingsFilePath() + QStringLiteral(", ") + group;
}

std::optional<QString> tryReadSetting(int section, const QString& key,
                                      const QString& defaultValue) {
    const QString name = selectSection(section);
    const QFileInfo file(settingsFilePath());
    if (file.exists() && (!file.isFile() || !file.isReadable())) return std::nullopt;
    auto s = openStore();
    if (s->status() != QSettings::NoError) return std::nullopt;
    if (!enterSection(*s, name, false)) return defaultValue;
    const QStringList keys = matchingKeys(*s, key);
    if (keys.isEmpty()) return defaultValue;
    return textOf(s->value(keys.first()), name, keys.first());
}

QString readGroupSetting(const QString& group, const QString& key, const QString& defaultValue) {
    const QFileInfo file(settingsFilePath());
    if (!file.exists() || !file.isFile() || !file.isReadable()) return defaultValue;
    auto s = openStore();
    if (s->status() != QSettings::NoError || !enterSection(*s, group, false)) return defaultValue;
    const QStringList keys = matchingKeys(*s, key);
    if (keys.isEmpty()) return defaultValue;
    const QVariant value = s->value(keys.first());
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',');
    return value.toString();
}

QString ReadSetting(int section, const QString& key, const QString& defaultValue) {
    return tryReadSetting(section, key, defaultValue).value_or(defaultValue);
}

void WriteSetting(int section, const QString& key, const QString& value) {
    const QString name = selectSection(section);
    QDir().mkpath(QFileInfo(settingsFilePath()).absolutePath());
    auto s = openStore();
    enterSection(*s, name, true);
    const QStringList keys = matchingKeys(*s, key);
    // An existing key keeps its spelling; any other spellings of it go.
    s->setValue(keys.isEmpty() ? key : keys.first(), value);
    for (qsizetype i = 1; i < keys.size(); ++i) s->remove(keys[i]);
    s->sync();
}

void RemoveSetting(int section, const QString& key) {
    const QString name = selectSection(section);
    if (!QFileInfo::exists(settingsFilePath())) return;
    auto s = openStore();
    if (!enterSection(*s, name, false)) return;
    for (const QString& k : matchingKeys(*s, key)) s->remove(k);
    s->sync();
}

}  // namespace korvel
