#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <functional>

namespace korvel {

// The slowdown of wrong tokens (a login or a bearer on /metrics). The token
// is compared first; only a wrong one comes here, so nothing here ever
// holds up or refuses the right token.
//
// A wrong token is answered after a delay that grows with the failures of
// its address in a row and with those of the console as a whole in the last
// ten minutes, whichever is more: every local or tunnelled browser is
// 127.0.0.1, and many addresses guessing at once are as slow as one. The
// table of addresses is bounded by dropping the one that failed longest
// ago; the console's own count is kept apart, so a crowd of addresses never
// clears a delay. At most kMaxWaiting wrong answers wait at a time; beyond
// that a wrong token is refused at once (429) rather than held.
class LoginGuard {
public:
    static constexpr int kMaxPeers = 1024;
    static constexpr int kMaxWaiting = 16;
    static constexpr qint64 kWindowMs = 10 * 60 * 1000;
    static constexpr int kBucketMs = 60 * 1000;
    // This many failures of the console count as one more in a row.
    static constexpr int kGlobalStep = 10;
    static constexpr int kMaxListedPeers = 10;  // addresses named in a summary

    struct Verdict {
        bool refuseNow = false;  // too many wrong answers wait already: 429
        int delayMs = 0;         // else: answer 401 after this
    };

    LoginGuard();

    // A wrong token from peer: counted, and what to do with it. When it is
    // held (refuseNow false), waitEnded() must follow once its answer went.
    Verdict failed(const QString& peer, qint64 nowMs);
    void waitEnded();
    // The right token from peer: its own failures in a row start again (the
    // console's stay).
    void succeeded(const QString& peer);

    // The delay the next wrong token from peer would get.
    int delayFor(const QString& peer, qint64 nowMs) const;
    // Failures of the console in the last ten minutes.
    int recentFailures(qint64 nowMs) const;
    int waiting() const { return m_waiting; }
    int peers() const { return int(m_peers.size()); }

    // The failures since the last summary, as one log line ("" when none),
    // and starts counting again.
    QString takeSummary();

    // The delay of the n-th failure in a row (n >= 1); 1 s doubling to 30 s.
    void setDelay(std::function<int(int failures)> delay) { m_delay = std::move(delay); }

private:
    struct Peer {
        int failures = 0;
        qint64 lastMs = 0;
    };
    int inARow(const QString& peer, qint64 nowMs) const;
    void forgetStale(qint64 nowMs);

    QHash<QString, Peer> m_peers;
    // Failures per minute over the window, by minute number.
    std::array<qint64, kWindowMs / kBucketMs> m_bucketMinute{};
    std::array<int, kWindowMs / kBucketMs> m_bucketCount{};
    int m_waiting = 0;
    std::function<int(int)> m_delay;
    // For the summary line.
    int m_summaryCount = 0;
    QHash<QString, int> m_summaryPeers;
    int m_summaryUnlisted = 0;  // failures of addresses beyond the table's bound
};

}  // namespace korvel
