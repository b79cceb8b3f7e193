#include "framecollector.h"

#include "wire.h"

namespace korvel {

void FrameCollector::feed(const QByteArray& bytes) {
    m_buffer.append(bytes);
}

qsizetype FrameCollector::nextMarker() const {
    if (m_marker >= 0) return m_marker;
    const qsizetype at = m_buffer.indexOf(kFrameMarkerBytes, qMax(m_head, m_scanned));
    if (at >= 0) {
        m_marker = at;
    } else {
        // A marker may begin in the last two bytes and end in the next
        // arrival; everything before them is known to hold none.
        m_scanned = qMax(m_head, m_buffer.size() - (kFrameMarkerBytes.size() - 1));
    }
    return at;
}

bool FrameCollector::hasFrame() const {
    const qsizetype at = nextMarker();
    return at >= 0 && !over(at - m_head);
}

std::optional<QByteArray> FrameCollector::takeFrame() {
    const qsizetype at = nextMarker();
    if (at < 0) {
        compact();
        return std::nullopt;
    }
    if (over(at - m_head)) return std::nullopt;
    QByteArray frame = m_buffer.mid(m_head, at - m_head);
    m_head = at + kFrameMarkerBytes.size();
    m_scanned = m_head;
    m_marker = -1;
    if (m_head == m_buffer.size()) clear();
    return frame;
}

bool FrameCollector::overflowed() const {
    const qsizetype at = nextMarker();
    return over(at < 0 ? pending() : at - m_head);
}

// Frames are taken from the front by moving m_head, so that many frames in
// one arrival cost one pass; the taken bytes are dropped once in a while.
void FrameCollector::compact() {
    if (m_head == 0) return;
    m_buffer.remove(0, m_head);
    m_scanned = qMax<qsizetype>(0, m_scanned - m_head);
    if (m_marker >= 0) m_marker -= m_head;
    m_head = 0;
}

void FrameCollector::clear() {
    m_buffer.clear();
    m_head = 0;
    m_scanned = 0;
    m_marker = -1;
}

}  // namespace korvel
