#include "framecollector.h"

#include "wire.h"

namespace korvel {

void FrameCollector::feed(const QByteArray& bytes) { m_buffer.append(bytes); }

std::optional<QByteArray> FrameCollector::takeFrame() {
    const qsizetype at = m_buffer.indexOf(kFrameMarkerBytes, qMax(m_head, m_scanned));
    if (at < 0) {
        // A marker may begin in the last two bytes and end in the next
        // arrival; everything before them is known to hold none.
        m_scanned = qMax(m_head, m_buffer.size() - (kFrameMarkerBytes.size() - 1));
        compact();
        return std::nullopt;
    }
    QByteArray frame = m_buffer.mid(m_head, at - m_head);
    m_head = at + kFrameMarkerBytes.size();
    m_scanned = m_head;
    if (m_head == m_buffer.size()) clear();
    return frame;
}

bool FrameCollector::overflowed() const {
    return pending() > kLimit &&
           m_buffer.indexOf(kFrameMarkerBytes, qMax(m_head, m_scanned)) < 0;
}

// Frames are taken from the front by moving m_head, so that many frames in
// one arrival cost one pass; the taken bytes are dropped once in a while.
void FrameCollector::compact() {
    if (m_head == 0) return;
    m_buffer.remove(0, m_head);
    m_scanned -= m_head;
    m_head = 0;
}

void FrameCollector::clear() {
    m_buffer.clear();
    m_head = 0;
    m_scanned = 0;
}

}  // namespace korvel
