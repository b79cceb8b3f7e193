#pragma once

#include <QByteArray>

#include <optional>

namespace korvel {

// Collects the bytes that arrive on one connection slot into frames: every
// text before an end marker is a frame, in order; what follows the last
// marker waits for the next arrival. A marker split across arrivals is found
// once its last byte arrives. Fed bytes, not a socket, so that tests drive it
// directly.
//
// The buffer is bounded: once it holds more than kLimit bytes with no marker
// in them, overflowed() is true and the owner closes the connection. Windows-
// 1251 is one byte per character, so the limit is 1 MiB of text.
class FrameCollector {
public:
    static constexpr qsizetype kLimit = qsizetype(1) << 20;

    // Appends bytes to the buffer.
    void feed(const QByteArray& bytes);
    // The next complete frame (without its marker; possibly empty), removed
    // from the buffer; nullopt when the buffer holds no marker.
    std::optional<QByteArray> takeFrame();
    // More than kLimit bytes and no marker among them.
    bool overflowed() const;
    // Bytes waiting for a marker.
    qsizetype pending() const { return m_buffer.size() - m_head; }
    // Empties the buffer (the slot closed).
    void clear();

private:
    void compact();

    QByteArray m_buffer;
    // Start of the bytes not yet taken as frames.
    qsizetype m_head = 0;
    // Where the marker search resumes: bytes before it hold no marker start.
    qsizetype m_scanned = 0;
};

}  // namespace korvel
