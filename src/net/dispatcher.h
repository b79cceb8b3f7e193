#pragma once

#include <QString>

namespace korvel {

class ReplySink;
struct RecipeAnswer;

// The command dispatcher: handles one received frame from slot `slot`. Every
// reply goes through `reply`, which sends on the slot the frame came from;
// the dispatcher never touches a socket. The table of commands lives in
// dispatcher.cpp, in the order it is tested (docs/protocol.md).
//
// A command runs inside a request scope (db/requestscope.h): its reply comes from
// one state of each base, and its frames are sent once it completes. A read
// the db layer refuses (base/baserefusal.h) is answered with a $Mess= frame
// saying so and the command's reply for an empty result. A failure that
// escapes a service is caught here and logged, and answered with the
// command's reply keyword and an empty payload; the server goes on with the
// next frame.
//
// Returns the command that handled the frame (as commandOf numbers it), -1
// for a frame the server does not know.
int ProcessCommand(const QString& frame, int slot, ReplySink& reply);

// What a client that sent frame waits for, by the same table: Known with the
// frame that ends its reply (the recipe's "$HSDishes=" after its rejections,
// a norms reply or "$No_Fiz_NormDB", ...); NoReply for a command answered
// with nothing ("$Mess="); Unknown for a frame the server does not know
// (nothing comes back, but a client cannot be sure of that).
enum class ReplyExpected { Known, NoReply, Unknown };
ReplyExpected replyExpected(const QString& frame);
// Whether received ends the reply to sent (a Known frame).
bool endsReply(const QString& sent, const QString& received);

// Sends the frames of the recipe command's reply for answer, as
// ProcessCommand sends them: for a view that shows what a client receives.
void sendRecipeReply(const RecipeAnswer& answer, ReplySink& reply);

// The table for a view that counts frames by command (/metrics): the
// commands are numbered 0 .. commandCount() - 1 in the table's order.
int commandCount();
// The command that handles frame, matched as ProcessCommand matches it; -1
// for a frame the server does not know.
int commandOf(const QString& frame);
// A command's label: its keyword without "$" and a closing "="
// ("GetHSDishes").
QString commandLabel(int command);

}  // namespace korvel
