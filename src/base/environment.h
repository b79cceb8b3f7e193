#pragma once

#include <QString>

#include <optional>

namespace korvel {

// What DishBaseNum and NormBaseNum hold for a base that is not connected:
// not (yet) opened, or opened without the table that tells it is the base
// expected (the web console shows the number).
inline constexpr int kBaseNotConnected = -1;
inline constexpr int kBaseWithoutItsTable = -2;

// The process-wide values that start-up sets and every module reads.
// They live for the whole run. The fields but the last three carry the
// system's own names (docs/names.md).
struct Environment {
    int PortOverride = -1;  // command line "PORT:"; -1 = none
    int TrayIconId = 0;     // command line "ICON:"; 0 = none
    QString DataFolder;     // setting "Dir_book", then "/DIR:"
    QString BaseSubfolder;  // setting "Dir_of_Base", default "DB"
    QString DishBaseName;   // setting "NameBlBase", default "bl_base.mdb"
    QString TablesTable;    // setting "Table_Bl_Bases", default "Base_ID"
    int DishBaseNum = -1;   // the dish base's connection number, or one of the two above
    int NormBaseNum = -1;   // the norms base's connection number, or one of the two above
    double FieldKey = 0;    // the installation's key (korvel.conf, $KORVEL_FIELDKEY)
    int KeyOffset = 0;      // last three characters of FieldKey's decimal text: the
                            // scrambling offset K of docs/dish-base.md

    QString programFolder;  // folder of the executable, no trailing separator
    QString programName;    // file name of the executable, no extension
    // Setting Server.ReadTimeout: how long one request may wait for the
    // reader helpers in all, in milliseconds; 0: no bound but each call's.
    int ReadTimeoutMs = 5000;
};

Environment& env();

// folder + separator + name; no separator is doubled when folder ends in one.
QString joinPath(const QString& folder, const QString& name);
// Accepts "\" and "/" alike: every "\" becomes "/" (except in a leading
// "\\host\share" form, which is kept as given).
QString nativePath(const QString& path);

// The installation's FieldKey: $KORVEL_FIELDKEY, else FieldKey= in the
// [Install] group of korvel.conf beside the executable (a build tree), else in
// the installation's korvel.conf (/etc/korvel/korvel.conf, installpaths.h).
// Its text, or nullopt when none is set anywhere; *source (when given) names
// where it came from. A file that is there but cannot be read (its mode
// keeps it from this user) is passed over; when no key is found, *unreadable
// (when given) names the first such file and why ("PATH: Permission
// denied"), so that a caller can say that the key is not readable rather
// than missing.
std::optional<QString> loadFieldKeyText(QString* source = nullptr, QString* unreadable = nullptr);
// The installation's korvel.conf, the last place loadFieldKeyText looks.
QString installedConfigFile();
// KeyOffset from FieldKey's decimal text: its last three characters (the whole
// text when shorter) read as a whole number 0..999; nullopt when they are not
// digits.
std::optional<int> keyOffsetFromText(const QString& fieldKeyText);

}  // namespace korvel
