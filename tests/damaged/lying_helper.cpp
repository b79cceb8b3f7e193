// A reader helper that lies, for the tests that hold the server's side of
// the supervised reader to its limits: it opens any path as a file of one
// table "T" (one text column) and answers a Rows request as $KORVEL_TEST_LIE
// says:
//   frame   a head of one row, then a frame whose length says 200 MiB, and
//           as many bytes as the reader takes;
//   rows    a head of 2^32 - 1 rows, then a chunk that says it holds 2^31
//           rows in a few bytes;
//   stream  a head of 2^32 - 1 rows, then chunks of 256 KiB of Null values
//           without end;
//   busy    nothing but a keep-alive every 100 ms, for ever: a helper whose
//           libmdb loops on the file while its keep-alive thread runs.
// Started as the real helper is: korvel-jetreader --fd N ...
#include "jetwire/readerprotocol.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace korvel::db;

bool readAll(int fd, char* to, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, to, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    size_t n = size_t(bytes.size());
    while (n > 0) {
        const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

QByteArray head(std::uint32_t rows) {
    ReadResult r;
    r.status = ReadResult::Ok;
    r.table.name = QStringLiteral("T");
    r.table.columns = {{QStringLiteral("c"), int(JetType::Text), 255}};
    return wire::tableHeadFrame(r, rows);
}

void lie(int fd, const QByteArray& how) {
    if (how == "frame") {
        QByteArray frame = head(1);
        const std::uint32_t length = 200u * 1024 * 1024;
        char h[5] = {char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF),
                     char(length >> 24), char(wire::kRowChunk)};
        frame.append(h, 5);
        if (!writeAll(fd, frame)) return;
        const QByteArray zeros(1 << 20, '\0');
        for (int i = 0; i < 200; ++i)
            if (!writeAll(fd, zeros)) return;
    } else if (how == "busy") {
        for (;;) {
            if (!writeAll(fd, wire::Encoder(wire::kKeepAlive).frame())) return;
            ::usleep(100 * 1000);
        }
    } else if (how == "rows") {
        wire::Encoder e(wire::kRowChunk);
        e.u32(0x80000000u);
        e.u8(0);
        writeAll(fd, head(0xFFFFFFFFu) + e.frame());
    } else {
        if (!writeAll(fd, head(0xFFFFFFFFu))) return;
        for (;;) {
            wire::Encoder e(wire::kRowChunk);
            const std::uint32_t count = 256 * 1024;
            e.u32(count);
            for (std::uint32_t i = 0; i < count; ++i) e.nullValue();
            if (!writeAll(fd, e.frame())) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int fd = -1;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--fd") == 0) fd = std::atoi(argv[i + 1]);
    if (fd < 0) return 2;
    const QByteArray how = qgetenv("KORVEL_TEST_LIE");
    for (;;) {
        char h[5];
        if (!readAll(fd, h, 5)) return 0;
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= std::uint32_t(std::uint8_t(h[i])) << (8 * i);
        if (length < 1 || length > (1u << 20)) return 3;
        QByteArray payload(qsizetype(length - 1), Qt::Uninitialized);
        if (!readAll(fd, payload.data(), length - 1)) return 0;
        switch (std::uint8_t(h[4])) {
            case wire::kOpen: {
                wire::Encoder out(wire::kOpened);
                out.u8(1);
                out.text(QString());
                out.u32(1);
                out.text(QStringLiteral("T"));
                out.text(QString());
                out.u32(0);  // nothing plainly wrong
                if (!writeAll(fd, out.frame())) return 0;
                break;
            }
            case wire::kSchema:
                if (!writeAll(fd, head(0))) return 0;
                break;
            case wire::kRows:
                lie(fd, how);
                return 0;
            case wire::kClose:
                if (!writeAll(fd, wire::Encoder(wire::kClosed).frame())) return 0;
                break;
            default:
                return 3;
        }
    }
}
