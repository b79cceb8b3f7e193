/*
 * Prints a check report as text on standard output: a head line, a summary table, then the
 * findings under their recipes. printReport has printSummary count the findings by kind and
 * severity, then walks them again in their given order. Both passes name a recipe through
 * recipeLabel, so table and list agree.
 */
#include "checkprint.h"

#include <QStringList>

#include <cstdio>
#include <map>

namespace {

using namespace korvel::check;

void out(const QString& text) {
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
}

// "Супы / Борщ", or the group alone for a finding of the group itself.
QString recipeLabel(const Finding& f) {
    if (!f.code) return f.group;
    // Without a name the code stands in and is not repeated in brackets; name "Borsch" with code
    // "12" gives "Borsch [12]".
    const QString name = f.recipe.value_or(*f.code);
    return f.group + QStringLiteral(" / ") + name +
           (name == *f.code ? QString() : QStringLiteral(" [") + *f.code + QLatin1Char(']'));
}

QString place(const Finding& f) {
    QStringList parts;
    if (f.position) parts << QStringLiteral("position %1").arg(*f.position);
    if (f.product) parts << *f.product;
    if (f.column) parts << *f.column;
    return parts.isEmpty() ? QString() : parts.join(QLatin1Char(' ')) + QStringLiteral(": ");
}

void printSummary(const CheckReport& report) {
    struct Row {
        int count = 0;
        QStringList first;
    };
    // The map's key order, kind before severity, sets the order of the rows.
    std::map<std::pair<Kind, Severity>, Row> rows;
    for (const Finding& f : report.findings) {
        Row& row = rows[{f.kind, f.severity}];
        ++row.count;
        const QString label = recipeLabel(f);
        // A recipe with five findings of one kind and severity counts five times but is named
        // once.
        if (row.first.size() < 3 && !row.first.contains(label)) row.first << label;
    }
    out(QStringLiteral("%1 %2 %3  %4")
            .arg(QStringLiteral("kind"), -26)
            .arg(QStringLiteral("severity"), -8)
            .arg(QStringLiteral("count"), 6)
            .arg(QStringLiteral("first recipes")));
    for (const auto& [key, row] : rows)
        out(QStringLiteral("%1 %2 %3  %4")
                .arg(kindName(key.first), -26)
                .arg(severityName(key.second), -8)
                .arg(row.count, 6)
                .arg(row.first.join(QStringLiteral("; "))));
}

}  // namespace

void printReport(const CheckReport& report) {
    out(QStringLiteral("Dish base %1: %2 groups, %3 recipes, %4 with a changed reply, %5 "
                       "findings")
            .arg(report.base)
            .arg(report.groups)
            .arg(report.recipes)
            .arg(report.faulty)
            .arg(report.findings.size()));
    if (report.findings.empty()) return;
    out(QString());
    printSummary(report);
    QString current;
    for (const Finding& f : report.findings) {
        const QString label = recipeLabel(f);
        // Only a change of label prints a heading, so a recipe's findings must be adjacent in the
        // report, or its heading repeats.
        if (label != current) {
            out(QString());
            out(label + QLatin1Char(':'));
            current = label;
        }
        // One arg call takes all four texts, so a "%1" inside a finding's text is not replaced.
        out(QStringLiteral("  %1 [%2] %3%4")
                .arg(kindName(f.kind), severityName(f.severity), place(f), f.text));
    }
}
