#include "framecollector.h"

#include "wire.h"

namespace korvel {

void FrameCollector::feed(const QByteArray& bytes) { m_buffer.append(bytes); }

std::optional<QByteArray> FrameCollector::takeFrame() {
    const qsizetype at = m_buffer.indexOf(kFrameMarkerBytes, m_scanned);
    if (at < 0) {
        // A marker may begin in the last two bytes and end in the next
        // arrival; everything before them is known to hold none.
        m_scanned = qMax<qsizetype>(0, m_buffer.size() - (kFrameMarkerBytes.size() - 1));
        return std::nullopt;
    }
    QByteArray frame = m_buffer.left(at);
    m_buffer.remove(0, at + kFrameMarkerBytes.size());
    m_scanned = 0;
    return frame;
}

bool FrameCollector::overflowed() const {
    return m_buffer.size() > kLimit && !m_buffer.contains(kFrameMarkerBytes);
}

void FrameCollector::clear() {
    m_buffer.clear();
    m_scanned = 0;
}

}  // namespace korvel
