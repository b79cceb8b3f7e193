/*
 * Turns a wrong token into a wait or an immediate refusal and gathers the same failures into a log
 * line. failed() reads the delay from the counts so far, then adds the failure to the peer's row,
 * to the console's ring of minute buckets and to the summary. A held verdict takes a waiting
 * place, which waitEnded() gives back. Time comes from the caller as nowMs.
 */
#include "loginguard.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace korvel {

LoginGuard::LoginGuard() {
    // The shift stops at 5, so failures 1 to 6 give 1000, 2000, 4000, 8000, 16000 and 32000, the
    // last cut to 30000.
    m_delay = [](int failures) { return qMin(30000, 1000 << qBound(0, failures - 1, 5)); };
}

int LoginGuard::recentFailures(qint64 nowMs) const {
    const qint64 minute = nowMs / kBucketMs;
    int sum = 0;
    for (size_t i = 0; i < m_bucketCount.size(); ++i)
        if (minute - m_bucketMinute[i] < qint64(m_bucketCount.size())) sum += m_bucketCount[i];
    return sum;
}

int LoginGuard::inARow(const QString& peer, qint64 nowMs) const {
    const auto it = m_peers.constFind(peer);
    const int own = it == m_peers.cend() || nowMs - it->lastMs > kWindowMs ? 0 : it->failures;
    // With 35 recent failures in the console a peer not yet in the table gets 3 here, and
    // delayFor() asks for the fourth step, 8000 ms.
    return qMax(own, recentFailures(nowMs) / kGlobalStep);
}

int LoginGuard::delayFor(const QString& peer, qint64 nowMs) const {
    return m_delay(inARow(peer, nowMs) + 1);
}

void LoginGuard::forgetStale(qint64 nowMs) {
    m_peers.removeIf([nowMs](const QHash<QString, Peer>::iterator it) {
        return nowMs - it->lastMs > kWindowMs;
    });
    if (m_peers.size() < kMaxPeers) return;
    // Still full: the address that failed longest ago makes room. The
    // console's count keeps what it added to the delays.
    auto oldest = m_peers.begin();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
        if (it->lastMs < oldest->lastMs) oldest = it;
    m_peers.erase(oldest);
}

LoginGuard::Verdict LoginGuard::failed(const QString& peer, qint64 nowMs) {
    Verdict v;
    // Taken before the counts change: delayFor() already adds one for this failure, so a later
    // call would count it twice.
    v.delayMs = delayFor(peer, nowMs);

    auto it = m_peers.find(peer);
    if (it == m_peers.end()) {
        // Room is made before the insert, so the new entry, whose lastMs is still 0, cannot be
        // picked as the oldest.
        if (m_peers.size() >= kMaxPeers) forgetStale(nowMs);
        it = m_peers.insert(peer, Peer{});
    } else if (nowMs - it->lastMs > kWindowMs) {
        it->failures = 0;
    }
    ++it->failures;
    it->lastMs = nowMs;

    const qint64 minute = nowMs / kBucketMs;
    // Minute 27 falls in slot 7, last used by minute 17 at the latest; the differing number clears
    // the old count before the new one starts.
    const size_t slot = size_t(minute % qint64(m_bucketCount.size()));
    if (m_bucketMinute[slot] != minute) {
        m_bucketMinute[slot] = minute;
        m_bucketCount[slot] = 0;
    }
    ++m_bucketCount[slot];

    ++m_summaryCount;
    if (m_summaryPeers.contains(peer) || m_summaryPeers.size() < kMaxPeers)
        ++m_summaryPeers[peer];
    else
        ++m_summaryUnlisted;

    if (m_waiting >= kMaxWaiting) {
        v.refuseNow = true;
        v.delayMs = 0;
    } else {
        ++m_waiting;
    }
    return v;
}

void LoginGuard::waitEnded() {
    if (m_waiting > 0) --m_waiting;
}

void LoginGuard::succeeded(const QString& peer) {
    m_peers.remove(peer);
}

QString LoginGuard::takeSummary() {
    if (m_summaryCount == 0) return QString();
    QList<QPair<QString, int>> byCount;
    for (auto it = m_summaryPeers.cbegin(); it != m_summaryPeers.cend(); ++it)
        byCount.append({it.key(), it.value()});
    // Equal counts are ordered by address, since the order of a QHash is arbitrary.
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    QStringList named;
    for (qsizetype i = 0; i < byCount.size() && i < kMaxListedPeers; ++i)
        named << QStringLiteral("%1 (%2)").arg(byCount[i].first).arg(byCount[i].second);
    QString line = QStringLiteral("Веб-консоль: неверный токен %1 раз за минуту; адреса: %2")
                       .arg(m_summaryCount)
                       .arg(named.join(QStringLiteral(", ")));
    // Failures past the bound were counted without their addresses, so the line cannot say how
    // many more addresses there were.
    if (m_summaryUnlisted > 0)
        line += QStringLiteral(" и другие");
    else if (byCount.size() > named.size())
        line += QStringLiteral(" и ещё %1").arg(byCount.size() - named.size());
    m_summaryCount = 0;
    m_summaryUnlisted = 0;
    m_summaryPeers.clear();
    return line;
}

}  // namespace korvel
