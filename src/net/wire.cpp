/*
 * Converts a frame between its text and its wire bytes.
 */
#include "wire.h"

#include "base/codec.h"

#include <cstring>

namespace korvel {

QByteArray frameBytes(const QString& text) {
    // The second argument leaves room at the end for the marker copied in below.
    QByteArray bytes = encodeCp1251(text, kFrameMarkerBytes.size());
    std::memcpy(bytes.data() + bytes.size() - kFrameMarkerBytes.size(),
                kFrameMarkerBytes.constData(), size_t(kFrameMarkerBytes.size()));
    return bytes;
}

QString frameText(const QByteArray& bytes) {
    return decodeCp1251(bytes);
}

}  // namespace korvel
