/*
 * Checks a dish base in two steps. planCheck copies Base_ID's lines, judges each one's group name
 * and table, and has readRecipes collect the distinct codes and dish-list faults of a table that
 * exists. runCheck then walks that plan, has checkRecipe serve each code, and merges the groups'
 * and recipes' findings into one report. The reads share the db layer's active base and current
 * query, and a new rsQuery replaces the rows of the last one, so Base_ID must be copied whole
 * before a group's table is read.
 */
#include "basecheck.h"

#include "recipecheck.h"

#include "base/environment.h"
#include "base/idlerelease.h"
#include "db/dbase.h"
#include "db/fieldslots.h"
#include "db/itemcodes.h"
#include "db/requestscope.h"
#include "db/tablereaderfactory.h"
#include "jetwire/scrambledform.h"

#include <QHash>
#include <QSet>

#include <malloc.h>

namespace korvel::check {

namespace {

// Leaves recipe, code, position, product and column unset, since the fault belongs to the group;
// readRecipes fills in those it knows.
Finding groupFinding(const QString& group, Kind kind, Severity severity, const QString& text) {
    Finding f;
    f.group = group;
    f.kind = kind;
    f.severity = severity;
    f.text = text;
    return f;
}

// The user tables of the file, by their names folded as Jet compares them.
QSet<QString> tablesOf(const QString& basePath) {
    QSet<QString> names;
    const std::unique_ptr<db::TableReader> reader = db::createTableReader();
    const db::OpenResult opened = reader->open(basePath);
    // A file that does not open gives an empty set, and planCheck then reports the tables that
    // Base_ID names as missing.
    for (const QString& table : opened.ok() ? opened->tables : QStringList())
        names.insert(db::foldedKey(table));
    reader->close();
    return names;
}

struct Listed {
    QString name;
    QString table;
};

// Base_ID's lines as the recipe request reads them.
std::optional<std::vector<Listed>> readBaseId() {
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
    std::vector<Listed> lines;
    const int n = rsCount();
    for (int i = 0; i < n; ++i) {
        const auto name = flGet(QStringLiteral("BD_Name"));
        const auto table = flGet(QStringLiteral("BD_Table"));
        // nullopt stands for a column that cannot be had, and is kept apart from the empty vector
        // that a Base_ID without rows gives.
        if (!name || !table) return std::nullopt;
        lines.push_back({name->text(), table->text()});
        try {
            rsNext();
        } catch (const Failure&) {
            // A step that fails, as one past the last row may, ends the loop and keeps the lines
            // read so far.
            break;
        }
    }
    return lines;
}

// A field of a dish table's row compared with a plain text, as the dish
// list's query compares its stored form.
bool storedEquals(const std::optional<StoredOrPlain>& field, const QString& plain) {
    // A missing field or a stored null equals nothing, not even the empty text. A scrambled field
    // is not decoded: the plain text is put through Set_Code and the two stored forms are
    // compared.
    if (!field) return false;
    if (field->plain) return *field->plain == plain;
    return !field->stored.isNull() && field->stored.text() == Set_Code(plain);
}

// Dish names a client cannot tell apart: equal but for letter case and
// trailing blanks.
QString nameKey(const QString& name) {
    // Blanks are cut at the end only: "Суп  " and "СУП" both give "суп", while " Суп" keeps its
    // leading blank and stays a different name.
    QString key = name.toCaseFolded();
    while (key.endsWith(QLatin1Char(' '))) key.chop(1);
    return key;
}

// The group's distinct recipe codes in the table's order, and what is wrong
// with its dish list.
void readRecipes(GroupPlan& group) {
    SetActBase(QString::number(env().DishBaseNum));
    rsQuery(QStringLiteral("SELECT l1, l13, l15 FROM ") + group.table);
    const int n = rsCount();
    QSet<QString> codes;
    // Keeps whole stored texts, so a bad code repeated on many rows is told once, and two long
    // ones alike in the 40 characters shown are still told separately.
    QSet<QString> unreadable;
    QHash<QString, QString> dishNames;  // by nameKey: the first name listed
    for (int i = 0; i < n; ++i) {
        const auto l1 = flGetStoredOrPlain(QStringLiteral("l1"));
        // Stays unset when l1 is absent or does not unscramble; such a row adds neither a recipe
        // to serve nor a dish name.
        std::optional<QString> code;
        if (l1 && l1->plain) {
            code = *l1->plain;
        } else if (l1) {
            const QString stored = l1->stored.text();
            QString plain;
            // An empty stored text is taken as the empty code without unscrambling. That is still
            // a code, so it is served like the others.
            if (stored.isEmpty() || setStrIfClean(stored, &plain))
                code = plain;
            else if (!unreadable.contains(stored)) {
                unreadable.insert(stored);
                Finding f = groupFinding(
                    group.name, Kind::BadScrambledGroup, Severity::Reply,
                    QStringLiteral("код рецептуры '%1' не раскодируется: рецептуру нельзя "
                                   "запросить")
                        .arg(stored.left(40)));
                f.column = QStringLiteral("l1");
                group.findings.push_back(std::move(f));
            }
        }
        // The set finds repeats while the vector keeps the table's order: rows with codes A, B, A
        // give A, B.
        if (code && !codes.contains(*code)) {
            codes.insert(*code);
            group.codes.push_back(*code);
        }
        const auto l13 = flGetStoredOrPlain(QStringLiteral("l13"));
        const auto l15 = flGetStoredOrPlain(QStringLiteral("l15"));
        // A dish line has l13 equal to "0" and an l15 that holds something other than "0". The
        // null test on l15 is needed because storedEquals is false for a null, which would
        // otherwise pass as "not 0".
        const bool listed = storedEquals(l13, QStringLiteral("0")) && l15 &&
                            (l15->plain || !l15->stored.isNull()) &&
                            !storedEquals(l15, QStringLiteral("0"));
        if (listed && code) {
            const QString key = nameKey(*code);
            // Later names are compared with the first one of their key, which is not replaced. For
            // "Суп", "суп", "Суп" the second row is told as differing in case or blanks, and the
            // third as listed twice.
            const auto first = dishNames.constFind(key);
            if (first == dishNames.constEnd()) {
                dishNames.insert(key, *code);
            } else {
                Finding f = groupFinding(
                    group.name, Kind::AmbiguousDishNames, Severity::Reply,
                    *first == *code
                        ? QStringLiteral("блюдо '%1' дважды в списке блюд группы").arg(*code)
                        : QStringLiteral("блюда '%1' и '%2' различаются только регистром или "
                                         "пробелами в конце")
                              .arg(*first, *code));
                f.recipe = *code;
                f.code = *code;
                f.column = QStringLiteral("l1");
                group.findings.push_back(std::move(f));
            }
        }
        try {
            rsNext();
        } catch (const Failure&) {
            break;
        }
    }
}

}  // namespace

// Looks at the groups' own findings too, so it can be true while faulty, which counts recipes, is
// 0.
bool CheckReport::changesReplies() const {
    for (const Finding& f : findings)
        if (f.severity == Severity::Reply) return true;
    return false;
}

std::optional<CheckPlan> planCheck(const QString& basePath, CheckContext& context,
                                   const QString& onlyGroup) {
    // checkRecipe clears the context again before each recipe, so lines logged while planning do
    // not end up among a recipe's findings.
    context.clear();
    CheckPlan plan;
    const auto lines = readBaseId();
    if (!lines) {
        // The fault travels in a nameless group without codes, so runCheck reports it like the
        // others but does not count it as a group.
        GroupPlan none;
        none.findings.push_back(groupFinding(
            QString(), Kind::Other, Severity::Reply,
            QStringLiteral("в таблице Base_ID нет столбца BD_Name или BD_Table: ни одна "
                           "рецептура не выдаётся")));
        plan.groups.push_back(std::move(none));
        return onlyGroup.isEmpty() ? std::optional(plan) : std::nullopt;
    }
    const QSet<QString> tables = tablesOf(basePath);
    QHash<QString, QString> tableOfGroup;  // the first line of each name
    QHash<QString, QString> groupOfTable;  // by folded table name
    bool listed = false;
    for (const Listed& line : *lines) {
        // The name is compared exactly, letter case included, whereas table names are compared
        // folded.
        if (!onlyGroup.isEmpty() && line.name != onlyGroup) {
            // Still seen, so that the group's own findings know its peers.
            if (!tableOfGroup.contains(line.name)) tableOfGroup.insert(line.name, line.table);
            if (!line.table.isEmpty() && !groupOfTable.contains(db::foldedKey(line.table)))
                groupOfTable.insert(db::foldedKey(line.table), line.name);
            continue;
        }
        listed = true;
        GroupPlan group{line.name, line.table, {}, {}};
        // A repeated name gets an entry of its own with a finding and no codes, so its recipes are
        // not served twice. The severity depends on the table: the same one, however spelled,
        // changes nothing for the client, while a different one holds recipes that cannot be
        // reached.
        if (const auto first = tableOfGroup.constFind(line.name);
            first != tableOfGroup.constEnd()) {
            const bool same = db::foldedKey(*first) == db::foldedKey(line.table);
            plan.groups.push_back(GroupPlan{
                line.name,
                line.table,
                {},
                {groupFinding(line.name, Kind::GroupListedTwice,
                              same ? Severity::None : Severity::Reply,
                              same ? QStringLiteral("группа указана в Base_ID ещё раз с той же "
                                                    "таблицей '%1'")
                                         .arg(line.table)
                                   : QStringLiteral("группа указана в Base_ID ещё раз, с "
                                                    "таблицей '%1': её рецептуры не выдаются "
                                                    "(выдаются из '%2')")
                                         .arg(line.table, *first))}});
            continue;
        }
        // Noted before the line is judged, so a later line of the same name counts as a repeat
        // even when this one has no usable table.
        tableOfGroup.insert(line.name, line.table);
        if (line.name.isEmpty()) {
            group.findings.push_back(
                groupFinding(line.name, Kind::GroupWithoutTable, Severity::Reply,
                             QStringLiteral("строка Base_ID без названия группы (таблица '%1')")
                                 .arg(line.table)));
        } else if (line.table.isEmpty()) {
            group.findings.push_back(
                groupFinding(line.name, Kind::GroupWithoutTable, Severity::Reply,
                             QStringLiteral("для группы не указана таблица рецептур")));
        } else if (!tables.contains(db::foldedKey(line.table))) {
            group.findings.push_back(
                groupFinding(line.name, Kind::TableMissing, Severity::Reply,
                             QStringLiteral("таблицы '%1' нет в базе блюд").arg(line.table)));
        } else {
            const QString key = db::foldedKey(line.table);
            // The first group to name a table keeps it in the map, and further groups are told
            // against that one. Their recipes are still read and served, under their own group
            // name.
            if (const auto other = groupOfTable.constFind(key); other != groupOfTable.constEnd())
                group.findings.push_back(
                    groupFinding(line.name, Kind::TableForTwoGroups, Severity::None,
                                 QStringLiteral("таблица '%1' указана и для группы '%2'")
                                     .arg(line.table, *other)));
            else
                groupOfTable.insert(key, line.name);
            readRecipes(group);
            // A table's rows are let go of before the next table is read
            // (a small query takes their place), and given back now: the
            // check never returns to the event loop, which would do it.
            rsQuery(QStringLiteral("SELECT * FROM Base_ID"));
            releaseWaitingNow();
        }
        // Counted before the move below takes the codes away. Codes are distinct within a group
        // only: groups of 3 and 2 codes make 5 recipes even if one code is in both.
        plan.recipes += int(group.codes.size());
        plan.groups.push_back(std::move(group));
    }
    // What the tables' rows took goes back to the system before the
    // recipes are served.
    malloc_trim(0);
    // A listed group whose table is missing still yields a plan, with its finding and no codes.
    if (!onlyGroup.isEmpty() && !listed) return std::nullopt;
    return plan;
}

// Findings keep the plan's order: a group's own first, then those of its recipes, code by code.
// The plan is only read, so its findings are copied, while a recipe's are moved.
CheckReport runCheck(const QString& basePath, const CheckPlan& plan, CheckContext& context,
                     const Progress& progress) {
    CheckReport report;
    report.base = basePath;
    // Counts distinct names, leaving out the empty one: Base_ID lines A, B, A make 3 plan entries
    // but 2 groups.
    QSet<QString> groups;
    int done = 0;
    for (const GroupPlan& group : plan.groups) {
        if (!group.name.isEmpty()) groups.insert(group.name);
        report.findings.insert(report.findings.end(), group.findings.begin(), group.findings.end());
        for (const QString& code : group.codes) {
            std::vector<Finding> found = checkRecipe({group.name, group.table, code}, context);
            bool faulty = false;
            for (Finding& f : found) {
                // Gathered over all the recipe's findings, so three that change the reply still
                // raise the faulty count by one.
                faulty = faulty || f.severity == Severity::Reply;
                report.findings.push_back(std::move(f));
            }
            if (faulty) ++report.faulty;
            releaseWaitingNow();  // the recipe's rows, as after a client's request
            ++done;
            // The last call has done equal to the total, as the plan summed the same code lists; a
            // plan without codes makes no call.
            if (progress) progress(done, plan.recipes);
        }
    }
    report.groups = int(groups.size());
    report.recipes = plan.recipes;
    // A kind's count starts from 0 at its first finding, so kinds that did not occur are absent
    // from the map.
    for (const Finding& f : report.findings) ++report.byKind[f.kind];
    return report;
}

}  // namespace korvel::check
