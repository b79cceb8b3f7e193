#pragma once

// libmdb writes warnings to stderr and, on bad property data, hex dumps to
// stdout. While a QuietStdio lives, both descriptors point at an anonymous
// file; what was written on stderr is kept for error texts. Single-threaded
// use only.

#include <QString>

namespace korvel::db {

class QuietStdio {
public:
    QuietStdio();
    ~QuietStdio();
    QuietStdio(const QuietStdio&) = delete;
    QuietStdio& operator=(const QuietStdio&) = delete;

    // The first lines libmdb wrote, trimmed; our descriptors are back first.
    QString captured();

private:
    void restore();

    int m_sink = -1;
    int m_savedOut = -1;
    int m_savedErr = -1;
    bool m_restored = false;
};

}  // namespace korvel::db
