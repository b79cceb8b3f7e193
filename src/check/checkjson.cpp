/*
 * Turns a finished report into one indented JSON document, using the kind and severity names of
 * the findings table. Counts and findings come from the report, while the list of kinds comes from
 * the table itself.
 */
#include "checkjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvel::check {

namespace {

// An unset value is written as null so that its key stays in the object; an empty text stays an
// empty string.
QJsonValue orNull(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QByteArray reportJson(const CheckReport& report) {
    QJsonObject byKind;
    // Holds just the kinds that occurred, so a reader must take an absent key as 0.
    for (const auto& [kind, count] : report.byKind) byKind.insert(kindName(kind), count);
    QJsonArray findings;
    for (const Finding& f : report.findings)
        findings.append(QJsonObject{
            {QStringLiteral("group"), f.group},
            {QStringLiteral("recipe"), orNull(f.recipe)},
            {QStringLiteral("code"), orNull(f.code)},
            {QStringLiteral("kind"), kindName(f.kind)},
            {QStringLiteral("severity"), severityName(f.severity)},
            {QStringLiteral("text"), f.text},
            {QStringLiteral("position"),
             f.position ? QJsonValue(*f.position) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("product"), orNull(f.product)},
            {QStringLiteral("column"), orNull(f.column)},
        });
    QJsonArray kindList;
    // Lists kinds without findings too, so titles can be looked up for any name used above.
    for (const KindInfo& k : kinds())
        kindList.append(QJsonObject{{QStringLiteral("kind"), QString::fromLatin1(k.name)},
                                    {QStringLiteral("title"), QString::fromUtf8(k.title)}});
    const QJsonObject document{
        {QStringLiteral("base"), report.base},       {QStringLiteral("groups"), report.groups},
        {QStringLiteral("recipes"), report.recipes}, {QStringLiteral("faulty"), report.faulty},
        {QStringLiteral("by_kind"), byKind},         {QStringLiteral("findings"), findings},
        {QStringLiteral("kinds"), kindList},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

}  // namespace korvel::check
