#pragma once

// The "<Str>" separator of the suite's lists (requests, composition lists),
// found by a quick search for its '<' and the rest compared in place: Qt's
// general substring search costs more than the short texts it splits.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace korvel {

inline const QString kStr = QStringLiteral("<Str>");

// Where the next "<Str>" begins in text, or -1.
inline qsizetype findStr(QStringView text) {
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(u'<', from);
        if (at < 0 || at + kStr.size() > text.size()) return -1;
        if (text.sliced(at, kStr.size()) == kStr) return at;
        from = at + 1;
    }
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
