#pragma once

// The "<Str>" separator of the suite's lists (requests, composition lists),
// found by a plain character loop: Qt's general substring search costs more
// than the short texts it splits.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace korvel {

inline const QString kStr = QStringLiteral("<Str>");

// Where the next "<Str>" begins in text, or -1. The places between
// separators are a few characters long: a plain loop beats a library search
// that is set up anew for each.
inline qsizetype findStr(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i + 5 <= n; ++i)
        if (p[i] == u'<' && p[i + 1] == u'S' && p[i + 2] == u't' && p[i + 3] == u'r' &&
            p[i + 4] == u'>')
            return i;
    return -1;
}

// text.split("<Str>"): empty places kept, an empty text one empty place.
inline QStringList splitOnStr(const QString& text) {
    QStringList places;
    QStringView rest(text);
    for (;;) {
        const qsizetype at = findStr(rest);
        if (at < 0) break;
        places.append(rest.left(at).toString());
        rest = rest.sliced(at + kStr.size());
    }
    places.append(rest.toString());
    return places;
}

}  // namespace korvel
