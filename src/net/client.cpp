#include "client.h"

#include "base/version.h"

#include "dispatcher.h"
#include "framecollector.h"
#include "wire.h"

#include "base/logstream.h"

#include <QTcpSocket>

#include <optional>

namespace korvel {

namespace {

const char* const kUsage =
    "Usage: korvel-client [--raw] [--wait MS] [--connect-timeout MS] [--count N]\n"
    "                     HOST:PORT [FRAME ...]\n"
    "\n"
    "Sends each FRAME (or, without any, each line of standard input) to a Korvel\n"
    "server as a frame and prints every reply frame on its own line, in UTF-8,\n"
    "until the replies of the commands it knows are complete (the recipe's\n"
    "$HSDishes= after its rejections, and so on); after a frame it does not\n"
    "know, until the server has been quiet for --wait milliseconds (default 1500).\n"
    "A control character inside a frame is printed as its symbol (CR as U+240D).\n"
    "\n"
    "  -h, --help            print this help and exit\n"
    "  -v, --version         print the version and exit\n"
    "  --wait MS             wait that long for more replies, after a frame it\n"
    "                        does not know (default 1500)\n"
    "  --raw                 write the received bytes unchanged\n"
    "  --count N             stop after N reply frames; fail if they do not come\n"
    "  --connect-timeout MS  give up connecting after MS milliseconds (default 5000)\n"
    "An option's value may also follow an equals sign: --wait=300.\n"
    "\n"
    "Exit status: 0; 2 cannot connect; 3 fewer than --count replies; 64 usage.\n";

void put(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), f);
    std::fflush(f);
}

std::optional<int> positive(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0) return std::nullopt;
    return v;
}

// A frame as one line of a terminal or a script: a control character (a CR
// or LF inside a "$Mess=" text, say) is printed as its visible symbol, as
// korveld's log does.
QString printable(const QString& text) {
    return visibleControls(text);
}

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

int korvelClientMain(const QStringList& arguments, std::FILE* in, std::FILE* out, std::FILE* err) {
    bool raw = false;
    int waitMs = 1500;
    int connectMs = 5000;
    std::optional<int> count;
    QString target;
    QStringList frames;
    bool haveFrames = false;

    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // "--name value" and "--name=value" alike.
        const qsizetype equals = a.startsWith(QLatin1String("--")) ? a.indexOf(u'=') : -1;
        const QString name = equals < 0 ? a : a.left(equals);
        auto value = [&](std::optional<int>& v) {
            if (equals >= 0) {
                v = positive(a.mid(equals + 1));
            } else {
                if (i + 1 >= arguments.size()) return false;
                v = positive(arguments[++i]);
            }
            return v.has_value();
        };
        if (target.isEmpty() && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            put(out, QString::fromUtf8(kUsage));
            return 0;
        }
        if (target.isEmpty() && (a == QLatin1String("--version") || a == QLatin1String("-v"))) {
            put(out, QStringLiteral("korvel-client ") + versionText() + QLatin1Char('\n'));
            return 0;
        }
        if (target.isEmpty() && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            std::optional<int> v;
            if (a == QLatin1String("--raw")) {
                raw = true;
            } else if (name == QLatin1String("--wait") && value(v)) {
                waitMs = *v;
            } else if (name == QLatin1String("--connect-timeout") && value(v)) {
                connectMs = *v;
            } else if (name == QLatin1String("--count") && value(v)) {
                count = *v;
            } else {
                const bool known = name == QLatin1String("--wait") ||
                                   name == QLatin1String("--connect-timeout") ||
                                   name == QLatin1String("--count");
                put(err, (known ? QStringLiteral("korvel-client: option ") + name +
                                      QStringLiteral(" needs a whole number >= 0")
                                : QStringLiteral("korvel-client: unknown option ") + name) +
                             QLatin1Char('\n'));
                return 64;
            }
            continue;
        }
        if (target.isEmpty()) {
            target = a;
        } else {
            frames.append(a);
            haveFrames = true;
        }
    }
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? target.mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || port <= 0 || port > 65535) {
        put(err, QStringLiteral("korvel-client: expected HOST:PORT\n") + QString::fromUtf8(kUsage));
        return 64;
    }
    const QString host = target.left(colon);
    if (!haveFrames) frames = readLines(in);

    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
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
    qsizetype ended = 0;
    FrameCollector collector(FrameCollector::kNoLimit);
    int received = 0;
    auto done = [&] {
        if (count) return received >= *count;
        return !unknownSent && ended == awaited.size();
    };
    while (!done()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs)) break;
        const QByteArray bytes = socket.readAll();
        if (raw) {
            std::fwrite(bytes.constData(), 1, bytes.size(), out);
            std::fflush(out);
        }
        collector.feed(bytes);
        while (!done()) {
            auto frame = collector.takeFrame();
            if (!frame) break;
            ++received;
            const QString text = frameText(*frame);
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
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(1000);
    return 0;
}

}  // namespace korvel
