/*
 * Checks the update prompt's look, answers and dragging, and the progress window that closes on
 * its own. Mouse and key events are built by hand and sent straight to a widget, so no real
 * pointer or keyboard focus is involved. The prompt is run modally, with the answer given from
 * inside its own event loop and read back as the result of exec.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>

#include "gui_wait.h"
#include "ui/login/picture_button.h"
#include "ui/update/auto_update_dlg.h"

namespace {

const QString kVersion = QString::fromUtf8("目前的版本：4.0.0.0        最新的版本：4.0.0.1");

// Runs the prompt modally and does `act` once it is on screen; the dialog's result.
int RunPrompt(const std::function<void(CAutoUpdateDlg&)>& act)
{
    CAutoUpdateDlg dlg(kVersion);
    // exec blocks, so the action is queued first and runs inside the modal loop. It must end the
    // dialog, or exec does not return.
    QTimer::singleShot(0, &dlg, [&] {
        WaitFor([&] { return dlg.isVisible(); });
        act(dlg);
    });
    return dlg.exec();
}

// The point is in the widget's own coordinates. The release lists no held buttons, because the
// left one is already up by then.
void Click(QWidget* w, QPoint at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void Key(QWidget* w, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

} // namespace

TEST(UpdatePrompt, ShowsTheVersionsAndEndsWithTheAnswer)
{
    {
        CAutoUpdateDlg dlg(kVersion);
        EXPECT_EQ(dlg.VersionLabel()->text(), kVersion);
        EXPECT_TRUE(dlg.VersionLabel()->styleSheet().contains("rgb(102,102,102)"));
        EXPECT_FALSE(dlg.AcceptButton()->Bitmap().isNull());
        EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
        // The decline label sits in the top right corner.
        EXPECT_GT(dlg.DeclineLabel()->geometry().left(), dlg.width() / 2);
        EXPECT_LT(dlg.DeclineLabel()->geometry().top(), dlg.height() / 4);
    }
    // Accepting gives 1 and declining 0, and each answer has a key that must match its mouse
    // control.
    struct Case {
        const char* what;
        std::function<void(CAutoUpdateDlg&)> act;
        int result;
    };
    const Case cases[] = {
        {"accept button", [](CAutoUpdateDlg& d) { Click(d.AcceptButton(), QPoint(5, 5)); }, 1},
        {"Enter", [](CAutoUpdateDlg& d) { Key(&d, Qt::Key_Return); }, 1},
        {"decline label", [](CAutoUpdateDlg& d) { Click(d.DeclineLabel(), QPoint(2, 2)); }, 0},
        {"Escape", [](CAutoUpdateDlg& d) { Key(&d, Qt::Key_Escape); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunPrompt(c.act), c.result) << c.what;
}

TEST(UpdatePrompt, DragsByItsSurface)
{
    CAutoUpdateDlg dlg(kVersion);
    dlg.show();
    ASSERT_TRUE(WaitFor([&] { return dlg.isVisible(); }));
    const QPoint before = dlg.pos();
    const QPoint at(200, 40);
    QMouseEvent press(QEvent::MouseButtonPress, at, dlg.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
    const QPoint to = at + QPoint(30, 20);
    // The global position is the press point plus (30, 20), worked out while the window is still
    // in its old place; the window must shift by exactly that much.
    QMouseEvent move(QEvent::MouseMove, to, dlg.mapToGlobal(at) + QPoint(30, 20), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dlg, &move);
    EXPECT_EQ(dlg.pos(), before + QPoint(30, 20));
}

TEST(UpdateProgress, ClosesByItselfOnTheThirtyFirstTick)
{
    CAutoUpdateProcDlg dlg(10);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Quorvex智能升级"));
    EXPECT_EQ(dlg.Bar()->minimum(), 0);
    EXPECT_EQ(dlg.Bar()->maximum(), 30);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(dlg.exec(), 0);
    EXPECT_EQ(dlg.Ticks(), 31);
    EXPECT_EQ(dlg.Bar()->value(), 30);
    // With 10 ms ticks, 31 of them take about 310 ms; the bound of 300 leaves a little room for
    // early ticks. The bar is already full at 30, so the last tick only closes the window.
    EXPECT_GE(t.elapsed(), 300);
}
