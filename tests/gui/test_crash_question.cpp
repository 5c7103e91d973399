// The crash reporter's window: its question and its messages, and when it may show them.

#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include "diag/reporter/reporter_dialog.h"
#include "test_paths.h"

namespace {

// What a box displayed, copied out while it is still open, so a test can compare it after the
// blocking call has returned.
struct Shown {
    QString title;
    QString text;
    int buttons = 0;
};

// Answers the next message box with `button` once it is on the screen, noting what it showed.
void AnswerNextBox(QMessageBox::StandardButton button, Shown* shown)
{
    // The lambda keeps its own share of the pointer to itself, so it outlives this call and can
    // hand itself to the next timer. Call this helper before the blocking call that opens the box,
    // because nothing runs in between.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [=] {
        // Until the box is up there is no active modal widget, or one of another type, and the
        // cast gives null; the poll then tries again in 10 ms.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, *poll);
            return;
        }
        shown->title = box->windowTitle();
        shown->text = box->text();
        shown->buttons = static_cast<int>(box->standardButtons());
        // The click ends the box and lets the blocked caller go on, so the fields above are read
        // first.
        box->button(button)->click();
    };
    QTimer::singleShot(0, *poll);
}

} // namespace

TEST(CrashQuestion, AsksYesOrNoUnderTheApplicationsName)
{
    DialogReporterUi ui;
    // The limit of 60000 is far longer than the poll needs, so the result comes from the clicked
    // button and not from the timeout.
    for (auto [button, expected] : {std::pair{QMessageBox::Yes, true}, {QMessageBox::No, false}}) {
        Shown shown;
        AnswerNextBox(button, &shown);
        EXPECT_EQ(ui.AskToSend(crash_texts::kQuestion, "Quorvex", 60000), expected);
        EXPECT_EQ(shown.title, "Quorvex");
        EXPECT_EQ(shown.text, QString::fromUtf8("程序发生意外,是否发送诊断文件给应用程序提供者?"));
        EXPECT_EQ(shown.buttons, QMessageBox::Yes | QMessageBox::No);
    }

    Shown shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    ui.ShowMessage("在'/x/Quorvex.dmp'创建 dump 文件失败,(错误号 13)", "Quorvex", 60000);
    EXPECT_EQ(shown.title, "Quorvex");
    EXPECT_EQ(shown.text, QString::fromUtf8("在'/x/Quorvex.dmp'创建 dump 文件失败,(错误号 13)"));
    EXPECT_EQ(shown.buttons, QMessageBox::Ok);
}

TEST(CrashQuestion, UnansweredIsNoAndMessagesCloseThemselves)
{
    DialogReporterUi ui;
    QElapsedTimer clock;
    clock.start();
    // Nobody is queued to answer, so the call has to end by its own limit of 300. The lower bound
    // of 250 shows that the box did wait and leaves room for a coarse timer; the upper bound
    // catches one that hangs.
    EXPECT_FALSE(ui.AskToSend(crash_texts::kQuestion, "Quorvex", 300));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 5000);
    clock.restart();
    ui.ShowMessage("保存文件到 '/x/Quorvex.dmp'失败,(错误号: 28)", "Quorvex", 300);
    EXPECT_LT(clock.elapsed(), 5000);

    // A choice made beforehand asks nothing; the messages still show.
    DialogReporterUi yes(true);
    // No answer is queued here either: a box that did open would stay for the whole limit and then
    // count as No, failing this line.
    EXPECT_TRUE(yes.AskToSend(crash_texts::kQuestion, "Quorvex", 60000));
    Shown shown;
    AnswerNextBox(QMessageBox::Ok, &shown);
    yes.ShowMessage("在'/x/Quorvex.dmp'创建 dump 文件失败,(错误号 13)", "Quorvex", 60000);
    EXPECT_EQ(shown.buttons, QMessageBox::Ok);
    EXPECT_FALSE(DialogReporterUi(false).AskToSend(crash_texts::kQuestion, "Quorvex", 60000));
}

TEST(CrashQuestion, ShowsItOnlyWithADisplay)
{
    // The first three fields are the environment before the call, the last two the result and the
    // platform variable afterwards. An empty display variable counts like an unset one, and a
    // platform already set to offscreen or minimal wins over a usable display.
    struct Case {
        const char* platform; // nullptr: unset
        const char* display;
        const char* wayland;
        bool shown;
        const char* platformAfter;
    } cases[] = {
        {"offscreen", ":0", nullptr, false, "offscreen"},
        {"minimal", ":0", nullptr, false, "minimal"},
        {nullptr, nullptr, nullptr, false, nullptr},
        {nullptr, "", "", false, nullptr},
        {nullptr, ":7", nullptr, true, "xcb;offscreen"},
        {nullptr, nullptr, "wayland-0", true, "wayland;xcb;offscreen"},
        {"xcb", ":7", nullptr, true, "xcb;offscreen"},
    };
    for (const Case& c : cases) {
        // A null entry takes the form without a value. All three objects live to the end of the
        // pass, so both the call and the getenv after it see them.
        std::unique_ptr<ScopedEnv> platform = c.platform ? std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", c.platform)
                                                         : std::make_unique<ScopedEnv>("QT_QPA_PLATFORM");
        std::unique_ptr<ScopedEnv> display = c.display ? std::make_unique<ScopedEnv>("DISPLAY", c.display)
                                                       : std::make_unique<ScopedEnv>("DISPLAY");
        std::unique_ptr<ScopedEnv> wayland = c.wayland ? std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", c.wayland)
                                                       : std::make_unique<ScopedEnv>("WAYLAND_DISPLAY");
        EXPECT_EQ(PrepareDisplay(), c.shown) << (c.display ? c.display : "-");
        const char* after = std::getenv("QT_QPA_PLATFORM");
        // EXPECT_STREQ takes two null pointers as equal and null as different from an empty
        // string, so the rows with a null result demand that the variable is still unset.
        EXPECT_STREQ(after, c.platformAfter) << (c.display ? c.display : "-");
    }
}
