#pragma once

#include <QString>

#include <optional>

namespace korvel {

// The suite's per-user settings store: one INI file through QSettings
// (IniFormat, user scope, organisation and application "Велдора") under
// $XDG_CONFIG_HOME. Sections are addressed by number; keys and section names
// are matched without regard to letter case. Nothing is cached: every call
// reads the file afresh, since other programs of the family may change it.
enum SettingsSection {
    SectionData = 0,
    SectionDocuments = 1,
    SectionBl = 2,
    SectionProd = 3,
    SectionMB = 4,
    SectionLanguage = 5,
    SectionLosses = 6,
    SectionHelpSystem = 7,
    SectionUser = 8,
    SectionUserInterface = 9,
    SectionDocumentsTTK = 10,
    SectionDocumentsTTKk = 11,
    SectionDocumentsTK = 12,
    SectionDocumentsTTKkProm = 13,
    SectionDocumentsLabel = 14,
};

// A number from 0 to 14 makes that section current; any other number uses the
// section that the last call left current (empty before the first call).
QString ReadSetting(int section, const QString& key, const QString& defaultValue);
void WriteSetting(int section, const QString& key, const QString& value);
void RemoveSetting(int section, const QString& key);

// As ReadSetting, but nullopt when the store cannot be read at all (a file
// that is not readable or not an INI file); a missing key still gives the
// default.
std::optional<QString> tryReadSetting(int section, const QString& key, const QString& defaultValue);

// A key of a named group outside the numbered sections (the web console's
// "Web"), read the same way; a value the INI file holds as a list ("a, b")
// comes back joined with commas. The current section is not changed.
QString readGroupSetting(const QString& group, const QString& key, const QString& defaultValue);

// The section's name ("Data", "Documents\TTK"), empty for a number outside 0..14.
QString sectionName(int section);
// The INI file's full path.
QString settingsFilePath();
// Where a section lives, "as the store names it": the file's path and the group.
QString settingsLocation(int section);

}  // namespace korvel
