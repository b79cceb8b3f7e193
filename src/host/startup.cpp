#include "startup.h"

#include "basefilecheck.h"
#include "exitstatus.h"
#include "journalstream.h"
#include "operatormodel.h"
#include "serverport.h"

#include "base/environment.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/settings.h"
#include "db/dbase.h"
#include "net/server.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace korvel {

namespace {

const QChar kCR(u'\r');

// The box goes to the operator (korveld's log); standard error gets
// errorLine, one line with the file and the real reason.
[[noreturn]] void endWithErrorBox(const QString& line1, int status, const QString& errorLine) {
    ErrorBox(line1, QString(), QString(), 0);
    throw ProgramEnd{status, errorLine};
}

// The installation's key is the service's secret: its file is meant for
// root and the group korvel alone (0640 root:korvel). A file that every
// user can read is said once at start, on standard error at warning
// priority; the server goes on. (The build tree's korvel.conf beside the
// executable holds a developer's key and is not the installation's.)
void warnIfReadableByAll(const QString& keySource) {
    if (keySource != installedConfigFile()) return;
    struct stat info {};
    if (::stat(QFile::encodeName(keySource).constData(), &info) != 0) return;
    if ((info.st_mode & S_IROTH) == 0) return;
    writeJournalLine(stderr, 4,
                     env().programName + QStringLiteral(": warning: ") + keySource +
                         QStringLiteral(" holds the FieldKey and every user can read it (mode ") +
                         QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0') +
                         QStringLiteral("); make it 0640 root:korvel"));
}

// A base that ConnectSet could not open: what is wrong with the file.
[[noreturn]] void endWithBaseFault(const QString& line1, const QString& what,
                                   const QString& fileName) {
    const QString path = nativePath(joinPath(baseFolder(), fileName));
    const BaseFileFault fault = diagnoseBaseFile(path);
    endWithErrorBox(line1, fault.status,
                    what + QLatin1Char(' ') + path + QStringLiteral(": ") + fault.reason);
}

std::optional<int> wholeNumber(const QString& text) {
    const auto number = readNumber(text);
    if (!number) return std::nullopt;
    return toInt32(*number);
}

// ConnectSet ends the program itself when the operator answers No to its
// questions (korveld always does): a base with a database password, which
// start-up never gives. That end names the file and is a base fault too.
// A base that opened but is plainly wrong (cut short) is named at once, on
// standard error at warning priority, beside its log line.
int connectBase(const QString& fileName, const QString& source, const QString& what) {
    try {
        const int number = ConnectSet(fileName, source, true, QString(), QString());
        const QString path = nativePath(joinPath(baseFolder(), fileName));
        for (const QString& damage : baseDamage(path))
            writeJournalLine(stderr, 4,
                             env().programName + QStringLiteral(": warning: ") + what +
                                 QLatin1Char(' ') + path + QStringLiteral(": ") + damage);
        return number;
    } catch (const ProgramEnd& end) {
        const QString path = nativePath(joinPath(baseFolder(), fileName));
        const bool password = end.reason.contains(QStringLiteral("пароль"));
        throw ProgramEnd{
            kExitNoInput,
            what + QLatin1Char(' ') + path + QStringLiteral(": ") +
                (password ? QStringLiteral("protected by a database password") : end.reason)};
    }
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
        if (auto value = tryReadSetting(section, QString::fromUtf16(key), fallback)) {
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
    load(SectionData, u"Dir_book", joinPath(e.programFolder, QStringLiteral("VD_Bases")),
         e.DataFolder);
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
                ErrorBox(invalidPortText(), QString(), QString(), 0);
        }
        if (upper.startsWith(QStringLiteral("/DIR:")) && piece.size() > 5)
            e.DataFolder = resolveDataFolder(value, e.programFolder);
    }
}

void loadInstallationKey() {
    Environment& e = env();
    QString keySource;
    QString keyUnreadable;
    const auto keyText = loadFieldKeyText(&keySource, &keyUnreadable);
    const auto offset = keyText ? keyOffsetFromText(*keyText) : std::nullopt;
    if (!keyText && !keyUnreadable.isEmpty())
        endWithErrorBox(QStringLiteral("Ключ установки FieldKey не читается: ") + keyUnreadable,
                        kExitNoPermission,
                        QStringLiteral("FieldKey not readable: ") + keyUnreadable);
    if (!keyText || !offset) {
        const QString beside = joinPath(e.programFolder, QStringLiteral("korvel.conf"));
        if (keyText)
            endWithErrorBox(QStringLiteral("Ключ установки FieldKey не является числом: ") +
                                *keyText + QStringLiteral(" (") + keySource + QLatin1Char(')'),
                            kExitConfig,
                            QStringLiteral("FieldKey in ") + keySource +
                                QStringLiteral(" is not a number: ") + *keyText);
        endWithErrorBox(QStringLiteral("Не задан ключ установки FieldKey: нет ни переменной "
                                       "KORVEL_FIELDKEY, ни строки FieldKey= в группе [Install] "
                                       "файла ") +
                            beside + QStringLiteral(" или ") + installedConfigFile(),
                        kExitConfig,
                        QStringLiteral("no FieldKey: KORVEL_FIELDKEY is not set and neither ") +
                            beside + QStringLiteral(" nor ") + installedConfigFile() +
                            QStringLiteral(" has FieldKey= in its [Install] group"));
    }
    e.FieldKey = readNumberDotOrComma(*keyText).value_or(0);
    e.KeyOffset = *offset;
    warnIfReadableByAll(keySource);
}

int openDishBase() {
    Environment& e = env();
    e.DishBaseNum =
        connectBase(e.DishBaseName, QStringLiteral("Base_ID"), QStringLiteral("the dish base"));
    if (e.DishBaseNum == -1) {
        endWithBaseFault(QStringLiteral("Не найдена база блюд (файл bl_base.mdb)!") + kCR +
                             QStringLiteral("База должна располагаться в папке: ") + baseFolder(),
                         QStringLiteral("the dish base"), e.DishBaseName);
    }
    return e.DishBaseNum;
}

void Main(const QString& commandLine, const QString& programFile,
          const CommandLineOptions& options) {
    Environment& e = env();
    const QFileInfo program(programFile);
    e.programFolder = program.absolutePath();
    e.programName = program.completeBaseName();

    // No port override until the command line gives one.
    e.PortOverride = -1;

    // The installation's key before anything else: without it no text of the
    // dish base can be read, so the program does not start.
    loadInstallationKey();

    // The stored settings, then the command line, which overrides them.
    LoadEnvironment();
    ReadCommandLine(commandLine);
    // The options win over the system's switches of the same meaning.
    if (options.dataFolder) e.DataFolder = *options.dataFolder;
    if (options.port) e.PortOverride = *options.port;

    // An empty registry for the two bases.
    ConnectInit();

    // A custom dish base (a name with a subfolder) that is missing: back to
    // the standard name for the next start.
    const bool custom =
        e.DishBaseName.contains(QLatin1Char('\\')) || e.DishBaseName.contains(QLatin1Char('/'));
    if (custom) {
        const QString path = nativePath(joinPath(baseFolder(), e.DishBaseName));
        if (!QFileInfo::exists(path)) {
            const QString text = QStringLiteral("Отсутствует база блюд: ") + path + kCR +
                                 QStringLiteral(
                                     "Восстанавливаем стандартную базу! Повторите "
                                     "загрузку программы");
            currentOperator().showBox(text, QString(), BoxIcon::None, BoxButtons::Ok);
            RemoveSetting(SectionBl, QStringLiteral("NameBlBase"));
            throw ProgramEnd{kExitNoInput,
                             QStringLiteral("the dish base ") + path + QStringLiteral(": ") +
                                 diagnoseBaseFile(path).reason +
                                 QStringLiteral(" (the setting NameBlBase is removed: the next "
                                                "start uses bl_base.mdb)")};
        }
    }

    // The dish base; -2 (no "Base_ID") lets start-up go on.
    openDishBase();

    // The norms base; -2 (no "man") goes on, the norms requests are then
    // answered "$No_Fiz_NormDB".
    e.NormBaseNum = connectBase(QStringLiteral("fiz_norm.mdb"), QStringLiteral("man"),
                                QStringLiteral("the norms base"));
    if (e.NormBaseNum == -1) {
        endWithBaseFault(
            QStringLiteral("Не найдена база физиологических норм (файл fiz_norm.mdb)!") + kCR +
                QStringLiteral("База должна располагаться в папке: ") + baseFolder(),
            QStringLiteral("the norms base"), QStringLiteral("fiz_norm.mdb"));
    }

    // No recipe table is made here: the recipe service resets it for every
    // request.
}

bool startServer(Server& server, const ServerSettings& settings) {
    applyServerSettings(server, settings);
    const int port = GetServerPort();
    const QString boxText = QString::number(port);
    // The box starts as "400"; a different text is a change, which stores it.
    // A port that nothing can listen on is never stored: every later start
    // would fail the same way.
    if (boxText != QLatin1String("400") && isStorablePort(port)) portBoxChanged(boxText);
    return server.startListening(boxText);
}

bool startServer(Server& server, OperatorModel& model, const ServerSettings& settings) {
    if (!model.serves(server)) return startServer(server, settings);
    applyServerSettings(server, settings);
    const int port = GetServerPort();
    const QString boxText = QString::number(port);
    if (boxText != QLatin1String("400") && isStorablePort(port)) portBoxChanged(boxText);
    return model.startListening(boxText);
}

ServerSettings serverSettingsFor(const CommandLineOptions& options) {
    ServerSettings settings = readServerSettings();
    if (options.address) settings.address = *options.address;
    if (options.allowFrom) settings.allowFrom = *options.allowFrom;
    if (options.frameTimeout) settings.frameTimeout = QString::number(*options.frameTimeout);
    return settings;
}

}  // namespace korvel
