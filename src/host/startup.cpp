#include "startup.h"

#include "serverport.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/settings.h"
#include "db/dbase.h"
#include "net/server.h"

#include <QFileInfo>

namespace korvel {

namespace {

const QChar kCR(u'\r');

[[noreturn]] void endWithErrorBox(const QString& line1) {
    ErrorBox(line1, QString(), QString(), 0);
    throw ProgramEnd{1, errorBoxText(line1, QString(), QString(), 0)};
}

std::optional<int> wholeNumber(const QString& text) {
    const auto number = ReadNumber(text);
    if (!number) return std::nullopt;
    return toInt32(*number);
}

}  // namespace

QString commandLineFromArguments(const QStringList& arguments) {
    return arguments.join(QLatin1Char(' '));
}

QString baseFolder() {
    return nativePath(joinPath(env().DataFolder, env().BaseSubfolder));
}

void LoadEnvironment() {
    Environment& e = env();
    bool failed = false;
    auto load = [&failed](int section, const char16_t* key, const QString& fallback,
                          QString& target) {
        if (auto value = TryReadSetting(section, QString::fromUtf16(key), fallback)) {
            target = *value;
            return;
        }
        target.clear();
        failed = true;
        ErrorBox(QStringLiteral("Ошибка загрузки окружения! ") + kCR +
                     QStringLiteral("При успешном запуске программы осуществите настройку "
                                    "системы из меню: ") +
                     kCR + QStringLiteral("[Настройки]-[Настройка]"),
                 QString(), QString(), 0);
    };
    load(SectionData, u"Dir_of_Base", QStringLiteral("DB"), e.BaseSubfolder);
    load(SectionBl, u"NameBlBase", QStringLiteral("bl_base.mdb"), e.DishBaseName);
    load(SectionBl, u"Table_Bl_Bases", QStringLiteral("Base_ID"), e.TablesTable);
    load(SectionData, u"Dir_book", joinPath(e.ProgramFolder, QStringLiteral("VD_Bases")),
         e.DataFolder);
    e.ColumnNames.clear();
    for (int n = 1; n <= 28; ++n) e.ColumnNames.append(QLatin1Char('l') + QString::number(n));
}

QString resolveDataFolder(const QString& value, const QString& programFolder) {
    QString path = value;
    if (!path.startsWith(QStringLiteral("\\\\"))) {  // \\host\share is kept as given
        path = nativePath(path);
        if (!path.startsWith(QLatin1Char('/'))) path = joinPath(programFolder, path);
    }
    path = path.trimmed();
    if (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

void ReadCommandLine(const QString& commandLine) {
    if (commandLine.isEmpty()) return;
    Environment& e = env();
    const QStringList pieces = commandLine.split(QStringLiteral(" /"));
    for (const QString& piece : pieces) {
        const QString upper = piece.toUpper();
        const QString value = piece.mid(5);
        if (upper.startsWith(QStringLiteral("ICON:"))) {
            if (auto icon = wholeNumber(value)) e.TrayIconId = *icon;
        }
        if (upper.startsWith(QStringLiteral("PORT:"))) {
            if (auto port = wholeNumber(value))
                e.PortOverride = *port;
            else
                ErrorBox(QStringLiteral("Указан недопустимый порт подключения!"), QString(),
                         QString(), 0);
        }
        if (upper.startsWith(QStringLiteral("/DIR:")) && piece.size() > 5)
            e.DataFolder = resolveDataFolder(value, e.ProgramFolder);
    }
}

void Main(const QString& commandLine, const QString& programFile) {
    Environment& e = env();
    const QFileInfo program(programFile);
    e.ProgramFolder = program.absolutePath();
    e.ProgramName = program.completeBaseName();

    // 1.
    e.PortOverride = -1;

    // 2. The installation's key; without one the dish base cannot be read.
    QString keySource;
    const auto keyText = loadFieldKeyText(&keySource);
    const auto offset = keyText ? keyOffsetFromText(*keyText) : std::nullopt;
    if (!keyText || !offset) {
        endWithErrorBox(
            keyText ? QStringLiteral("Ключ установки FieldKey не является числом: ") + *keyText +
                          QStringLiteral(" (") + keySource + QLatin1Char(')')
                    : QStringLiteral("Не задан ключ установки FieldKey: нет ни переменной "
                                     "KORVEL_FIELDKEY, ни строки FieldKey= в группе [Install] "
                                     "файла korvel.conf рядом с программой или в "
                                     "share/korvel/"));
    }
    e.FieldKey = ReadNumberDotOrComma(*keyText).value_or(0);
    e.KeyOffset = *offset;

    // 3., 4.
    LoadEnvironment();
    ReadCommandLine(commandLine);

    // 5.
    ConnectInit();

    // 6. A custom dish base (a name with a subfolder) that is missing: back to
    // the standard name for the next start.
    const bool custom = e.DishBaseName.contains(QLatin1Char('\\')) ||
                        e.DishBaseName.contains(QLatin1Char('/'));
    if (custom) {
        const QString path = nativePath(joinPath(baseFolder(), e.DishBaseName));
        if (!QFileInfo::exists(path)) {
            const QString text = QStringLiteral("Отсутствует база блюд: ") + path + kCR +
                                 QStringLiteral("Восстанавливаем стандартную базу! Повторите "
                                                "загрузку программы");
            currentOperator().showBox(text, QString(), BoxIcon::None, BoxButtons::Ok);
            RemoveSetting(SectionBl, QStringLiteral("NameBlBase"));
            throw ProgramEnd{1, text};
        }
    }

    // 7. The dish base; -2 (no "Base_ID") lets start-up go on.
    e.DishBaseNum = ConnectSet(e.DishBaseName, QStringLiteral("Base_ID"), true, QString(),
                               QString());
    if (e.DishBaseNum == -1) {
        endWithErrorBox(QStringLiteral("Не найдена база блюд (файл bl_base.mdb)!") + kCR +
                        QStringLiteral("База должна располагаться в папке: ") + baseFolder());
    }

    // 8. The norms base; -2 (no "man") goes on, the norms requests are then
    // answered "$No_Fiz_NormDB".
    e.NormBaseNum = ConnectSet(QStringLiteral("fiz_norm.mdb"), QStringLiteral("man"), true,
                               QString(), QString());
    if (e.NormBaseNum == -1) {
        endWithErrorBox(
            QStringLiteral("Не найдена база физиологических норм (файл fiz_norm.mdb)!") + kCR +
            QStringLiteral("База должна располагаться в папке: ") + baseFolder());
    }

    // 9. The recipe table is created by the recipe service itself, per request.
}

bool startServer(Server& server, const ServerSettings& settings) {
    applyServerSettings(server, settings);
    const QString boxText = QString::number(GetServerPort());
    // The box starts as "400"; a different text is a change, which stores it.
    if (boxText != QLatin1String("400")) PortBoxChanged(boxText);
    return server.startListening(boxText);
}

}  // namespace korvel
