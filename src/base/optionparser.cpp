/*
 * Reads a command line against a table of options and renders the same table as --help text or as
 * manual page entries. scanOptions() walks the arguments once, looks each option up by its long or
 * short name and hands its value to the caller's apply, which does the storing. The help side
 * builds a names column and a text column and lets helpColumns() wrap and align them. Nothing is
 * kept between calls.
 */
#include "optionparser.h"

namespace korvel {

namespace {

qsizetype findLong(const QList<OptionText>& options, const QString& name) {
    for (qsizetype i = 0; i < options.size(); ++i)
        if (name == QLatin1String(options[i].longName)) return i;
    return -1;
}

qsizetype findShort(const QList<OptionText>& options, const QString& name) {
    // The whole rest of the argument is the name, so "-xy" and "-p=80" find nothing here and are
    // reported as unknown options.
    if (name.size() != 1) return -1;
    for (qsizetype i = 0; i < options.size(); ++i)
        if (options[i].shortName != 0 && name[0] == QLatin1Char(options[i].shortName)) return i;
    return -1;
}

// "-h, --help" or "    --dir=FOLDER": an option's names as --help shows them.
QString helpNames(const OptionText& option) {
    // Four blanks take the place of "-x, ", so that the long names line up under each other.
    QString names = option.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(option.shortName))
                                     : QStringLiteral("    ");
    names += QStringLiteral("--") + QLatin1String(option.longName);
    if (option.valueName) names += QLatin1Char('=') + QLatin1String(option.valueName);
    return names;
}

// The words of text in lines of at most width characters (a longer word
// stands alone on its line).
QStringList wrapped(const QString& text, qsizetype width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. At width 10, "aaaa bbbb cc" breaks before "cc",
        // since 9 + 1 + 2 is 12. The test for an empty line keeps an overlong first word from
        // leaving an empty line ahead of it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines.append(line);
            line.clear();
        }
        if (!line.isEmpty()) line += u' ';
        line += word;
    }
    if (!line.isEmpty()) lines.append(line);
    return lines;
}

}  // namespace

QString scanOptions(const QList<OptionText>& options, const QStringList& arguments,
                    OptionsStand where, QStringList* rest,
                    const std::function<QString(qsizetype option, const QString& value)>& apply) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Must come before the tests below, which would take "--" for a long option with an empty
        // name.
        if (argument == QLatin1String("--")) {
            rest->append(arguments.mid(i + 1));
            break;
        }
        // The size test lets "-" alone and an empty argument through as ordinary arguments.
        if (argument.size() < 2 || argument[0] != u'-') {
            if (where == OptionsStand::BeforeArguments) {
                // From i, not i + 1: the argument that stopped the scan belongs to the rest, and
                // so does a later "--".
                rest->append(arguments.mid(i));
                break;
            }
            rest->append(argument);
            continue;
        }
        const bool isLong = argument.startsWith(QLatin1String("--"));
        const QString body = argument.mid(isLong ? 2 : 1);
        const qsizetype equals = isLong ? body.indexOf(u'=') : -1;
        const QString name = equals < 0 ? body : body.left(equals);
        const QString spelled = (isLong ? QStringLiteral("--") : QStringLiteral("-")) + name;
        const qsizetype option = isLong ? findLong(options, name) : findShort(options, name);
        if (option < 0) return QStringLiteral("unknown option ") + spelled;
        QString value;
        if (options[option].valueName) {
            // "--port=" hands apply an empty value, while "--port" takes the next argument
            // whatever it looks like, even "--help"; ++i keeps the loop from reading that one
            // again.
            if (equals >= 0)
                value = body.mid(equals + 1);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            else
                return QStringLiteral("option ") + spelled + QStringLiteral(" needs a value");
        } else if (equals >= 0) {
            return QStringLiteral("option ") + spelled + QStringLiteral(" takes no value");
        }
        // Options are applied as they are met, so those before a fault have already been stored
        // when the fault is returned. An option given twice is applied twice.
        const QString fault = apply(option, value);
        if (!fault.isEmpty())
            return QStringLiteral("option ") + spelled + QStringLiteral(": ") + fault;
    }
    return QString();
}

std::optional<int> wholeNumberIn(const QString& text, qint64 low, qint64 high) {
    // Ten digits always fit a qint64, so the conversion below cannot overflow. Leading zeros count
    // towards the ten.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    const qint64 n = text.toLongLong();
    if (n < low || n > high) return std::nullopt;
    // The range test is all that guards this narrowing, so low and high must themselves lie within
    // int.
    return int(n);
}

QString helpColumns(const QList<HelpEntry>& entries) {
    constexpr qsizetype kLineWidth = 79;
    constexpr qsizetype kIndent = 2;
    qsizetype column = 0;
    for (const HelpEntry& entry : entries) column = qMax(column, entry.names.size());
    column += 2;
    const QString blank(kIndent + column, u' ');
    QString text;
    for (const HelpEntry& entry : entries) {
        // With longest names of 20 characters the column is 22 and the text gets 79 - 2 - 22 = 55.
        // Names longer than 55 would leave less than 20; the text then keeps 20 and the lines run
        // past 79.
        const QStringList lines =
            wrapped(entry.text, qMax<qsizetype>(kLineWidth - kIndent - column, 20));
        // value(0) gives an empty string when the text has no words, where an index would be out
        // of range. Trimming stops at the previous entry's line end.
        text += QString(kIndent, u' ') + entry.names.leftJustified(column) + lines.value(0);
        while (text.endsWith(u' ')) text.chop(1);  // an entry without a text
        text += u'\n';
        for (qsizetype i = 1; i < lines.size(); ++i) text += blank + lines[i] + u'\n';
    }
    return text;
}

QString optionsHelp(const QList<OptionText>& options) {
    QList<HelpEntry> entries;
    for (const OptionText& option : options)
        entries.append({helpNames(option), QString::fromUtf8(option.help)});
    return helpColumns(entries);
}

QString optionsManual(const QList<OptionText>& options) {
    QString text;
    for (const OptionText& option : options) {
        if (option.shortName) text += QStringLiteral("*-%1*, ").arg(QLatin1Char(option.shortName));
        text += QStringLiteral("*--") + QLatin1String(option.longName);
        // Either branch closes the bold that "*--" opened; with a value, its name follows
        // underlined.
        text += option.valueName
                    ? QStringLiteral("=*_") + QLatin1String(option.valueName) + QLatin1Char('_')
                    : QStringLiteral("*");
        QString help = QString::fromUtf8(option.help);
        // An empty help has no first character to change.
        if (!help.isEmpty()) help[0] = help[0].toUpper();
        text += QStringLiteral("\n\t") + help + QStringLiteral(".\n\n");
    }
    return text;
}

}  // namespace korvel
