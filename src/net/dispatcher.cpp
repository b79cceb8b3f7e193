#include "dispatcher.h"

#include "base/entrypoint.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/operator.h"
#include "base/replysink.h"
#include "norms/norms.h"
#include "recipes/dishlists.h"
#include "recipes/recipe_request.h"

namespace korvel {

namespace {

enum class Match {
    Prefix,  // the frame begins with the keyword; the rest is the argument
    Whole,   // the frame is the keyword
};

using Handler = void (*)(const QString& argument, int slot, ReplySink& reply);

struct Command {
    const char16_t* keyword;
    Match match;
    Handler handler;
};

// A client's own text in a log line is quoted (writeLogQuoting), so that it
// cannot break korveld's log into lines of its own.
void mess(const QString& argument, int slot, ReplySink&) {
    writeMessQuoting(QStringLiteral("Сообщение: '"), argument,
                     QStringLiteral("' из массива: ") + QString::number(slot));
}

// The norms replies: "$No_Fiz_NormDB" alone while the norms base is not open
// (or opened without its table "man").
void sendNorms(ReplySink& reply, const QString& table, const QString& replyKeyword) {
    if (env().NormBaseNum <= 0) {
        reply.SendCommand(QStringLiteral("$No_Fiz_NormDB"));
        return;
    }
    reply.SendCommand(replyKeyword + ReadNorms(table));
}

// Every request the server knows, in the order it is tested; the first match
// handles the frame. Keywords match without regard to letter case; an
// argument keeps the case it was sent in. docs/protocol.md describes them.
const Command kCommands[] = {
    {u"$Mess=", Match::Prefix, mess},
    {u"$GetDishes=", Match::Prefix,
     [](const QString& argument, int, ReplySink& reply) {
         reply.SendCommand(QStringLiteral("$Dishes=") + GetDishes(argument));
     }},
    // The recipe service sends its own rejections first; "$HSDishes=" follows
    // in every case, also with an empty payload.
    {u"$GetHSDishes=", Match::Prefix,
     [](const QString& argument, int, ReplySink& reply) {
         const QString payload = GetHSDishes(argument, reply);
         reply.SendCommand(QStringLiteral("$HSDishes=") + payload);
     }},
    {u"$GetDishTables", Match::Whole,
     [](const QString&, int, ReplySink& reply) {
         reply.SendCommand(QStringLiteral("$BB=") + GetDishTables());
     }},
    {u"$Get_Man_Norm", Match::Whole,
     [](const QString&, int, ReplySink& reply) {
         sendNorms(reply, QStringLiteral("man"), QStringLiteral("$Man_Norm="));
     }},
    {u"$Get_Girl_Norm", Match::Whole,
     [](const QString&, int, ReplySink& reply) {
         sendNorms(reply, QStringLiteral("girl"), QStringLiteral("$Girl_Norm="));
     }},
};

const Command* match(const QString& frame, QString* argument) {
    for (const Command& c : kCommands) {
        const QString keyword = QString::fromUtf16(c.keyword);
        if (c.match == Match::Prefix) {
            if (frame.size() >= keyword.size() &&
                frame.left(keyword.size()).toUpper() == keyword.toUpper()) {
                *argument = frame.mid(keyword.size());
                return &c;
            }
        } else if (frame.toUpper() == keyword.toUpper()) {
            argument->clear();
            return &c;
        }
    }
    return nullptr;
}

void logEscaped(const QString& frame, int slot, const QString& what) {
    writeLogQuoting(QStringLiteral("Сбой при обработке команды '"), frame,
                    QStringLiteral("' номер в массиве: ") + QString::number(slot) +
                        QStringLiteral(": ") + what);
}

}  // namespace

void ProcessCommand(const QString& frame, int slot, ReplySink& reply) {
    QString argument;
    const Command* command = match(frame, &argument);
    if (!command) {
        writeLogQuoting(QStringLiteral("Неизвестная команда для сервера: '"), frame,
                        QStringLiteral("' номер в массиве: ") + QString::number(slot));
        return;
    }
    // The entry point of a command: what escapes a service is logged, the
    // frame counts as handled (no reply) and the server goes on.
    atEntryPoint([&] { command->handler(argument, slot, reply); },
                 [&](const QString& fault) { logEscaped(frame, slot, fault); });
}

}  // namespace korvel
