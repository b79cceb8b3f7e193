#include "db/jetheader.h"

#include <QFile>

#include <cstring>

namespace korvel::db {

namespace {

// Page 0 from 0x18 on is XORed with the RC4 keystream of this fixed key
// (126 bytes in Jet 3, 128 in Jet 4).
constexpr unsigned char kHeaderKey[4] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr int kObfuscatedStart = 0x18;
constexpr int kPasswordOffset = 0x42;
constexpr int kCreationDateOffset = 0x72;  // Jet 4 only

void rc4(const unsigned char* key, int keyLength, unsigned char* data, int length) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xff];
    }
}

}  // namespace

Result<JetHeader> parseJetHeader(const QByteArray& page0) {
    const int needed = kCreationDateOffset + 8;
    if (page0.size() < needed) {
        return Result<JetHeader>::failure(QStringLiteral("файл короче заголовка базы данных Jet"));
    }
    QByteArray page = page0.left(0x100);
    auto* p = reinterpret_cast<unsigned char*>(page.data());
    if (p[0] != 0x00 || p[1] != 0x01) {
        return Result<JetHeader>::failure(
            QStringLiteral("не является базой данных Jet (неверная сигнатура файла)"));
    }
    JetHeader header;
    header.version = p[0x14];
    if (header.version > 6) {
        return Result<JetHeader>::failure(
            QStringLiteral("неизвестная версия Jet (%1)").arg(header.version));
    }
    const bool jet3 = header.version == 0;
    header.pageSize = jet3 ? 2048 : 4096;
    const int obfuscated = jet3 ? 126 : 128;
    if (page.size() < kObfuscatedStart + obfuscated) {
        return Result<JetHeader>::failure(QStringLiteral("файл короче заголовка базы данных Jet"));
    }
    rc4(kHeaderKey, 4, p + kObfuscatedStart, obfuscated);

    if (jet3) {
        // 20 bytes in the file's code page, NUL-padded.
        QByteArray bytes(reinterpret_cast<const char*>(p + kPasswordOffset), 20);
        int end = bytes.indexOf('\0');
        header.password = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
        return header;
    }
    // 40 bytes of UCS-2, XORed with the integer part of the creation date
    // (a little-endian int32) repeated.
    double created;
    std::memcpy(&created, p + kCreationDateOffset, sizeof created);
    qint32 maskValue = (created > -2147483648.0 && created < 2147483648.0) ? qint32(created) : 0;
    unsigned char mask[4];
    std::memcpy(mask, &maskValue, 4);
    unsigned char bytes[40];
    for (int i = 0; i < 40; ++i) bytes[i] = p[kPasswordOffset + i] ^ mask[i % 4];
    QString password;
    for (int i = 0; i + 1 < 40; i += 2) {
        char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        password.append(QChar(unit));
    }
    header.password = password;
    return header;
}

Result<JetHeader> readJetHeader(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Result<JetHeader>::failure(
            QStringLiteral("файл не открывается для чтения: %1").arg(file.errorString()));
    }
    QByteArray page0 = file.read(0x100);
    auto header = parseJetHeader(page0);
    if (header && file.size() < header->pageSize * 2) {
        return Result<JetHeader>::failure(
            QStringLiteral("файл короче двух страниц базы данных Jet (%1 байт)").arg(file.size()));
    }
    return header;
}

}  // namespace korvel::db
