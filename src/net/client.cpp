/*
 * Runs the korvel-client command line from option parsing to exit status. The options come from
 * one table, which the parser, the help text and the manual page share. All frames are gathered
 * before the connection is opened, then sent together, and only after that are the replies read.
 * Received bytes pass through a FrameCollector, and each completed frame is matched against the
 * oldest command still awaiting its reply, using the dispatcher's replyExpected and endsReply. The
 * socket is driven by blocking waitFor calls, so this code runs no event loop of its own.
 */
#include "client.h"

#include "base/version.h"

#include "dispatcher.h"
#include "framecollector.h"
#include "wire.h"

#include "base/logstream.h"
#include "base/optionparser.h"

#include <QTcpSocket>

#include <optional>

namespace korvel {

namespace {

struct ClientOptions {
    bool help = false;
    bool version = false;
    bool raw = false;
    int waitMs = 1500;
    int connectMs = 5000;
    // Empty when --count was not given, which differs from 0: with 0 the client sends its frames
    // and ends without reading a reply.
    std::optional<int> count;
};

// Returns an empty string on success and the fault text otherwise, as the option handlers below
// do; *target is written only on success, so a default survives a bad value.
QString wholeNumber(const QString& value, int* target) {
    const std::optional<int> n = wholeNumberIn(value, 0, 2147483647);
    if (!n) return QStringLiteral("not a whole number >= 0: ") + value;
    *target = *n;
    return QString();
}

// The defaults quoted in these help texts are written by hand and must be kept in step with the
// initializers of ClientOptions.
const Option<ClientOptions> kOptions[] = {
    {"help", 'h', nullptr, "print the help and exit",
     [](ClientOptions& o, const QString&) {
         o.help = true;
         return QString();
     }},
    {"version", 'v', nullptr, "print the version and exit",
     [](ClientOptions& o, const QString&) {
         o.version = true;
         return QString();
     }},
    {"wait", 0, "MS",
     "after a frame it does not know, how long the server may be quiet before the client ends "
     "(default 1500)",
     [](ClientOptions& o, const QString& v) { return wholeNumber(v, &o.waitMs); }},
    {"count", 0, "N", "stop as soon as N reply frames have come; fail when fewer come",
     [](ClientOptions& o, const QString& v) {
         // Parsed into a local first, so that the optional stays empty when the value is refused.
         int n = 0;
         const QString fault = wholeNumber(v, &n);
         if (fault.isEmpty()) o.count = n;
         return fault;
     }},
    {"connect-timeout", 0, "MS", "give up connecting after MS milliseconds (default 5000)",
     [](ClientOptions& o, const QString& v) { return wholeNumber(v, &o.connectMs); }},
    {"raw", 0, nullptr, "write the received bytes unchanged (Windows-1251, end markers kept)",
     [](ClientOptions& o, const QString&) {
         o.raw = true;
         return QString();
     }},
};

QString usage() {
    return QStringLiteral(
               "Usage: korvel-client [OPTIONS] HOST:PORT [FRAME ...]\n"
               "\n"
               "Sends each FRAME (or, without any, each line of standard input) to a Korvel\n"
               "server as a frame and prints every reply frame on its own line, in UTF-8,\n"
               "until the replies of the commands it knows are complete (the recipe's\n"
               "$HSDishes= after its rejections, and so on); after a frame it does not\n"
               "know, until the server has been quiet for --wait milliseconds. A control\n"
               "character inside a frame is printed as its symbol (CR as U+240D).\n"
               "Options come before HOST:PORT; what follows it is frames, even when it\n"
               "begins with \"-\".\n"
               "\n"
               "Options:\n") +
           optionsHelp(kOptions) +
           QStringLiteral(
               "\n"
               "Exit status: 0 done, --help or --version; 2 cannot connect; 3 fewer than\n"
               "--count replies came; 64 a bad command line.\n");
}

// Flushes after each text, so that a program reading through a pipe sees a reply at once and not
// when the stdio buffer fills.
void put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), f);
    std::fflush(f);
}

// A frame as one line of a terminal or a script: a control character (a CR
// or LF inside a "$Mess=" text, say) is printed as its visible symbol, as
// korveld's log does.
QString printable(const QString& text) {
    return visibleControls(text);
}

// Reads to the end of the input before decoding, so a UTF-8 character split between two buffers
// stays whole. "a\r\n\nb\n" gives "a", "" and "b": the empty piece after the final newline is
// dropped, while an empty line in the middle remains a frame.
QStringList readLines(std::FILE* in) {
    QByteArray all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) all.append(buffer, qsizetype(n));
    QStringList lines = QString::fromUtf8(all).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return lines;
}

}  // namespace

QString korvelClientOptionsManual() {
    return optionsManual(kOptions);
}

int korvelClientMain(const QStringList& arguments, std::FILE* in, std::FILE* out, std::FILE* err) {
    ClientOptions options;
    QStringList rest;
    const QString fault =
        parseOptions(kOptions, arguments, options, &rest, OptionsStand::BeforeArguments);
    auto usageError = [&](const QString& line) {
        put(err, QStringLiteral("korvel-client: ") + line + QLatin1Char('\n'));
        return kExitUsage;
    };
    if (!fault.isEmpty()) return usageError(fault);
    if (options.help) {
        put(out, usage());
        return 0;
    }
    if (options.version) {
        put(out, QStringLiteral("korvel-client ") + versionText() + QLatin1Char('\n'));
        return 0;
    }
    if (rest.isEmpty()) return usageError(QStringLiteral("expected HOST:PORT [FRAME ...]"));
    const QString target = rest.takeFirst();
    // The last colon separates the port, so "::1:8080" gives host "::1" and port 8080. Requiring
    // colon > 0 refuses both a missing colon (-1) and an empty host (0).
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    const std::optional<int> port =
        colon > 0 ? wholeNumberIn(target.mid(colon + 1), 1, 65535) : std::nullopt;
    if (!port)
        return usageError(
            QStringLiteral("expected HOST:PORT (port 1-65535), got \"%1\"").arg(target));
    const bool raw = options.raw;
    const int waitMs = options.waitMs;
    const int connectMs = options.connectMs;
    const std::optional<int> count = options.count;
    QStringList frames = rest;
    const QString host = target.left(colon);
    if (frames.isEmpty()) frames = readLines(in);

    QTcpSocket socket;
    socket.connectToHost(host, quint16(*port));
    if (!socket.waitForConnected(connectMs)) {
        put(err, QStringLiteral("korvel-client: cannot connect to ") + target +
                     QStringLiteral(": ") +
                     (socket.error() == QAbstractSocket::SocketTimeoutError
                          ? QStringLiteral("timed out after %1 ms").arg(connectMs)
                          : socket.errorString()) +
                     QLatin1Char('\n'));
        return 2;
    }
    for (const QString& frame : frames) socket.write(frameBytes(frame));
    // write() only fills the socket's buffer; this loop pushes it out. A timeout or an error ends
    // the loop without a message, and the replies are still read below.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(waitMs)) {
    }

    // The replies it knows to wait for, in the order they come (a slot's
    // frames are served in turn): once the last one has ended, it is done,
    // unless a frame it does not know was sent, whose answer (if any) only
    // the quiet time can tell.
    QStringList awaited;
    bool unknownSent = false;
    for (const QString& frame : frames) {
        switch (replyExpected(frame)) {
            case ReplyExpected::Known:
                awaited.append(frame);
                break;
            case ReplyExpected::NoReply:
                break;
            case ReplyExpected::Unknown:
                unknownSent = true;
                break;
        }
    }
    // Counts the awaited commands already answered, and so is also the index of the one whose
    // reply is now arriving.
    qsizetype ended = 0;
    FrameCollector collector(FrameCollector::kNoLimit);
    int received = 0;
    // A given count overrides the matching of replies. Without it, sending only "$Mess=" frames,
    // or no frames, leaves awaited empty, and the client is done before its first read.
    auto done = [&] {
        if (count) return received >= *count;
        return !unknownSent && ended == awaited.size();
    };
    while (!done()) {
        // Bytes may already have arrived while the frames were being written, and waitForReadyRead
        // waits for new data, so the buffer is checked first. The limit starts afresh with each
        // wait: it bounds a silence, not the whole run.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs)) break;
        const QByteArray bytes = socket.readAll();
        if (raw) {
            std::fwrite(bytes.constData(), 1, bytes.size(), out);
            std::fflush(out);
        }
        collector.feed(bytes);
        // done() is tested again before each frame, so frames beyond the count in the same chunk
        // are not printed. With --raw the whole chunk has already been written.
        while (!done()) {
            auto frame = collector.takeFrame();
            if (!frame) break;
            ++received;
            const QString text = frameText(*frame);
            // One frame ends at most one command. A refused "$GetDishes=" brings a "$Mess=" frame,
            // which only raises received, and then "$Dishes=$No_Dishes", which also raises ended.
            if (ended < awaited.size() && endsReply(awaited[ended], text)) ++ended;
            if (!raw) put(out, printable(text) + QLatin1Char('\n'));
        }
    }
    if (count && received < *count) {
        put(err, QStringLiteral("korvel-client: timed out: %1 of %2 reply frames came\n")
                     .arg(received)
                     .arg(*count));
        return 3;
    }
    socket.disconnectFromHost();
    // The socket may already be unconnected here, with nothing left to wait for; otherwise the
    // closing is given at most one second.
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return 0;
}

}  // namespace korvel
