// korvel's command line is read before any display is touched: --help,
// --version and a bad option work where no display exists.
#include <gtest/gtest.h>
#include <QProcess>

namespace korvel {
namespace {

struct KorvelRun {
    int status = -1;
    QString out;
    QString err;
};

// korvel with no display at all and the X11 platform, which aborts the
// program as soon as it is touched.
KorvelRun korvel(const QStringList& args) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("DISPLAY"));
    e.remove(QStringLiteral("WAYLAND_DISPLAY"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(KORVEL_BIN_DIR "/korvel"), args);
    p.waitForFinished(20000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(KorvelCommandLine, HelpVersionAndABadOptionNeedNoDisplay) {
    KorvelRun r = korvel({QStringLiteral("--help")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: korvel "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("--port=N")));

    r = korvel({QStringLiteral("/DIR:/nonexistent"), QStringLiteral("-v")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("korvel 1.0.0\n"));

    r = korvel({QStringLiteral("/DIR:/nonexistent"), QStringLiteral("--foo")});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, QStringLiteral("korvel: unknown option --foo\n"));
    EXPECT_EQ(r.out, QString());
}

}  // namespace
}  // namespace korvel
