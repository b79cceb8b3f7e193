// Every reply of the console as HTTP bytes, and the table of its refusals.

#include "webconsole_p.h"

#include <algorithm>
#include <iterator>

namespace korvel {

namespace {

// Turns a Reply into the HTTP/1.1 bytes a socket sends, and builds the common replies: JSON
// successes, JSON errors and the refusals, looked up by their enum value. A refusal takes its
// status, text and extra header from one constant table, and respond() then has httpBytes() lay
// out the status line, headers and body. Nothing here keeps state between calls. A status missing
// from the reason phrases still goes out, with the word "Status" after its number.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 421:
            return "Misdirected Request";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Every answer of the console, its refusals and the listener's own included,
// leaves as these bytes.
QByteArray WebConsole::httpBytes(const Reply& reply) {
    // HTTP fixes this order: status line, header lines each ended by CRLF, one empty line, then
    // the body. The plain 404 starts with "HTTP/1.1 404 Not Found".
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    // Counted in bytes of the encoded body, not in characters: "not found" and its newline give
    // 10, while a Cyrillic letter in UTF-8 counts as two. A wrong number would cut the body short
    // or leave the client waiting.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // The page may load scripts, styles and data from its own origin only, which rules out inline
    // scripts, and no page may frame it. X-Frame-Options repeats the framing rule for browsers
    // that do not know frame-ancestors.
    out += "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "X-Frame-Options: DENY\r\n";
    out += "Referrer-Policy: no-referrer\r\n";
    // Replies can carry a session's csrf value or log lines, so no cache may keep them.
    out += "Cache-Control: no-store\r\n";
    // The reply's own headers, such as Set-Cookie or Retry-After, add to the fixed ones and do not
    // replace them. They must come before the empty line that ends the headers.
    for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
    out += "\r\n";
    out += reply.body;
    return out;
}

// The console's refusals, each with its status, text and header. The
// listener's answers come before any HTTP is read and the missing file is no
// JSON request: those are plain text.
WebConsole::Reply WebConsole::refusal(Refusal which) {
    struct Entry {
        Refusal which;
        int status;
        bool plain;
        const char* text;
        const char* header;  // with its value, or nullptr
        const char* value;
    };
    static const Entry kRefusals[] = {
        {Refusal::TooManyConnections, 503, true, "too many connections", "Connection", "close"},
        {Refusal::TooLargeToRead, 413, true, "request too large", "Connection", "close"},
        {Refusal::NoSuchFile, 404, true, "not found", nullptr, nullptr},
        {Refusal::TooLarge, 413, false, "request too large", nullptr, nullptr},
        {Refusal::ForeignHost, 421, false, "Host is not this console's", nullptr, nullptr},
        {Refusal::NotFromHere, 403, false, "only from this machine", nullptr, nullptr},
        {Refusal::NotFound, 404, false, "not found", nullptr, nullptr},
        {Refusal::GetOnly, 405, false, "GET only", "Allow", "GET"},
        {Refusal::PostOnly, 405, false, "POST only", "Allow", "POST"},
        {Refusal::ActionIsPost, 405, false, "an action is a POST", "Allow", "POST"},
        {Refusal::ForeignOrigin, 403, false, "foreign Origin", nullptr, nullptr},
        {Refusal::TokenNeeded, 401, false, "token needed", "WWW-Authenticate", "Bearer"},
        {Refusal::WrongToken, 401, false, "Неверный токен", nullptr, nullptr},
        {Refusal::WrongBearer, 401, false, "Неверный токен", "WWW-Authenticate", "Bearer"},
        {Refusal::TooManyAttempts, 429, false, "Слишком много попыток, подождите", "Retry-After",
         "30"},
        {Refusal::NoAntiForgery, 403, false, "anti-forgery token missing or wrong", nullptr,
         nullptr},
        {Refusal::NotJsonBody, 415, false, "JSON body expected", nullptr, nullptr},
        {Refusal::NotJsonObject, 400, false, "a JSON object expected", nullptr, nullptr},
        {Refusal::SlotAndSerial, 400, false, "slot and serial expected", nullptr, nullptr},
        {Refusal::TextExpected, 400, false, "text expected", nullptr, nullptr},
        {Refusal::Internal, 500, false, "internal error", nullptr, nullptr},
    };
    const Entry* e = std::find_if(std::begin(kRefusals), std::end(kRefusals),
                                  [which](const Entry& x) { return x.which == which; });
    // A value without a row answers as the last row does, so Internal has to stay last and new
    // rows go above it.
    if (e == std::end(kRefusals)) e = &kRefusals[std::size(kRefusals) - 1];
    // A plain row ends in a newline and skips JSON. The others are decoded from UTF-8 first, since
    // some texts are Russian.
    Reply r = e->plain
                  ? Reply{e->status, "text/plain; charset=utf-8", QByteArray(e->text) + '\n', {}}
                  : errorReply(e->status, QString::fromUtf8(e->text));
    if (e->header) r.headers.append({QByteArray(e->header), QByteArray(e->value)});
    return r;
}

WebConsole::Reply WebConsole::errorReply(int status, const QString& text) {
    return {status, "application/json", errorJson(text), {}};
}

void WebConsole::respond(QTcpSocket* socket, const Reply& reply) {
    // Callers may pass a null or closed socket, as happens when a delayed answer outlives its
    // client: the reply is then dropped without a word.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    socket->write(httpBytes(reply));
}

WebConsole::Reply WebConsole::jsonReply(const QJsonObject& o) {
    return {200, "application/json", json(o), {}};
}

}  // namespace korvel
