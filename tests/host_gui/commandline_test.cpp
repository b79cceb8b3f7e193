// korvel's command line is read before any display is touched: --help,
// --version and a bad option work where no display exists.
#include "support/programrun.h"

#include <gtest/gtest.h>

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
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("DISPLAY"));
    e.remove(QStringLiteral("WAYLAND_DISPLAY"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const test::ProgramRun r =
        test::runProgram(QStringLiteral(KORVEL_BIN_DIR "/korvel"), args, e, 20000);
    return {r.status, r.outText(), r.errText()};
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

// Without a display the program says so in one line and which program
// serves without one, instead of aborting inside Qt.
TEST(KorvelCommandLine, WithoutADisplayItSaysSoAndEnds) {
    const KorvelRun r = korvel({QStringLiteral("/DIR:/nonexistent")});
    EXPECT_EQ(r.status, 69);
    EXPECT_EQ(r.err, QStringLiteral("korvel: no display; korveld serves without one\n"));
    EXPECT_EQ(r.out, QString());
}

}  // namespace
}  // namespace korvel
