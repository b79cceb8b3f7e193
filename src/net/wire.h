#pragma once

#include <QByteArray>
#include <QString>

namespace korvel {

// The wire form of a frame: its text in Windows-1251 followed by the end
// marker "<Ґ>", the bytes 3C A5 3E. No length prefix, no escaping; a text
// must not contain the marker (docs/protocol.md).
inline const QString kFrameMarker = QStringLiteral("<\u0490>");
inline const QByteArray kFrameMarkerBytes = QByteArrayLiteral("\x3C\xA5\x3E");

// text + marker, as bytes.
QByteArray frameBytes(const QString& text);
// The text of a frame's bytes (without the marker).
QString frameText(const QByteArray& bytes);

}  // namespace korvel
