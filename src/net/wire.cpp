#include "wire.h"

#include "base/codec.h"

namespace korvel {

QByteArray frameBytes(const QString& text) {
    return encodeCp1251(text) + kFrameMarkerBytes;
}

QString frameText(const QByteArray& bytes) {
    return decodeCp1251(bytes);
}

}  // namespace korvel
