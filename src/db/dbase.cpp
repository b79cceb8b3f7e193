#include "db/dbase.h"

#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/settings.h"
#include "base/steprunner.h"
#include "db/basequery.h"
#include "db/fieldslots.h"
#include "db/jetheader.h"
#include "db/openbase.h"
#include "db/readdeadline.h"
#include "db/readerstats.h"
#include "db/sqlquery.h"
#include "db/tablereaderfactory.h"
#include "jetwire/scrambledform.h"
#include "jetwire/tablereader.h"

#include <QDateTime>
#include <QFileInfo>

#include <memory>

namespace korvel {

namespace {

using db::BaseKind;
using db::OpenBase;
using db::ResultSet;
using db::RowsRead;

const QString kModule = QStringLiteral("Работа_с_ДБ_Новая");
const QChar kCR(u'\r');

const QString kNoConnection = QStringLiteral("Нет такого подключения к базе");
const QString kNoRecords =
    QStringLiteral("Текущая база (результат выполнения запроса) не содержит записей");

struct Entry {
    QString Path;
    QString Slot;
};

struct ConnectionObjects {
    std::unique_ptr<OpenBase> database;
    std::unique_ptr<ResultSet> resultSet;
};

struct Registry {
    QList<Entry> Connections;
    std::vector<ConnectionObjects> objects;  // index k - 1 for connection k
    QString ActBase;
    int CurPos = 0;
};

Registry& registry() {
    static Registry r;
    if (r.Connections.isEmpty()) {
        r.Connections.append(Entry{});
        r.objects.resize(1);
    }
    return r;
}

int findEntry(const QString& path) {
    const Registry& r = registry();
    for (int i = 0; i < r.Connections.size(); ++i) {
        if (r.Connections[i].Path == path) return i;
    }
    return -1;
}

// The registry's generation: moved on entry to and exit from every operation
// that can change the connections, their objects or ActBase (ConnectInit,
// ConnectSet, SetActBase). Queries and cursor moves change only what a
// connection's objects hold, never which objects are active.
quint64 g_registryGeneration = 0;
struct RegistryChanges {
    RegistryChanges() { ++g_registryGeneration; }
    ~RegistryChanges() { ++g_registryGeneration; }
};

// What the lookup of the active connection does when ActBase names the
// registry's first entry while no base is connected to it (an empty
// ActBase): a query does nothing there; every other operation fails as for
// an entry whose slot names no objects.
enum class UnusedEntry { Fail, Ignore };

// What was last found for the registry's generation: flGet asks for the
// active connection for every field it reads, and a recipe's records are
// read without the connection changing.
struct ActiveCache {
    quint64 generation = ~quint64(0);
    ConnectionObjects* objects = nullptr;
};
ActiveCache g_active;

// The one lookup of ActBase in the registry, done when the registry has
// changed since the last one (activeObjects).
ConnectionObjects* lookUpActive(UnusedEntry unused) {
    Registry& r = registry();
    const int entry = findEntry(r.ActBase);
    if (entry < 0) {
        WriteLog(kNoConnection);
        return nullptr;
    }
    const QString& slot = r.Connections[entry].Slot;
    if (slot.isEmpty() && unused == UnusedEntry::Ignore) return nullptr;
    bool ok = false;
    const int k = slot.toInt(&ok);
    if (!ok || k < 1 || k > int(r.objects.size())) throw Failure::subscriptOutOfRange();
    g_active = {g_registryGeneration, &r.objects[size_t(k - 1)]};
    return g_active.objects;
}

// The active connection's objects. Returns null after logging when no
// connection is active (and, with UnusedEntry::Ignore, without a word on the
// unused first entry); throws Failure (SubscriptOutOfRange) when its entry's
// slot names no objects.
inline ConnectionObjects* activeObjects(UnusedEntry unused = UnusedEntry::Fail) {
    if (g_active.generation == g_registryGeneration && g_active.objects) return g_active.objects;
    return lookUpActive(unused);
}

ResultSet& currentSet(ConnectionObjects* c) {
    if (!c->resultSet) throw Failure::objectNotSet();
    return *c->resultSet;
}

[[noreturn]] void endProgram(ProgramEnd::Cause cause, const QString& text) {
    throw ProgramEnd{cause, 1, text};
}

// Asks, after what went wrong (fault), whether to go on without what the
// base gives; No ends the program with fault as its last words.
void goOnWithFeaturesLockedOrEnd(ProgramEnd::Cause cause, const QString& fault) {
    const BoxAnswer answer =
        ShowBox(fault + kCR +
                    QStringLiteral("Вы можете продолжить работу с программой, однако часть "
                                   "возможностей будет залокирована!") +
                    kCR + QStringLiteral("Продолжить?"),
                QString(), BoxIcon::Warning, BoxButtons::YesNo);
    if (answer != BoxAnswer::Yes) endProgram(cause, fault);
}

}  // namespace

QString Field::text() const {
    if (value.isNull()) return QString();
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return writeFlag(value.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QString::number(value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return writeNumber(value.toDouble());
        case QMetaType::QDateTime: {
            // As the suite's regional setting writes a date: the date alone at
            // midnight, the time alone on day 0 (30.12.1899).
            QDateTime dt = value.toDateTime();
            QString date = dt.date().toString(QStringLiteral("dd.MM.yyyy"));
            QString time = dt.time().toString(QStringLiteral("H:mm:ss"));
            if (dt.time() == QTime(0, 0)) return date;
            if (dt.date() == QDate(1899, 12, 30)) return time;
            return date + u' ' + time;
        }
        case QMetaType::QByteArray:
            return QString::fromLatin1(value.toByteArray());
        default:
            return value.toString();
    }
}

void ConnectInit() {
    RegistryChanges changes;
    Registry& r = registry();
    r.Connections.clear();
    r.objects.clear();
    r.Connections.append(Entry{});
    r.objects.resize(1);
    r.ActBase.clear();
    r.CurPos = 0;
}

ConnectResult ConnectSet(const QString& fileName, const QString& source, bool silent,
                         const QString& password, const QString& folder) {
    RegistryChanges changes;
    Registry& r = registry();
    const ConnectResult notOpened{ConnectOutcome::NotOpened, 0};

    // The folder, without one trailing separator.
    QString dir = folder;
    if (dir.isEmpty()) dir = env().DataFolder + u'/' + env().BaseSubfolder;
    dir = nativePath(dir);
    if (dir.endsWith(u'/')) dir.chop(1);
    const QString fullName = dir + u'/' + nativePath(fileName);

    // A missing file most often means a wrong stored data folder: the operator
    // may have the stored paths reset; the program then ends, to be started
    // again with the default paths.
    if (!QFileInfo::exists(fullName)) {
        if (silent) return notOpened;
        BoxAnswer answer = ShowBox(
            QStringLiteral("Файл базы (") + fullName + QStringLiteral(") отсутствует в списке") +
                kCR + QStringLiteral("Восстановить пути доступа к базам данных по-умолчанию?"),
            QStringLiteral("Подключение к базе данных"), BoxIcon::Question, BoxButtons::YesNo);
        if (answer != BoxAnswer::Yes) return notOpened;
        RemoveSetting(SectionData, QStringLiteral("Dir_Book"));
        RemoveSetting(SectionData, QStringLiteral("DirBook"));
        const QString text = QStringLiteral(
            "Восстановлены пути доступа к базам данных по-умолчанию. Перезагрузите программу!");
        ShowBox(text, kSuiteTitle, BoxIcon::Error, BoxButtons::Ok);
        endProgram(ProgramEnd::Cause::PathsReset, text);
    }

    // A file is registered once; asking again opens nothing, so no two
    // connections ever share one file.
    const bool useFirst = r.Connections[0].Path.isEmpty();
    if (!useFirst && findEntry(fullName) >= 0) {
        WriteLog(QStringLiteral("К этой базе уже подключены"));
        return notOpened;
    }

    // A file that does not open as a Jet database gets no entry, so that
    // start-up ends as for a missing base.
    QString why;
    db::JetHeader header;
    std::unique_ptr<OpenBase> base = OpenBase::open(fullName, &header, &why);
    if (!base) {
        WriteLog(QStringLiteral("Невозможно открыть базу данных ") + fullName +
                 QStringLiteral(": ") + why + QStringLiteral(" - ") + kModule +
                 QStringLiteral(" - ConnectSet"));
        return notOpened;
    }

    int connection = 1;
    if (useFirst) {
        r.Connections[0] = Entry{fullName, QStringLiteral("1")};
    } else {
        r.Connections.append(Entry{fullName, QString::number(r.Connections.size() + 1)});
        r.objects.emplace_back();
        connection = int(r.Connections.size());
    }

    // The entry just made, found by its name: its slot picks the objects.
    int entry = findEntry(fullName);
    if (entry < 0) {
        WriteLog(QStringLiteral("Нет базы в списке подключений"));
        return {ConnectOutcome::Connected, connection};
    }
    const int k = r.Connections[entry].Slot.toInt();
    ConnectionObjects& objects = r.objects[size_t(k - 1)];

    // The database, with its password checked against the header's. A wrong
    // one keeps the entry but no database: the program may go on without
    // what that base gives.
    if (!header.password.isEmpty() && header.password != password) {
        goOnWithFeaturesLockedOrEnd(ProgramEnd::Cause::PasswordRefused,
                                    QStringLiteral("Ошибочный пароль для базы данных!"));
        return {ConnectOutcome::Locked, connection};
    }
    objects.database = std::move(base);

    // The first result set: the source table, whose absence tells the
    // caller that the file is not the base it expects. A missing table is
    // answered here; any other engine error skips the step (and is said in
    // the log).
    bool tableMissing = false;
    StepRunner step([&](const Failure& f) {
        if (f.is(Error::TableNotFound))
            tableMissing = true;
        else
            WriteLog(f.description());
    });
    step([&] {
        try {
            objects.resultSet = db::runSource(*objects.database, source, {});
        } catch (const BaseRefused&) {
            // Logged where refused; the base stays connected, as when the
            // step fails, and each request reading it is refused in turn.
        }
    });
    if (tableMissing) {
        if (!silent)
            goOnWithFeaturesLockedOrEnd(ProgramEnd::Cause::TableMissing,
                                        QStringLiteral("Запрашиваемая таблица не существует!"));
        return {ConnectOutcome::NoSourceTable, connection};
    }

    // The new connection becomes the active one, on its first record.
    r.ActBase = fullName;
    if (objects.resultSet && rsCount() != 0) {
        ResultSet& set = *objects.resultSet;
        set.moveFirst();
        set.moveLast();
        set.moveFirst();
    }
    if (objects.resultSet) r.CurPos = objects.resultSet->absolutePosition();
    return {ConnectOutcome::Connected, connection};
}

int ConnectResult::environmentNumber() const {
    switch (outcome) {
        case ConnectOutcome::Connected:
        case ConnectOutcome::Locked:
            return connection;
        case ConnectOutcome::NoSourceTable:
            return kBaseWithoutItsTable;
        case ConnectOutcome::NotOpened:
            break;
    }
    return kBaseNotConnected;
}

bool SetActBase(const QString& reference) {
    RegistryChanges changes;
    Registry& r = registry();
    std::optional<double> number = readNumber(reference);
    if (number && *number == -1) return false;
    if (number) {
        std::optional<std::int32_t> n = toInt32(*number);
        if (n && *n >= 1 && *n <= r.Connections.size()) {
            r.ActBase = r.Connections[*n - 1].Path;
            return true;
        }
        WriteLog(QStringLiteral("Ссылка на несуществующую базу! - ") + kModule +
                 QStringLiteral(" - SetActBase"));
        return false;
    }
    if (findEntry(reference) >= 0) {
        r.ActBase = reference;
        return true;
    }
    WriteLog(kNoConnection);
    return false;
}

void rsQuery(const QString& sql, const QVariantList& params) {
    Registry& r = registry();
    ConnectionObjects* active = nullptr;
    try {
        active = activeObjects(UnusedEntry::Ignore);
    } catch (const Failure& f) {
        WriteLog(f.description());
        return;
    }
    if (!active) return;
    ConnectionObjects& objects = *active;
    try {
        if (!objects.database) throw Failure::objectNotSet();
        objects.resultSet = db::runSource(*objects.database, sql, params);
    } catch (const Failure& f) {
        if (f.is(Error::NoCurrentRecord))
            WriteLog(kNoRecords);
        else if (f.is(Error::TableNotFound))
            WriteLog(QStringLiteral("Ошибка выполнения запроса:") + f.description());
        else
            WriteLog(f.description());
        // A failed query leaves an empty result, never the previous one,
        // which the callers would read as its own.
        objects.resultSet = std::make_unique<ResultSet>();
        r.CurPos = -1;
        return;
    } catch (...) {
        // A refusal (or a request run again) goes on to the caller, with no
        // result left behind either.
        objects.resultSet = std::make_unique<ResultSet>();
        r.CurPos = -1;
        throw;
    }
    ResultSet& set = *objects.resultSet;
    if (set.count() == 0) {
        r.CurPos = -1;
        return;
    }
    set.moveLast();
    set.moveFirst();
    r.CurPos = set.absolutePosition();
}

int rsCount() {
    Registry& r = registry();
    if (r.CurPos == -1) return 0;
    try {
        ConnectionObjects* c = activeObjects();
        if (!c) return 0;
        ResultSet& set = currentSet(c);
        r.CurPos = set.absolutePosition();
        return set.count();
    } catch (const Failure& f) {
        if (f.is(Error::NoCurrentRecord)) {
            ShowNotice(kNoRecords, QString(), BoxIcon::None);
            return -1;
        }
        WriteLog(f.description());
        return 0;
    }
}

void rsFirst() {
    Registry& r = registry();
    StepRunner step;  // every engine error is ignored here
    step([&] {
        ConnectionObjects* c = activeObjects();
        if (!c) return;
        ResultSet& set = currentSet(c);
        step([&] { set.moveFirst(); });
        r.CurPos = set.absolutePosition();
    });
}

void rsNext() {
    Registry& r = registry();
    ConnectionObjects* c = activeObjects();
    if (!c) return;
    ResultSet& set = currentSet(c);
    set.moveNext();
    r.CurPos = set.absolutePosition();
}

namespace {

// Where flGet's field lies: the current record's row in the rows read, and
// the column. Throws Failure (ItemNotFound: no such column among the
// result's; NoCurrentRecord).
struct FieldPlace {
    const RowsRead* rows = nullptr;
    int row = 0;
    int column = 0;
};

std::optional<FieldPlace> findField(const QString& columnName) {
    ConnectionObjects* c = activeObjects();
    if (!c) return std::nullopt;
    const ResultSet& set = currentSet(c);
    // The column must be one of the result's (a query may show only some).
    int column = -1;
    if (set.schema) {
        const int index = set.schema->find(columnName);
        if (index >= 0 && (set.columns.value(index, -1) == index || set.columns.contains(index)))
            column = index;
    }
    if (column < 0) throw Failure::itemNotFound(columnName);
    int position = set.absolutePosition();
    if (position < 0) throw Failure::noCurrentRecord();
    return FieldPlace{set.table.get(), set.rows[position], column};
}

const QVariant* cellAt(const FieldPlace& place) {
    const QVariantList& row = place.rows->data.rows[place.row];
    return place.column < row.size() ? &row[place.column] : nullptr;
}

// The text of a cell that came unscrambled (UnscrambledText), or null. Rows
// are read and kept per key offset (KeptRows::keyOf), so it is the text under the
// key of the query that read them.
const QString* unscrambledAt(const FieldPlace& place) {
    const QVariant* cell = cellAt(place);
    if (!cell || cell->metaType() != QMetaType::fromType<db::UnscrambledText>()) return nullptr;
    return &static_cast<const db::UnscrambledText*>(cell->constData())->text;
}

// The value as the file stores it.
QVariant valueAt(const FieldPlace& place) {
    if (const QString* text = unscrambledAt(place))
        return QVariant(Set_Code(*text, place.rows->keyOffset));
    const QVariant* cell = cellAt(place);
    return cell ? *cell : QVariant();
}

void reportFieldFailure(const Failure& f) {
    if (f.is(Error::ItemNotFound)) {
        ShowNotice(QStringLiteral("Ошибка получения значения: ") + f.description(), QString(),
                   BoxIcon::None);
    } else {
        WriteLog(QStringLiteral("Ошибка в получении значения. ") + f.description() +
                 QStringLiteral(" (") + QString::number(f.number()) + QStringLiteral(") - ") +
                 kModule + QStringLiteral(" - flGet"));
    }
}

}  // namespace

std::optional<Field> flGet(const QString& columnName) {
    try {
        const std::optional<FieldPlace> place = findField(columnName);
        if (!place) return std::nullopt;
        return Field{valueAt(*place)};
    } catch (const Failure& f) {
        reportFieldFailure(f);
        return std::nullopt;
    }
}

std::optional<FieldWithDerived> flGetWithDerived(const QString& columnName) {
    try {
        const std::optional<FieldPlace> place = findField(columnName);
        if (!place) return std::nullopt;
        auto [derived, valid] = place->rows->slot(place->row, place->column);
        if (!valid) {
            // A text that came unscrambled is taken as it is, with no
            // stored text made for it.
            if (const QString* text = unscrambledAt(*place)) {
                *derived = *text;
                valid = true;
            }
        }
        // A valid derived text is all the reader uses: the stored one is not
        // made again for it.
        return FieldWithDerived{valid ? Field{} : Field{valueAt(*place)}, derived, valid};
    } catch (const Failure& f) {
        reportFieldFailure(f);
        return std::nullopt;
    }
}

std::optional<StoredOrPlain> flGetStoredOrPlain(const QString& columnName) {
    try {
        const std::optional<FieldPlace> place = findField(columnName);
        if (!place) return std::nullopt;
        if (const QString* text = unscrambledAt(*place)) return StoredOrPlain{Field{}, *text};
        return StoredOrPlain{Field{valueAt(*place)}, std::nullopt};
    } catch (const Failure& f) {
        reportFieldFailure(f);
        return std::nullopt;
    }
}

int CurPos() {
    return registry().CurPos;
}
QString ActBase() {
    return registry().ActBase;
}
int connectionCount() {
    return int(registry().Connections.size());
}

QStringList baseDamage(const QString& path) {
    Registry& r = registry();
    const int entry = findEntry(path);
    if (entry < 0) return {};
    bool ok = false;
    const int k = r.Connections[entry].Slot.toInt(&ok);
    if (!ok || k < 1 || size_t(k) > r.objects.size()) return {};
    const OpenBase* base = r.objects[size_t(k) - 1].database.get();
    return base ? base->damage() : QStringList();
}

std::vector<ReaderHelper> readerHelpers() {
    std::vector<ReaderHelper> helpers;
    const Registry& r = registry();
    for (size_t i = 0; i < r.objects.size(); ++i) {
        const OpenBase* base = r.objects[i].database.get();
        if (const qint64 pid = base ? base->helperPid() : 0) helpers.push_back({int(i) + 1, pid});
    }
    return helpers;
}

db::BaseKind db::baseKindOf(const QString& path) {
    const Registry& r = registry();
    const int norms = env().NormBaseNum;
    if (norms >= 1 && norms <= r.Connections.size() && r.Connections[norms - 1].Path == path)
        return BaseKind::Norms;
    return BaseKind::Dish;
}

}  // namespace korvel
