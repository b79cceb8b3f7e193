#include "dispatcher.h"

#include "replywriter.h"

#include "base/baserefusal.h"
#include "base/entrypoint.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/operator.h"
#include "base/replysink.h"
#include "base/requestcontext.h"
#include "db/dbase.h"
#include "db/requestscope.h"
#include "norms/norms.h"
#include "recipes/dishlists.h"
#include "recipes/recipe_request.h"

#include <QVarLengthArray>

namespace korvel {

namespace {

enum class Match {
    Prefix,  // the frame begins with the keyword; the rest is the argument
    Whole,   // the frame is the keyword
};

// A command's handler sends its reply through reply; replyKeyword is the
// command's reply keyword (the table's, below); context is the request's.
using Handler = void (*)(const QString& argument, int slot, ReplySink& reply,
                         const QString& replyKeyword, RequestContext& context);

struct Command {
    const char16_t* keyword;
    Match match;
    Handler handler;
    // The keyword of the command's reply (empty: it has none). A fault that
    // escapes the service gets it with an empty payload; a refused read gets
    // it with emptyWord, the payload of an empty result, after the refusal's
    // $Mess= frame.
    QString replyKeyword;
    QString emptyWord;
    // A whole frame that ends the reply instead of one with the keyword (the
    // norms commands' "$No_Fiz_NormDB"); empty: none.
    QString otherEnd = QString();
};

// The frames of one attempt at a command, sent when it completes: an
// attempt that is run again or refused sends nothing. Each frame is still
// sent on its own, in the order it was made.
class BufferingSink : public ReplySink {
public:
    void SendCommand(const QString& text) override { m_frames.append(text); }
    void clear() { m_frames.clear(); }
    void sendTo(ReplySink& reply) {
        for (const QString& frame : std::as_const(m_frames)) reply.SendCommand(frame);
        m_frames.clear();
    }

private:
    QVarLengthArray<QString, 4> m_frames;  // a command makes at most three
};

// The client's text for a refused read: which base, by the refused file.
QString refusalText(const BaseRefused& refused) {
    const bool norms = db::baseKindOf(refused.path()) == db::BaseKind::Norms;
    if (refused.cause() == BaseRefused::Cause::Changing)
        return norms ? QStringLiteral("База норм изменяется, повторите запрос")
                     : QStringLiteral("База блюд изменяется, повторите запрос");
    QString text =
        norms ? QStringLiteral("База норм повреждена") : QStringLiteral("База блюд повреждена");
    if (!refused.table().isEmpty())
        text += QStringLiteral(": таблица ") + refused.table() + QStringLiteral(" не читается");
    return text;
}

// A client's own text in a log line is quoted (writeLogQuoting), so that it
// cannot break korveld's log into lines of its own.
void mess(const QString& argument, int slot, ReplySink&, const QString&, RequestContext&) {
    writeMessQuoting(QStringLiteral("Сообщение: '"), argument,
                     QStringLiteral("' из массива: ") + QString::number(slot));
}

// The norms commands' whole answer while the norms base is not open.
const QString kNoNormsBase = QStringLiteral("$No_Fiz_NormDB");

// The norms replies: "$No_Fiz_NormDB" alone while the norms base is not open
// (or opened without its table "man").
void sendNorms(ReplySink& reply, const QString& table, const QString& replyKeyword) {
    if (env().NormBaseNum <= 0) {
        reply.SendCommand(kNoNormsBase);
        return;
    }
    reply.SendCommand(replyKeyword + normsPayload(ReadNorms(table)));
}

// The recipe command's reply keyword.
const QString kHSDishes = QStringLiteral("$HSDishes=");

// Every request the server knows, in the order it is tested; the first match
// handles the frame. Keywords match without regard to letter case; an
// argument keeps the case it was sent in. docs/protocol.md describes them.
const Command kCommands[] = {
    {u"$Mess=", Match::Prefix, mess, QString(), QString()},
    {u"$GetDishes=", Match::Prefix,
     [](const QString& argument, int, ReplySink& reply, const QString& keyword, RequestContext&) {
         reply.SendCommand(keyword + dishesPayload(GetDishes(argument)));
     },
     QStringLiteral("$Dishes="), QStringLiteral("$No_Dishes")},
    // The recipe's rejections come first; "$HSDishes=" follows in every
    // case, also with an empty payload.
    {u"$GetHSDishes=", Match::Prefix,
     [](const QString& argument, int, ReplySink& reply, const QString& keyword,
        RequestContext& context) { writeRecipe(GetHSDishes(argument, context), keyword, reply); },
     kHSDishes, QString()},
    {u"$GetDishTables", Match::Whole,
     [](const QString&, int, ReplySink& reply, const QString& keyword, RequestContext&) {
         reply.SendCommand(keyword + dishTablesPayload(GetDishTables()));
     },
     QStringLiteral("$BB="), QStringLiteral("$Not_Found_Tables")},
    {u"$Get_Man_Norm", Match::Whole,
     [](const QString&, int, ReplySink& reply, const QString& keyword, RequestContext&) {
         sendNorms(reply, QStringLiteral("man"), keyword);
     },
     QStringLiteral("$Man_Norm="), QString(), kNoNormsBase},
    {u"$Get_Girl_Norm", Match::Whole,
     [](const QString&, int, ReplySink& reply, const QString& keyword, RequestContext&) {
         sendNorms(reply, QStringLiteral("girl"), keyword);
     },
     QStringLiteral("$Girl_Norm="), QString(), kNoNormsBase},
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

ReplyExpected replyExpected(const QString& frame) {
    QString argument;
    const Command* command = match(frame, &argument);
    if (!command) return ReplyExpected::Unknown;
    return command->replyKeyword.isEmpty() ? ReplyExpected::NoReply : ReplyExpected::Known;
}

bool endsReply(const QString& sent, const QString& received) {
    QString argument;
    const Command* command = match(sent, &argument);
    if (!command || command->replyKeyword.isEmpty()) return false;
    return received.startsWith(command->replyKeyword) ||
           (!command->otherEnd.isEmpty() && received == command->otherEnd);
}

void sendRecipeReply(const RecipeAnswer& answer, ReplySink& reply) {
    writeRecipe(answer, kHSDishes, reply);
}

int commandCount() {
    return int(std::size(kCommands));
}

int commandOf(const QString& frame) {
    QString argument;
    const Command* command = match(frame, &argument);
    return command ? int(command - kCommands) : -1;
}

QString commandLabel(int command) {
    QString label = QString::fromUtf16(kCommands[command].keyword);
    if (label.startsWith(QLatin1Char('$'))) label.remove(0, 1);
    if (label.endsWith(QLatin1Char('='))) label.chop(1);
    return label;
}

int ProcessCommand(const QString& frame, int slot, ReplySink& reply) {
    QString argument;
    const Command* command = match(frame, &argument);
    if (!command) {
        writeLogQuoting(QStringLiteral("Неизвестная команда для сервера: '"), frame,
                        QStringLiteral("' номер в массиве: ") + QString::number(slot));
        return -1;
    }
    const QString& replyKeyword = command->replyKeyword;
    // What the command raises is the client's request's; its lines and
    // questions reach the operator as ever.
    RequestContext context(RequestContext::Asker::Client, slot);
    // The command's reads come from one state of each base: an attempt that
    // saw a base change between two of its queries is run again, and only
    // the attempt that completes sends its frames.
    BufferingSink attempt;
    db::RequestScope scope;
    // The entry point of a command: what escapes a service is logged and
    // answered with the reply keyword alone, after the frames made so far;
    // the server goes on.
    atEntryPoint(
        [&] {
            try {
                scope.run([&] {
                    attempt.clear();
                    command->handler(argument, slot, attempt, replyKeyword, context);
                });
            } catch (const BaseRefused& refused) {
                // Logged where refused. The client is told, then gets the
                // reply of an empty result; nothing of the attempt.
                attempt.clear();
                reply.SendCommand(QStringLiteral("$Mess=") + refusalText(refused));
                if (!replyKeyword.isEmpty()) reply.SendCommand(replyKeyword + command->emptyWord);
                return;
            }
            attempt.sendTo(reply);
        },
        [&](const QString& fault) {
            logEscaped(frame, slot, fault);
            attempt.sendTo(reply);
            if (!replyKeyword.isEmpty()) reply.SendCommand(replyKeyword);
        });
    return int(command - kCommands);
}

}  // namespace korvel
