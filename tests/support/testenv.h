#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace korvel::test {

// Points XDG_CONFIG_HOME at a temporary folder of its own for its lifetime,
// so that no test touches the settings of whoever runs it.
class ScopedConfigHome {
public:
    ScopedConfigHome();
    ~ScopedConfigHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// ../shared/testdata/access/<name>. When the folder is absent the calling test
// is skipped with a message, except under CI=true, where it fails.
// Use as: QString f; KORVEL_REQUIRE_TESTDATA(f, "jet4-test.mdb");
QString sharedTestdataDir();
bool sharedTestdataAvailable();

// The folder of the built programs (korvel-base, korveld, ...).
QString binDir();

}  // namespace korvel::test

#define KORVEL_REQUIRE_TESTDATA(var, name)                                       \
    do {                                                                         \
        if (!::korvel::test::sharedTestdataAvailable()) {                        \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))             \
                FAIL() << "shared test data missing under CI: "                  \
                       << ::korvel::test::sharedTestdataDir().toStdString();     \
            GTEST_SKIP() << "shared test data not found at "                     \
                         << ::korvel::test::sharedTestdataDir().toStdString();   \
        }                                                                        \
        var = ::korvel::test::sharedTestdataDir() + QStringLiteral("/access/") + \
              QStringLiteral(name);                                              \
    } while (0)
