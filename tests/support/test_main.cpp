// main() of every test executable: a Qt application object (Widgets when the
// executable links them, else Core) around GoogleTest, with the settings
// store pointed at a temporary folder for the whole run.
#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>

#ifdef KORVEL_TEST_WIDGETS
#include <QApplication>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    korvel::test::ScopedConfigHome configHome;
    // The tests run the programs of the build tree with the files beside
    // them; an installed package's korvel.conf, helper or demo sources must
    // never stand in for a missing one.
    for (const char* variable : {"KORVEL_SYSCONFDIR", "KORVEL_LIBEXECDIR", "KORVEL_DATADIR"})
        if (!qEnvironmentVariableIsSet(variable)) qputenv(variable, "/nonexistent/korvel-tests");
    // Widget tests run on the offscreen platform, also when CTest lists them
    // (discovery does not see the tests' ENVIRONMENT property).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef KORVEL_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
