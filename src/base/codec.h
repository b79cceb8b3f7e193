#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvel {

// Windows-1251, the single-byte code page of the wire and of the scrambled
// text. Every one of the 256 bytes decodes to a character and back; a
// character with no Windows-1251 byte is encoded as "?", as the suite's
// Windows programs send it.
QByteArray encodeCp1251(const QString& text);
// The same with `room` bytes left uninitialised after the text, for what
// the caller appends (a frame's end marker) without a second copy.
QByteArray encodeCp1251(const QString& text, qsizetype room);
QString decodeCp1251(const QByteArray& bytes);
QString decodeCp1251(const char* bytes, qsizetype size);

// The byte of one character, or nullopt when it has none.
std::optional<unsigned char> cp1251Byte(QChar c);
QChar cp1251Char(unsigned char byte);

}  // namespace korvel
