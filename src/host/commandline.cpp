#include "commandline.h"

#include <QDir>

#include <functional>

namespace korvel {

namespace {

// A whole number of decimal digits only, within [low, high].
std::optional<int> wholeIn(const QString& text, qint64 low, qint64 high) {
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    const qint64 n = text.toLongLong();
    if (n < low || n > high) return std::nullopt;
    return int(n);
}

// Stores a value into the result; returns the fault's text, or an empty one.
using Apply = std::function<QString(CommandLineOptions&, const QString& value)>;

struct Option {
    const char* longName;   // without "--"
    char shortName;         // 0: none
    const char* valueName;  // nullptr: a flag that takes no value
    const char* help;
    Apply apply;
};

QString notEmpty(const QString& value, std::optional<QString>& target) {
    if (value.isEmpty()) return QStringLiteral("an empty value");
    target = value;
    return QString();
}

// Every option of both servers. A new option is one more line here.
const Option kOptions[] = {
    {"help", 'h', nullptr, "print this help and exit",
     [](CommandLineOptions& o, const QString&) {
         o.help = true;
         return QString();
     }},
    {"version", 'v', nullptr, "print the version and exit",
     [](CommandLineOptions& o, const QString&) {
         o.version = true;
         return QString();
     }},
    {"dir", 0, "FOLDER",
     "the data folder (the bases are in FOLDER/DB); relative to the current folder",
     [](CommandLineOptions& o, const QString& v) {
         if (v.isEmpty()) return QStringLiteral("an empty folder");
         o.dataFolder = QDir::cleanPath(QDir::current().absoluteFilePath(v));
         return QString();
     }},
    {"port", 0, "N",
     "the port to listen on, 0-65535, stored for the next start (0: any free one, not stored)",
     [](CommandLineOptions& o, const QString& v) {
         o.port = wholeIn(v, 0, 65535);
         return o.port ? QString() : QStringLiteral("not a port (0-65535): ") + v;
     }},
    {"address", 0, "ADDRESS", "the address to listen on (setting Server.Address)",
     [](CommandLineOptions& o, const QString& v) { return notEmpty(v, o.address); }},
    {"allow-from", 0, "LIST", "the clients' addresses allowed (setting Server.AllowFrom)",
     [](CommandLineOptions& o, const QString& v) { return notEmpty(v, o.allowFrom); }},
    {"web", 0, "ADDRESS:PORT",
     "serve the operator's web console there (settings Web.Address, Web.Port)",
     [](CommandLineOptions& o, const QString& v) { return readWebAddress(v, &o.web); }},
    {"no-web", 0, nullptr, "no web console",
     [](CommandLineOptions& o, const QString&) {
         o.web.disabled = true;
         return QString();
     }},
    {"frame-timeout", 0, "SECONDS",
     "the seconds a frame may take once begun, 0 none (setting Server.FrameTimeout)",
     [](CommandLineOptions& o, const QString& v) {
         o.frameTimeout = wholeIn(v, 0, 2147483647);
         return o.frameTimeout ? QString() : QStringLiteral("not a whole number >= 0: ") + v;
     }},
};

const Option* findLong(const QString& name) {
    for (const Option& option : kOptions)
        if (name == QLatin1String(option.longName)) return &option;
    return nullptr;
}

const Option* findShort(const QString& name) {
    if (name.size() != 1) return nullptr;
    for (const Option& option : kOptions)
        if (option.shortName != 0 && name[0] == QLatin1Char(option.shortName)) return &option;
    return nullptr;
}

}  // namespace

CommandLineOptions parseCommandLine(const QStringList& arguments) {
    CommandLineOptions result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            result.systemArguments += arguments.mid(i + 1);
            break;
        }
        if (argument.size() < 2 || argument[0] != u'-') {
            result.systemArguments.append(argument);
            continue;
        }
        const bool isLong = argument.startsWith(QLatin1String("--"));
        const QString body = argument.mid(isLong ? 2 : 1);
        const qsizetype equals = isLong ? body.indexOf(u'=') : -1;
        const QString name = equals < 0 ? body : body.left(equals);
        const QString spelled = (isLong ? QStringLiteral("--") : QStringLiteral("-")) + name;
        const Option* option = isLong ? findLong(name) : findShort(name);
        if (!option) {
            result.error = QStringLiteral("unknown option ") + spelled;
            return result;
        }
        QString value;
        if (option->valueName) {
            if (equals >= 0) {
                value = body.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                result.error =
                    QStringLiteral("option ") + spelled + QStringLiteral(" needs a value");
                return result;
            }
        } else if (equals >= 0) {
            result.error = QStringLiteral("option ") + spelled + QStringLiteral(" takes no value");
            return result;
        }
        const QString fault = option->apply(result, value);
        if (!fault.isEmpty()) {
            result.error = QStringLiteral("option ") + spelled + QStringLiteral(": ") + fault;
            return result;
        }
    }
    return result;
}

QString commandLineOptionsHelp() {
    QString text;
    for (const Option& option : kOptions) {
        QString names = option.shortName
                            ? QStringLiteral("-%1, ").arg(QLatin1Char(option.shortName))
                            : QStringLiteral("    ");
        names += QStringLiteral("--") + QLatin1String(option.longName);
        if (option.valueName) names += QLatin1Char('=') + QLatin1String(option.valueName);
        text += QStringLiteral("  ") + names.leftJustified(26) + QLatin1String(option.help) +
                QLatin1Char('\n');
    }
    return text;
}

}  // namespace korvel
