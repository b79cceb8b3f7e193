#pragma once

// What the recipe benchmarks share: a child process whose output comes
// through a pipe, and a blocking client that sends frames and collects a
// reply up to the frame it waits for. Header-only: each benchmark is one
// source file.

#include "net/wire.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

namespace korvel::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A process started here, its standard output (and error) into a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    static Child start(const QStringList& argv, const QList<QPair<QByteArray, QByteArray>>& env,
                       bool mergeStderr = true) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        std::vector<QByteArray> storage;
        for (const QString& a : argv) storage.push_back(QFile::encodeName(a));
        std::vector<char*> args;
        for (QByteArray& a : storage) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& [k, v] : env) setenv(k.constData(), v.constData(), 1);
            dup2(fds[1], 1);
            if (mergeStderr) dup2(fds[1], 2);
            execvp(args[0], args.data());
            _exit(127);
        }
        ::close(fds[1]);
        return {pid, fds[0]};
    }
    // Ends the process (SIGTERM, then SIGKILL) and reaps it. The pipe stays
    // open, so that a reader of it meets its end, not a closed descriptor:
    // closeOutput() once it is done.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(50000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    void closeOutput() {
        if (out >= 0) ::close(out);
        out = -1;
    }
};

// One blocking connection that sends frames and collects the reply up to and
// including the frame that starts with an expected keyword.
class Client {
public:
    // A reply that takes longer than receiveSeconds fails the request.
    explicit Client(int receiveSeconds = 300) : m_receiveSeconds(receiveSeconds) {}
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connect(quint16 port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close();
            return false;
        }
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval timeout{m_receiveSeconds, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return true;
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }
    // The bytes of every frame up to the one beginning with keyword (an empty
    // keyword: the first frame); nullopt if the connection fails.
    std::optional<QByteArray> request(const QByteArray& frame, const QByteArray& keyword) {
        if (send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            return std::nullopt;
        qsizetype from = 0;
        for (;;) {
            qsizetype marker;
            while ((marker = m_buffer.indexOf(korvel::kFrameMarkerBytes, from)) >= 0) {
                const qsizetype frameStart = from;
                from = marker + 3;
                if (m_buffer.mid(frameStart, keyword.size()) == keyword) {
                    QByteArray reply = m_buffer.left(from);
                    m_buffer.remove(0, from);
                    return reply;
                }
            }
            char chunk[65536];
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_receiveSeconds;
    int m_fd = -1;
    QByteArray m_buffer;
};

}  // namespace korvel::bench
