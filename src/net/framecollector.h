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
// On the server a frame is bounded: once the next frame's text is longer
// than kLimit bytes (with or without its marker, however the bytes were
// split), overflowed() is true, takeFrame() gives nothing more and the owner
// closes the connection. Windows-1251 is one byte per character, so the
// limit is 1 MiB of text. A client reads replies with no limit (kNoLimit):
// a reply is as long as the server makes it.
class FrameCollector {
public:
    static constexpr qsizetype kLimit = qsizetype(1) << 20;
    static constexpr qsizetype kNoLimit = 0;

    explicit FrameCollector(qsizetype limit = kLimit) : m_limit(limit) {}

    // Appends bytes to the buffer.
    void feed(const QByteArray& bytes);
    // A complete frame is waiting (and is not over the limit).
    bool hasFrame() const;
    // The next complete frame (without its marker; possibly empty), removed
    // from the buffer; nullopt when there is none or it is over the limit.
    std::optional<QByteArray> takeFrame();
    // The next frame's text is longer than the limit: its marker came too late,
    // or more than kLimit bytes wait with no marker among them.
    bool overflowed() const;
    // Bytes not yet taken as frames.
    qsizetype pending() const { return m_buffer.size() - m_head; }
    // Empties the buffer (the slot closed).
    void clear();

private:
    // Position of the next frame's marker, or -1; remembered until taken.
    qsizetype nextMarker() const;
    void compact();

    bool over(qsizetype length) const { return m_limit != kNoLimit && length > m_limit; }

    qsizetype m_limit;
    QByteArray m_buffer;
    // Start of the bytes not yet taken as frames.
    qsizetype m_head = 0;
    // Where the marker search resumes: bytes before it hold no marker start.
    mutable qsizetype m_scanned = 0;
    mutable qsizetype m_marker = -1;
};

}  // namespace korvel
