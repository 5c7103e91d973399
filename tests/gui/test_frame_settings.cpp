/*
 * Works the main frame's settings commands through their real dialogs and checks what reaches the
 * per-user store, the autostart entry, OutSoft.xml, the login dialog and the menus. The login
 * logic lives on a second thread while the frame and the dialogs run on the test's thread, so a
 * change that crosses over is awaited, not read at once. The dialogs are modal: a handler is
 * queued with the driver first, then the command is issued, and it returns once the handler's
 * steps have closed the dialog. Messages and counters add up over a test, so later checks compare
 * against the earlier totals.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>

#include "config/bound_programs.h"
#include "config/settings.h"
#include "gui_wait.h"
#include "login/autostart.h"
#include "login/login_logic.h"
#include "modal_driver.h"
#include "platform/gbk.h"
#include "platform/user_store.h"
#include "test_paths.h"
#include "ui/login/login_dlg_view.h"
#include "ui/mainframe/dlg_out_soft.h"
#include "ui/mainframe/frame_settings.h"
#include "ui/mainframe/main_frame.h"
#include "ui/mainframe/sys_set_dlg.h"

namespace {

// Handed to the frame as the path of this program. The first test's autostart entry names the same
// path in other letter case.
const std::string kProgram = "/opt/Quorvex/quorvex";

// Fixed answers for the login logic: loading and choosing a server succeed and there is no next
// server, so no configuration has to be present.
class QuietSettings : public ISessionSettings {
public:
    bool Load() override { return true; }
    bool SelectServer() override { return true; }
    bool NextServer(bool) override { return false; }
    void NextDomain() override {}
    std::string ServerAddress() const override { return "127.0.0.1"; }
    int32_t ServerPort() const override { return 7000; }
    bool UseProxy() const override { return false; }
    bool WangTongUser() const override { return false; }
    void SetFlags(bool, bool) override {}
};

// Reports a created socket and ignores every other request, so the login logic has a link to call
// without any traffic.
class QuietLink : public ILinkControl {
public:
    bool CreateSocket() override { return true; }
    void Connect(const std::string&, int32_t) override {}
    void CloseSocket() override {}
    void LoginToServer(const std::string&, const std::string&) override {}
    void CheckHeartbeat() override {}
    void SubscribeIndexQuotes() override {}
    void RequestPopMsgs() override {}
    void RequestFullReports() override {}
};

// The shell creates the marker file when it sets up the redirection, before printf has written to
// it. Waiting for content as well as existence keeps a test from ending while the script is still
// at work.
bool WaitForFile(const std::string& path, int ms = 5000)
{
    return WaitFor([&] { return std::filesystem::exists(path) && !ReadFile(path).empty(); }, ms);
}

// The main frame with its settings commands wired as in the client: the real login logic on a
// link thread of its own with its dialog, the settings, the per-user store, the autostart
// entry and OutSoft.xml in a folder of the test's own.
class FrameSettingsTest : public ::testing::Test {
protected:
    // The logic and its view are joined in both directions before the thread starts. The frame
    // comes last because its hooks reach into the logic and it takes the finished set of hooks.
    FrameSettingsTest()
        : config("XDG_CONFIG_HOME", dir.path()), program("QUORVEX_PROGRAM_DIR", dir.path()),
          store(dir.path() + "/Talvenor/Quorvex")
    {
        logic = std::make_unique<CLoginDlgV2>(sessionSettings, link, store);
        view = std::make_unique<CLoginDlgV2View>();
        view->SetLogic(logic.get());
        logic->SetView(view.get());
        // Qt lets only the thread that owns an object give it away, so this is done here, where
        // the logic was created.
        logic->moveToThread(&linkThread);
        linkThread.start();

        MainFrameHooks hooks;
        hooks.relogin = [this] { ++relogins; };
        hooks.session = [] { return FrameSessionState{true, false, 0}; };
        hooks.guestSignOff = [] { return false; };
        hooks.trayAvailable = [] { return true; }; // the close choice "hide" hides
        FrameSettingsDeps deps;
        deps.settings = &settings;
        deps.store = &store;
        deps.outSoftFile = dir.File("OutSoft.xml");
        deps.programPath = kProgram;
        // The frame does not exist yet at this point. The lambda reads the member when a dialog is
        // opened, not now.
        deps.dialogParent = [this] { return static_cast<QWidget*>(frame.get()); };
        deps.autoRun = [this] { return logic->AutoRun(); };
        deps.setAutoRun = [this](bool on) {
            // The logic belongs to the link thread, so Qt queues this call there and returns at
            // once. The new value shows up only after that thread has run it, which is why tests
            // wait for it.
            QMetaObject::invokeMethod(logic.get(), [this, on] { logic->SetAutoRun(on); });
        };
        AddFrameSettingsHooks(hooks, std::move(deps));
        frame = std::make_unique<CMainFrame>(std::move(hooks));
        // Counts the real closings; hiding the frame or logging in again must leave the count
        // alone.
        QObject::connect(frame.get(), &CMainFrame::closedForReal, [this] { ++closed; });
        frame->SetLoginDialog(view.get());
        frame->show();
        EXPECT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    }

    // Takes things apart against the order of building: the frame goes first, as its hooks use the
    // logic, and the thread is stopped before the members are destroyed, because destroying a
    // running QThread aborts the program.
    ~FrameSettingsTest() override
    {
        frame.reset();
        QThread* gui = QThread::currentThread();
        // Only the link thread may give the logic back, so the move runs there. The blocking call
        // returns when it is done; after quit() the thread would no longer process it.
        QMetaObject::invokeMethod(logic.get(), [this, gui] { logic->moveToThread(gui); },
                                  Qt::BlockingQueuedConnection);
        linkThread.quit();
        linkThread.wait();
        // The logic is detached from its view before the view is destroyed, so it is not left with
        // a dangling pointer.
        logic->SetView(nullptr);
        view.reset();
        logic.reset();
    }

    // Runs after each test body and before the destructor, so no test has to check these two
    // counters of the driver itself.
    void TearDown() override
    {
        EXPECT_EQ(driver.unexpected, 0);
        EXPECT_EQ(driver.stuck, 0);
    }

    QCheckBox* LoginAutoRunBox() const { return qobject_cast<QCheckBox*>(view->Control(IDC_AUTORUN)); }

    // Runs command 32809; `act` works the dialog (queued actions only).
    void RunSystemSettings(std::function<void(CSysSetDlg*)> act)
    {
        // The handler has to be in place before the command, which does not return while the
        // dialog is open. The check afterwards fails if no dialog took the handler, so a command
        // that opens nothing cannot pass.
        driver.Expect<CSysSetDlg>(std::move(act));
        frame->OnCommand(ID_SYS_SET);
        EXPECT_FALSE(driver.HandlersLeft());
    }

    void RunBoundPrograms(std::function<void(CDlgOutSoft*)> act)
    {
        driver.Expect<CDlgOutSoft>(std::move(act));
        frame->OnCommand(ID_OUTSOFT_SET);
        EXPECT_FALSE(driver.HandlersLeft());
    }

    // The "常用软件" menu as it shows when opened (the quote list must be the active child).
    QMenu* BoundMenu()
    {
        // A plain label plays the quote list here. Adding it brings up menu 175 after some turns
        // of the event loop; later calls find that menu in place and add nothing.
        if (frame->CurrentMenuId() != 175) {
            frame->AddQuoteList(new QLabel("quotes"));
            EXPECT_TRUE(WaitFor([&] { return frame->CurrentMenuId() == 175; }));
        }
        for (QAction* a : frame->menuBar()->actions())
            if (a->text() == QString::fromUtf8("常用软件")) {
                // Sending the signal by hand refills the menu as an opening would, without a popup
                // on the screen. Read the items only after this.
                emit a->menu()->aboutToShow();
                return a->menu();
            }
        // Null when no menu has that title, so callers check before using the result.
        return nullptr;
    }

    // Separators become "-", so a menu with one bound program gives three texts: 设置, "-" and the
    // name.
    static QStringList ItemTexts(QMenu* menu)
    {
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return texts;
    }

    // A script that writes `marker` when it runs.
    std::string Script(const std::string& name, const std::string& marker)
    {
        const std::string path = dir.File(name);
        // The marker's path stands in single quotes in the shell line, so it must not contain one.
        // Without the chmod below the file could not be started directly.
        WriteFile(path, "#!/bin/sh\nprintf started > '" + marker + "'\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Members are built in this order and destroyed in reverse: the folder is there before the
    // variables and the store that use its path, and it goes after all of them.
    TempDir dir;
    ScopedEnv config;
    ScopedEnv program;
    UserStore store;
    CSettings settings;
    QuietSettings sessionSettings;
    QuietLink link;
    QThread linkThread;
    std::unique_ptr<CLoginDlgV2> logic;
    std::unique_ptr<CLoginDlgV2View> view;
    std::unique_ptr<CMainFrame> frame;
    ModalDriver driver;
    // Raised by the relogin hook and by closedForReal, so a test can tell which way a close went.
    int relogins = 0;
    int closed = 0;
};

// Four rounds through the dialog on one profile, each starting from what the round before left:
// box on with quit, Esc, relogin, box off.
TEST_F(FrameSettingsTest, SystemSettingsSaveTheStoreTheLoginBoxAndTheEntry)
{
    // The entry names this program in other letters: turning the box on does not rewrite it.
    std::filesystem::create_directories(dir.File("autostart"));
    // The extra X-Mark line and the odd letter case would be lost if the entry were written anew,
    // so comparing the whole text proves the file was left alone.
    const std::string entry = "[Desktop Entry]\nType=Application\nExec=/OPT/QUORVEX/quorvex\nX-Mark=kept\n";
    WriteFile(AutostartFile(), entry);
    ASSERT_FALSE(std::filesystem::exists(store.FilePath())); // a fresh profile: no store yet

    RunSystemSettings([](CSysSetDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("系统设置"));
        EXPECT_EQ(dlg->Control(CSysSetDlg::IDC_AUTOSTART)->text(), QString::fromUtf8("开机时自动启动Quorvex"));
        EXPECT_EQ(dlg->Control(CSysSetDlg::IDC_EXIT_TRAY)->text(), QString::fromUtf8("最小化到系统托盘区，不退出系统"));
        EXPECT_EQ(dlg->Control(CSysSetDlg::IDC_EXIT_RELOGIN)->text(), QString::fromUtf8("重新登录系统"));
        EXPECT_EQ(dlg->Control(CSysSetDlg::IDC_EXIT_QUIT)->text(), QString::fromUtf8("直接退出系统"));
        EXPECT_EQ(dlg->Control(CSysSetDlg::IDC_SAVE)->text(), QString::fromUtf8("保存设置"));
        EXPECT_EQ(dlg->Control(CSysSetDlg::IDC_CANCEL)->text(), QString::fromUtf8("取消"));
        // With no store file yet, the dialog opens with the autostart box off and the tray choice
        // selected.
        EXPECT_FALSE(dlg->Control(CSysSetDlg::IDC_AUTOSTART)->isChecked());
        EXPECT_TRUE(dlg->Control(CSysSetDlg::IDC_EXIT_TRAY)->isChecked());
        dlg->Control(CSysSetDlg::IDC_AUTOSTART)->setChecked(true);
        dlg->Control(CSysSetDlg::IDC_EXIT_QUIT)->setChecked(true);
        ModalDriver::Click(dlg->Control(CSysSetDlg::IDC_SAVE));
    });
    // The one message is the autostart notice, shown because the box changed.
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].toStdString(), kAutostartNotice);
    EXPECT_EQ(store.GetDword("ExitNotify"), 1u);
    // The choice is stored as a number: quitting gives 2 here, and logging in again gives 1 in the
    // third round.
    EXPECT_EQ(store.GetDword("ExitFlag"), 2u);
    // The settings in memory have to follow the store, since they are held separately from it.
    EXPECT_EQ(settings.ExitNotify(), 1u);
    EXPECT_EQ(settings.ExitFlag(), 2u);
    EXPECT_EQ(ReadFile(AutostartFile()), entry);
    // The login logic took the box on its thread, and its dialog shows it.
    ASSERT_TRUE(WaitFor([&] { return logic->AutoRun() && LoginAutoRunBox()->isChecked(); }));

    // Esc changes nothing.
    RunSystemSettings([](CSysSetDlg* dlg) {
        EXPECT_TRUE(dlg->Control(CSysSetDlg::IDC_AUTOSTART)->isChecked());
        EXPECT_TRUE(dlg->Control(CSysSetDlg::IDC_EXIT_QUIT)->isChecked());
        dlg->Control(CSysSetDlg::IDC_AUTOSTART)->setChecked(false);
        dlg->Control(CSysSetDlg::IDC_EXIT_TRAY)->setChecked(true);
        // The key is posted, so the handler has returned before the dialog closes.
        ModalDriver::Later([dlg] { QTest::keyClick(dlg, Qt::Key_Escape); });
    });
    // Still the one message of the first round: Esc has added none, although two controls were
    // changed before it.
    EXPECT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(store.GetDword("ExitFlag"), 2u);
    EXPECT_TRUE(logic->AutoRun());

    // Saving without a change of the box: the flags only, no message.
    RunSystemSettings([](CSysSetDlg* dlg) {
        dlg->Control(CSysSetDlg::IDC_EXIT_RELOGIN)->setChecked(true);
        ModalDriver::Click(dlg->Control(CSysSetDlg::IDC_SAVE));
    });
    EXPECT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(store.GetDword("ExitFlag"), 1u);
    EXPECT_EQ(ReadFile(AutostartFile()), entry);

    // Off while the entry names another program: the entry stays, the box goes off.
    const std::string other = "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n";
    WriteFile(AutostartFile(), other);
    RunSystemSettings([](CSysSetDlg* dlg) {
        dlg->Control(CSysSetDlg::IDC_AUTOSTART)->setChecked(false);
        ModalDriver::Click(dlg->Control(CSysSetDlg::IDC_SAVE));
    });
    // The second message: the box changed again, so a message comes even though the entry is not
    // touched.
    EXPECT_EQ(driver.messages.size(), 2u);
    EXPECT_EQ(ReadFile(AutostartFile()), other);
    ASSERT_TRUE(WaitFor([&] { return !logic->AutoRun() && !LoginAutoRunBox()->isChecked(); }));
}

TEST_F(FrameSettingsTest, EachCloseChoiceDoesWhatItSays)
{
    // Saves one close choice through the dialog; the next close() then has to follow it.
    auto choose = [this](int id) {
        RunSystemSettings([id](CSysSetDlg* dlg) {
            dlg->Control(id)->setChecked(true);
            ModalDriver::Click(dlg->Control(CSysSetDlg::IDC_SAVE));
        });
    };

    choose(CSysSetDlg::IDC_EXIT_TRAY);
    frame->close();
    // Hiding depends on the trayAvailable hook, which answers true in this fixture.
    ASSERT_TRUE(WaitFor([&] { return !frame->isVisible(); }));
    EXPECT_EQ(relogins, 0);

    // The last close hid the frame, so it is shown again before the next choice is tried.
    frame->show();
    ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
    choose(CSysSetDlg::IDC_EXIT_RELOGIN);
    frame->close();
    // The hook is called within close() itself, so the count is read without waiting.
    EXPECT_EQ(relogins, 1);
    // Runs the event loop for a moment, so that a late closing signal would have arrived before
    // the check that there was none.
    RunEventsFor(50);
    EXPECT_EQ(closed, 0);

    choose(CSysSetDlg::IDC_EXIT_QUIT);
    frame->close();
    ASSERT_TRUE(WaitFor([&] { return closed == 1; }));
    // Unchanged from the choice before: quitting must not start another login as well.
    EXPECT_EQ(relogins, 1);
}

TEST_F(FrameSettingsTest, BoundProgramsAreEditedSavedAndStarted)
{
    // Both scripts write this one marker. Nothing is started until the very end, when only the
    // tool is in the list.
    const std::string marker = dir.File("started");
    const std::string tool = Script("tool.sh", marker);
    const std::string entry = dir.File("editor.desktop");
    // The entry has a Name of its own, yet the list is expected to show its file name,
    // editor.desktop.
    WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Editor\nExec=" + tool + "\n");
    // The two escaped bytes are ö in UTF-8, a letter GBK does not have; this makes the path one
    // that cannot be saved.
    ASSERT_TRUE(std::filesystem::create_directories(dir.File("bj\xC3\xB6rn/bin")));
    const std::string outside = Script("bj\xC3\xB6rn/bin/tool", marker);

    RunBoundPrograms([&](CDlgOutSoft* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("常用软件设置"));
        EXPECT_EQ(dlg->Model()->rowCount(), 0);
        EXPECT_EQ(dlg->List()->EmptyText(), QString::fromUtf8("您还没有绑定软件，要绑定请点击增加按钮！"));
        // Column 0 is hidden and the name sits in column 1, which is why the edit further down
        // uses index (0, 1).
        EXPECT_TRUE(dlg->List()->isColumnHidden(0));
        EXPECT_EQ(dlg->List()->columnWidth(1), 100);
        EXPECT_FALSE(dlg->Control(CDlgOutSoft::IDC_CANCEL)->isVisible());
        EXPECT_FALSE(dlg->Control(CDlgOutSoft::IDC_HELP)->isVisible());
        auto* note = qobject_cast<QLabel*>(dlg->Control(CDlgOutSoft::IDC_NOTE));
        EXPECT_EQ(note->text(), QString::fromUtf8("双击绑定的软件名称可自定义软件名"));
        EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        // Captures the dialog pointer by value, so a copy of this helper still works in the posted
        // steps, after this handler has returned.
        auto button = [dlg](int id) { return qobject_cast<QAbstractButton*>(dlg->Control(id)); };

        // One step after the other: a click that opens a dialog returns once the driver
        // has closed it.
        ModalDriver::Later([this, dlg, button, tool, entry, outside] {
            button(CDlgOutSoft::IDC_REMOVE)->click(); // the list is empty
            for (const std::string& file : {tool, entry}) {
                // Queued before each click, since the click does not return until the file dialog
                // has closed.
                driver.Expect<QFileDialog>([file](QFileDialog* fd) {
                    ModalDriver::ChooseFile(fd, QString::fromStdString(file));
                });
                button(CDlgOutSoft::IDC_ADD)->click();
            }
            // A path GBK cannot hold is refused with the reason.
            driver.Expect<QFileDialog>([outside](QFileDialog* fd) {
                ModalDriver::ChooseFile(fd, QString::fromStdString(outside));
            });
            button(CDlgOutSoft::IDC_ADD)->click();
            // Three files were chosen but only two rows exist: the refused path must not leave a
            // row behind.
            ASSERT_EQ(dlg->Model()->rowCount(), 2);
            EXPECT_EQ(dlg->Model()->Programs()[0], (BoundProgram{"tool.sh", tool}));
            EXPECT_EQ(dlg->Model()->Programs()[1], (BoundProgram{"editor.desktop", entry}));
            // The name is edited in place (a double click starts it); "<" and "&" are kept.
            EXPECT_TRUE(dlg->List()->editTriggers() & QAbstractItemView::DoubleClicked);
            dlg->List()->edit(dlg->Model()->index(0, 1));
            // The open editor is a child of the list, so it can be found by type; null means that
            // editing did not start.
            auto* editor = dlg->List()->findChild<QLineEdit*>();
            ASSERT_NE(editor, nullptr);
            editor->setText(QString::fromUtf8("<记&事>"));
            QTest::keyClick(editor, Qt::Key_Return);
            // Qt's item delegate commits on Return through a queued call, so the model changes a
            // little later. The model holds the name in GBK, hence the conversion.
            EXPECT_TRUE(WaitFor([&] { return dlg->Model()->Programs()[0].name == Utf8ToGbk("<记&事>"); }));
            // No focused row; then the second row goes.
            dlg->List()->setCurrentIndex(QModelIndex());
            button(CDlgOutSoft::IDC_REMOVE)->click();
            dlg->List()->setCurrentIndex(dlg->Model()->index(1, 1));
            button(CDlgOutSoft::IDC_REMOVE)->click();
            EXPECT_EQ(dlg->Model()->rowCount(), 1);
            button(CDlgOutSoft::IDC_SAVE)->click();
        });
    });
    // One message for each step in order: removing from an empty list, the path GBK cannot hold,
    // removing with no row chosen, and the save.
    EXPECT_EQ(driver.messages, (std::vector<QString>{QString::fromUtf8("您还没有绑定任何软件！"),
                                                     QString::fromStdString("无法绑定" + outside
                                                         + "：路径中有GBK编码无法保存的字符，保存后将无法启动。"),
                                                     QString::fromUtf8("请选择您要删除的软件！"),
                                                     QString::fromUtf8("保存设置成功")}));
    // One row is left, with its new name and the unchanged path. Reading the file back also shows
    // that "<" and "&" survive the XML.
    const BoundProgramList saved = {{Utf8ToGbk("<记&事>"), tool}};
    EXPECT_EQ(LoadBoundPrograms(dir.File("OutSoft.xml")), saved);
    EXPECT_EQ(settings.BoundPrograms(), saved);
    QMenu* menu = BoundMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(ItemTexts(menu), (QStringList{QString::fromUtf8("设置"), "-", QString::fromUtf8("<记&事>")}));

    // Adding and then Esc: the file and the menu stay; the next opening shows the file's list.
    const std::string before = ReadFile(dir.File("OutSoft.xml"));
    RunBoundPrograms([&](CDlgOutSoft* dlg) {
        EXPECT_EQ(dlg->Model()->Programs(), saved);
        ModalDriver::Later([this, dlg, entry] {
            driver.Expect<QFileDialog>([entry](QFileDialog* fd) {
                ModalDriver::ChooseFile(fd, QString::fromStdString(entry));
            });
            qobject_cast<QAbstractButton*>(dlg->Control(CDlgOutSoft::IDC_ADD))->click();
            EXPECT_EQ(dlg->Model()->rowCount(), 2);
            QTest::keyClick(dlg, Qt::Key_Escape);
        });
    });
    EXPECT_EQ(ReadFile(dir.File("OutSoft.xml")), before);
    EXPECT_EQ(settings.BoundPrograms(), saved);
    // 设置, the separator and the one saved program; the row added before Esc is not among them.
    EXPECT_EQ(ItemTexts(BoundMenu()).size(), 3);
    RunBoundPrograms([](CDlgOutSoft* dlg) {
        EXPECT_EQ(dlg->Model()->rowCount(), 1);
        ModalDriver::Later([dlg] { dlg->reject(); });
    });

    // Choosing the item starts the program.
    BoundMenu()->actions().last()->trigger();
    ASSERT_TRUE(WaitForFile(marker));
}

// Covers the two limits of the menu: how many programs get an item and how many bytes of a name
// are shown.
TEST_F(FrameSettingsTest, TwelveProgramsShowElevenItemsOfTwentyBytes)
{
    const std::string marker = dir.File("eleventh");
    BoundProgramList list;
    // Names p0 to p11 with paths that do not exist; only the eleventh gets a real script below.
    for (int i = 0; i < 12; ++i)
        list.push_back({"p" + std::to_string(i), "/nowhere/p" + std::to_string(i)});
    // Bytes 1 to 19 are letters, and 中 takes bytes 20 and 21. A cut after byte 20 would leave half
    // a character, so the whole character goes and 19 letters remain.
    list[0].name = std::string(19, 'a') + "\xD6\xD0" + "tail"; // 中 across byte 20
    // Index 10 is the eleventh program, the last one with an item.
    list[10].path = Script("eleven.sh", marker);
    // Set in memory without the dialog or the file; the menu picks the list up when it is opened.
    settings.SetBoundPrograms(list);

    QMenu* menu = BoundMenu();
    ASSERT_NE(menu, nullptr);
    const QStringList texts = ItemTexts(menu);
    ASSERT_EQ(texts.size(), 13); // 设置, the separator, eleven programs
    EXPECT_EQ(texts[2], QString(19, QLatin1Char('a')));
    // Two fixed items come first, so program 10 is at index 2 + 10 = 12, and p11 has no place.
    EXPECT_EQ(texts[12], QStringLiteral("p10"));
    // Each program item is tied to a command number; the eleventh has the last of the range, and
    // triggering it must start that very program.
    EXPECT_EQ(menu->actions().last()->data().toInt(), ID_OUTSOFT_LAST);
    menu->actions().last()->trigger();
    ASSERT_TRUE(WaitForFile(marker));
}

} // namespace
