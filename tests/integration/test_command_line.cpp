// The client's command line as a shell sees it: what goes to which stream, and the exit codes.

#include <gtest/gtest.h>

#include <string>

#include <QFileInfo>
#include <QProcess>

namespace {

struct ClientRun {
    int code = -1;
    std::string out, err;
};

std::string Client()
{
    return std::string(QUORVEX_BINARY_DIR) + "/quorvex";
}

ClientRun RunClient(const QStringList& args)
{
    QProcess p;
    p.start(QString::fromStdString(Client()), args);
    ClientRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

} // namespace

TEST(CommandLine, HelpVersionAndUsageErrorsOfBothClients)
{
    if (!QFileInfo::exists(QString::fromStdString(Client())))
        GTEST_SKIP() << "the client is not built here (QUORVEX_BUILD_UI=OFF)";

    struct Case {
        QStringList args;
        int code;
        std::string outStart, err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: quorvex [OPTION]...\n", ""},
        {{"--version"}, 0, "quorvex (Quorvex) 4.0.0.0\n", ""},
        {{"--headless", "--help"}, 0, "Usage: quorvex --headless", ""},
        {{"--headless", "--version"}, 0, "quorvex (Quorvex) 4.0.0.0\n", ""},
        {{"--bogus"}, 2, "",
         "quorvex: unrecognized option '--bogus'\nTry 'quorvex --help' for more information.\n"},
        {{"--headless", "--top=x"}, 2, "",
         "quorvex: invalid value for --top: 'x'\nTry 'quorvex --headless --help' for more information.\n"},
        {{"--crash-report=maybe"}, 2, "",
         "quorvex: invalid value for --crash-report: 'maybe'\nTry 'quorvex --help' for more information.\n"},
        {{"--headless", "--crash-report", "ask"}, 2, "",
         "quorvex: invalid value for --crash-report: 'ask'\nTry 'quorvex --headless --help' for more "
         "information.\n"},
    };
    for (const Case& c : cases) {
        const ClientRun r = RunClient(c.args);
        const std::string what = c.args.join(' ').toStdString();
        EXPECT_EQ(r.code, c.code) << what;
        EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << what;
        if (c.outStart.empty()) {
            EXPECT_EQ(r.out, "") << what;
        }
        EXPECT_EQ(r.err, c.err) << what;
    }
}
