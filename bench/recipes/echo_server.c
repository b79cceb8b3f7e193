/* The loopback floor for a request and its reply: a minimal echo server with
 * blocking sockets, one connection at a time. Each request (bytes up to the
 * frame marker 3C A5 3E) is answered with REPLY_BYTES bytes ending in the
 * marker, as large as the server's reply to it.
 *
 *   bench_echo_server REPLY_BYTES      prints its port on standard output
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv) {
    long replyBytes = argc == 2 ? strtol(argv[1], NULL, 10) : 0;
    if (replyBytes < 3) {
        fputs("usage: bench_echo_server REPLY_BYTES (at least 3)\n", stderr);
        return 2;
    }
    char* reply = malloc((size_t)replyBytes);
    memset(reply, '7', (size_t)replyBytes);
    memcpy(reply + replyBytes - 3, "\x3C\xA5\x3E", 3);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(listener, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, (struct sockaddr*)&addr, &len) != 0) {
        perror("bench_echo_server");
        return 1;
    }
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);

    char buffer[65536];
    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int matched = 0; /* bytes of the marker seen so far */
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            int failed = 0;
            for (ssize_t i = 0; i < n && !failed; ++i) {
                const char want = "\x3C\xA5\x3E"[matched];
                matched = buffer[i] == want ? matched + 1 : (buffer[i] == '\x3C' ? 1 : 0);
                if (matched == 3) {
                    matched = 0;
                    failed = sendAll(fd, reply, (size_t)replyBytes) != 0;
                }
            }
            if (failed) break;
        }
        close(fd);
    }
}
