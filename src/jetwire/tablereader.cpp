/*
 * Turns a column type code into a fixed lowercase name and a text into a key that ignores letter
 * case. The two functions are independent and keep no state: each result depends on its argument
 * alone. Both accept unusual input without reporting an error, an unlisted code getting a numbered
 * name and an unpaired surrogate passing into the key as it stands.
 */
#include "jetwire/tablereader.h"

namespace korvel::db {

QString jetTypeName(int type) {
    // JetType has int as its fixed underlying type, so casting a code with no enumerator is well
    // defined. Such a code matches no case and reaches the last return: 0x0d gives "type13".
    switch (JetType(type)) {
        case JetType::Boolean:
            return QStringLiteral("boolean");
        case JetType::Byte:
            return QStringLiteral("byte");
        case JetType::Integer:
            return QStringLiteral("integer");
        case JetType::Long:
            return QStringLiteral("long");
        case JetType::Currency:
            return QStringLiteral("currency");
        case JetType::Single:
            return QStringLiteral("single");
        case JetType::Double:
            return QStringLiteral("double");
        case JetType::DateTime:
            return QStringLiteral("datetime");
        case JetType::Binary:
            return QStringLiteral("binary");
        case JetType::Text:
            return QStringLiteral("text");
        case JetType::Ole:
            return QStringLiteral("ole");
        case JetType::Memo:
            return QStringLiteral("memo");
        case JetType::Guid:
            return QStringLiteral("guid");
        case JetType::Numeric:
            return QStringLiteral("numeric");
        case JetType::Complex:
            return QStringLiteral("complex");
    }
    return QStringLiteral("type%1").arg(type);
}

QString foldedKey(const QString& text) {
    // Written in place (QString::append costs a call a character): a folded
    // character takes as many units as the character, at most two.
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    qsizetype count = 0;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            // ASCII skips the Unicode lookup: 'A' (65) becomes 'a' (97), while digits and
            // punctuation stay as they are.
            to[count++] = char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
            continue;
        }
        // Letters beyond the BMP fold only as whole code points: the pair for U+10400 must be
        // joined to give U+10428. The bound on i keeps a high surrogate at the end of the text
        // from being paired.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), p[i + 1]);
            ++i;
        }
        // This folding maps one code point to one, so "ß" stays "ß" and does not become "ss".
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            if (count + 2 > out.size()) {  // a BMP character folded beyond it: none known
                out.resize(out.size() + 2);
                to = reinterpret_cast<char16_t*>(out.data());
            }
            to[count++] = QChar::highSurrogate(folded);
            to[count++] = QChar::lowSurrogate(folded);
        } else {
            to[count++] = char16_t(folded);
        }
    }
    out.resize(count);
    return out;
}

}  // namespace korvel::db
