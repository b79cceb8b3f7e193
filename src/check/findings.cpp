/*
 * Ties each finding kind to its JSON name and its Russian title in one constant table. The name
 * and title functions look a kind up there, and kinds hands out the whole table, so the report's
 * names and its list of kinds agree.
 */
#include "findings.h"

#include <iterator>

namespace korvel::check {

namespace {

// Other must stay last, since info falls back to the last entry. A new kind needs its line here,
// or it would be reported under the name "other".
constexpr KindInfo kKinds[] = {
    {Kind::GroupWithoutTable, "group_without_table", "Группа без таблицы"},
    {Kind::TableMissing, "table_missing", "Нет таблицы группы"},
    {Kind::RecipeNotFound, "recipe_not_found", "Рецептура не находится"},
    {Kind::NoProducts, "no_products", "Нет продуктов"},
    {Kind::StructureUndefined, "structure_undefined", "Нет строки блюда"},
    {Kind::UnsupportedDocumentation, "unsupported_documentation",
     "Вид документации не поддерживается"},
    {Kind::BadScrambledGroup, "bad_scrambled_group", "Испорченный код текста"},
    {Kind::ProductMissing, "product_missing", "Нет родительской позиции"},
    {Kind::NeverFolds, "never_folds", "Полуфабрикаты не сворачиваются"},
    {Kind::NumberUnreadable, "number_unreadable", "Число не читается"},
    {Kind::Overflow, "overflow", "Переполнение"},
    {Kind::DivisionByZero, "division_by_zero", "Деление на ноль"},
    {Kind::ZeroByZero, "zero_by_zero", "Ноль на ноль (без последствий)"},
    {Kind::YieldMissing, "yield_missing", "Нет выхода блюда"},
    {Kind::CompositionMissing, "composition_missing", "Нет химсостава позиции"},
    {Kind::GroupListedTwice, "group_listed_twice", "Группа указана дважды"},
    {Kind::TableForTwoGroups, "table_for_two_groups", "Таблица двух групп"},
    {Kind::AmbiguousDishNames, "ambiguous_dish_names", "Неразличимые названия блюд"},
    {Kind::Other, "other", "Другое"},
};

// Searches by the kind field and not by index, so a shifted line cannot give a kind another's
// name.
const KindInfo& info(Kind kind) {
    for (const KindInfo& k : kKinds)
        if (k.kind == kind) return k;
    return kKinds[std::size(kKinds) - 1];
}

}  // namespace

// The span points into the static table, so it stays valid for the whole run.
std::span<const KindInfo> kinds() {
    return kKinds;
}

QString kindName(Kind kind) {
    return QString::fromLatin1(info(kind).name);
}

QString kindTitle(Kind kind) {
    return QString::fromUtf8(info(kind).title);
}

QString severityName(Severity severity) {
    return severity == Severity::Reply ? QStringLiteral("reply") : QStringLiteral("none");
}

}  // namespace korvel::check
