// The windowed client driven from inside, for the tests that install an update end to end.
//
//     quorvex-update-test USER PASSWORD accept|decline|exit|notice
//
// It logs in through the dialog with the name and password, waits for the update prompt and
// answers it: accept (Enter), decline (Escape, then the main window's close, which ends the
// program once an update was announced) or exit (the tray menu's exit while the prompt is up).
// It then ends as the program does, taking the client down, which is when an accepted update
// starts its installer. It prints "prompt: <text>" when the prompt shows. With notice it
// answers no prompt but prints "notice: <text>" for each message box that shows (closing it),
// declines any prompt, and ends once the update thread has finished its run.
//
// Started without arguments, as the installer restarts the program, it only writes
// "restarted.txt" into its working folder: the version in its own file's version block, that
// folder and its session id, one per line.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/client_app.h"
#include "platform/diag_log.h"
#include "platform/program_folder.h"
#include "platform/version_block.h"
#include "ui/login/login_dlg_view.h"
#include "ui/mainframe/main_frame.h"
#include "ui/ui_fonts.h"
#include "ui/update/auto_update_dlg.h"

namespace {

int ReportRestart()
{
    const auto info = ReadVersionInfo(ExecutablePath());
    char cwd[4096] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return 1;
    FILE* f = std::fopen("restarted.txt", "w");
    if (f == nullptr)
        return 1;
    std::fprintf(f, "%s\n%s\n%ld\n", info ? info->FileVersionDotted().c_str() : "none", cwd,
                 static_cast<long>(::getsid(0)));
    return std::fclose(f) == 0 ? 0 : 1;
}

enum class Answer { Accept, Decline, Exit, Notice };

std::atomic<bool> g_updateRunDone{false};

// Polls the client's windows and plays the user's part.
class Driver : public QObject {
public:
    Driver(WindowedClient& client, Answer answer, QString user, QString password)
        : m_client(client), m_answer(answer), m_user(std::move(user)), m_password(std::move(password))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { Step(); });
        m_poll.start(50);
        // A prompt that never comes fails the run instead of hanging it.
        QTimer::singleShot(90000, this, [] {
            std::fprintf(stderr, "update test client: no update prompt\n");
            QCoreApplication::exit(3);
        });
    }

private:
    void Step()
    {
        CLoginDlgV2View& view = m_client.LoginView();
        switch (m_phase) {
        case Phase::LogIn:
            if (!view.isVisible())
                return;
            qobject_cast<QLineEdit*>(view.Control(IDC_USER))->setText(m_user);
            qobject_cast<QLineEdit*>(view.Control(IDC_PASSWORD))->setText(m_password);
            qobject_cast<QPushButton*>(view.Control(IDC_HIDDEN_DEFAULT))->click();
            m_phase = Phase::Prompt;
            return;
        case Phase::Prompt: {
            if (m_answer == Answer::Notice) {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
                    std::printf("notice: %s\n", box->text().toStdString().c_str());
                    std::fflush(stdout);
                    box->accept();
                    return;
                }
                if (g_updateRunDone && QApplication::activeModalWidget() == nullptr) {
                    m_phase = Phase::Done;
                    m_client.MainFrame()->RequestExit();
                    return;
                }
            }
            auto* prompt = qobject_cast<CAutoUpdateDlg*>(QApplication::activeModalWidget());
            if (prompt == nullptr || !prompt->isVisible())
                return;
            std::printf("prompt: %s\n", prompt->VersionLabel()->text().toStdString().c_str());
            std::fflush(stdout);
            switch (m_answer) {
            case Answer::Accept:
                m_phase = Phase::Done;
                QTest::keyClick(prompt, Qt::Key_Return);
                return;
            case Answer::Notice:
                QTest::keyClick(prompt, Qt::Key_Escape);
                return;
            case Answer::Decline:
                m_phase = Phase::CloseAfterDecline;
                QTest::keyClick(prompt, Qt::Key_Escape);
                return;
            case Answer::Exit:
                m_phase = Phase::Done;
                m_client.MainFrame()->RequestExit();
                return;
            }
            return;
        }
        case Phase::CloseAfterDecline:
            if (QApplication::activeModalWidget() != nullptr)
                return;
            m_phase = Phase::Done;
            m_client.MainFrame()->close();
            return;
        case Phase::Done: return;
        }
    }

    enum class Phase { LogIn, Prompt, CloseAfterDecline, Done };
    WindowedClient& m_client;
    Answer m_answer;
    QString m_user;
    QString m_password;
    Phase m_phase = Phase::LogIn;
    QTimer m_poll;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return ReportRestart();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s USER PASSWORD accept|decline|exit|notice\n", argv[0]);
        return 2;
    }
    Answer answer;
    if (std::strcmp(argv[3], "accept") == 0)
        answer = Answer::Accept;
    else if (std::strcmp(argv[3], "decline") == 0)
        answer = Answer::Decline;
    else if (std::strcmp(argv[3], "exit") == 0)
        answer = Answer::Exit;
    else if (std::strcmp(argv[3], "notice") == 0)
        answer = Answer::Notice;
    else
        return 2;

    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    QApplication app(argc, argv);
    if (answer == Answer::Notice) {
        // The end of the update thread's run, as its last diagnostic line says.
        SetDiagLogSink([](std::string_view line) {
            if (line.find("自动更新已完成。") != std::string_view::npos)
                g_updateRunDone = true;
        });
    }
    app.setQuitOnLastWindowClosed(false);
    InstallChineseFontFallback(app);
    auto client = std::make_unique<WindowedClient>(app);
    if (!client->Start())
        return 1;
    auto driver = std::make_unique<Driver>(*client, answer, QString::fromUtf8(argv[1]), QString::fromUtf8(argv[2]));
    const int rc = app.exec();
    driver.reset();
    client.reset();
    return rc;
}
