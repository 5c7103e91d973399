/*
 * Drives the print, save, page set-up and preview commands of the tracking view inside a real main
 * frame, and checks the files they write. The fixture loads a small local page that holds a marker
 * word and gathers the results of the page output's finished signals in two lists. A test first
 * tells the modal driver how to answer the dialog it is about to cause, then sends a key or a
 * command, waits for the outcome and looks for the marker in the result. PDF files are read back
 * with the external programs pdftotext and pdfinfo.
 */
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinterInfo>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include "gui_wait.h"
#include "modal_driver.h"
#include "test_paths.h"
#include "ui/mainframe/main_frame.h"
#include "ui/web/page_output.h"
#include "ui/web/track_view.h"
#include "web_engine_support.h"

namespace {

constexpr int kLoadMs = 20000;
// One word without blanks, so line breaks that a PDF layout puts between words cannot split it and
// a plain find() is enough.
const char kMarker[] = "QuorvexPageMarker4711";

// Runs pdftotext with "-" as its output, which sends the text to standard output. If the program
// cannot start or does not end in 20 seconds the result is empty, so a caller's search for the
// marker fails.
std::string PdfText(const std::string& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QString::fromStdString(pdf), QStringLiteral("-")});
    if (!p.waitForFinished(20000))
        return {};
    return p.readAllStandardOutput().toStdString();
}

// pdfinfo's "Page size:" line, e.g. "595.276 x 841.89 pts (A4)".
std::string PdfPageSize(const std::string& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {QString::fromStdString(pdf)});
    if (!p.waitForFinished(20000))
        return {};
    const std::string out = p.readAllStandardOutput().toStdString();
    const size_t at = out.find("Page size:");
    // "Page size:" is 10 characters long, so the value starts at at + 10 and runs up to the line
    // end. The blanks after the colon stay in the result; the caller's sscanf format skips them.
    return at == std::string::npos ? std::string() : out.substr(at + 10, out.find('\n', at) - at - 10);
}

// A saved web archive is quoted-printable: lines end in "=" where they were folded.
std::string WithoutSoftBreaks(std::string text)
{
    for (const char* soft : {"=\r\n", "=\n"}) {
        // The search resumes at the same position because erasing moves the following text there.
        // "Quor=\r\nvex" becomes "Quorvex", so a marker folded across two lines is found again.
        for (size_t at = text.find(soft); at != std::string::npos; at = text.find(soft, at))
            text.erase(at, std::string(soft).size());
    }
    return text;
}

// The tracking view in the main frame, logged out (no validation page), showing a page of the
// test's own from a file.
class PageOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EngineInstalled())
            GTEST_SKIP() << "the web engine's helper process is not installed";
        WriteFile(dir.File("page.html"), std::string("<html><head><title>Track page</title></head><body>"
                                                     "<h1>")
                                             + kMarker + "</h1><p>second line</p></body></html>");
        MainFrameHooks hooks;
        frame = std::make_unique<CMainFrame>(std::move(hooks));
        TrackViewHooks viewHooks;
        viewHooks.logined = [] { return false; };
        view = new CDurEzadUredaView(std::move(viewHooks));
        frame->AddTrackingView(view, QStringLiteral("Quorvex"));
        frame->resize(900, 700);
        frame->show();
        ASSERT_TRUE(WaitFor([&] { return frame->isVisible(); }));
        bool loaded = false;
        QObject::connect(view, &CWebBrowser2::documentComplete, [&] { loaded = true; });
        view->Navigate(QUrl::fromLocalFile(QString::fromStdString(dir.File("page.html"))));
        ASSERT_TRUE(WaitFor([&] { return loaded; }, kLoadMs));
        // Connected only after the page has loaded. The lambdas write into the fixture, so the
        // view must be gone before the fixture's members are.
        QObject::connect(view->PageOutput(), &CPageOutput::printFinished, [this](bool ok) { printed.push_back(ok); });
        QObject::connect(view->PageOutput(), &CPageOutput::saveFinished,
                         [this](const QString& path, bool ok) { saved.emplace_back(path.toStdString(), ok); });
    }

    void TearDown() override
    {
        // Both driver counters must still be zero when a test ends, so the tests need not check
        // them one by one.
        EXPECT_EQ(driver.unexpected, 0);
        EXPECT_EQ(driver.stuck, 0);
        // Destroyed by hand because `printed` and `saved` are declared after `frame` and would
        // otherwise be destroyed first, while the view's signals could still write to them.
        frame.reset();
        RunEventsFor(20);
    }

    // A key typed into the page, as the window system would deliver it.
    void Type(int key, Qt::KeyboardModifiers mods)
    {
        // A web view takes its keyboard input through an inner widget, its focus proxy; the view
        // itself is the target only when there is none.
        QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
        // The window's shortcuts work in the active window only.
        frame->activateWindow();
        EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == frame.get(); }));
        target->setFocus();
        QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
    }

    // The print dialog's own choice "print to a file", to `path`.
    static void PrintToFile(QPrintDialog* dlg, const std::string& path)
    {
        // Both widgets are looked up by the object names inside Qt's own print dialog. If one is
        // missing, the assertion leaves this helper before accept() is scheduled, so the dialog is
        // not confirmed.
        auto* printers = dlg->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dlg->findChild<QLineEdit*>(QStringLiteral("filename"));
        ASSERT_NE(printers, nullptr);
        ASSERT_NE(file, nullptr);
        printers->setCurrentIndex(printers->count() - 1); // the last entry prints to a PDF file
        file->setText(QString::fromStdString(path));
        ModalDriver::Later([dlg] { dlg->accept(); });
    }

    TempDir dir;
    ModalDriver driver;
    std::unique_ptr<CMainFrame> frame;
    CDurEzadUredaView* view = nullptr; // owned by its frame
    // One entry for each printFinished signal, in order; false stands for a print that failed.
    std::vector<bool> printed;
    // Path and success flag of each saveFinished signal, in order.
    std::vector<std::pair<std::string, bool>> saved;
};

TEST_F(PageOutputTest, CtrlPPrintsThePageWithItsText)
{
    const std::string pdf = dir.File("printed.pdf");
    driver.Expect<QPrintDialog>([pdf](QPrintDialog* dlg) { PrintToFile(dlg, pdf); });
    Type(Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return !printed.empty(); }, kLoadMs));
    EXPECT_TRUE(printed[0]);
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find(kMarker), std::string::npos) << text;
    EXPECT_NE(text.find("second line"), std::string::npos) << text;
    EXPECT_FALSE(view->PageOutput()->Printing());

    // Cancelling the dialog prints nothing.
    driver.Expect<QPrintDialog>([](QPrintDialog* dlg) { ModalDriver::Later([dlg] { dlg->reject(); }); });
    frame->OnCommand(ID_FILE_PRINT);
    // A signal that must not come cannot be waited for, so events run for a while before the count
    // is checked to be still 1.
    RunEventsFor(200);
    EXPECT_EQ(printed.size(), 1u);
}

TEST_F(PageOutputTest, CtrlSSavesThePage)
{
    // Each round pairs a file name with the index of the name filter to select: 0 goes in through
    // Ctrl+S, 1 through the menu command, so both ways to save are covered.
    for (const auto& [name, filter] : {std::pair<const char*, int>{"complete.html", 0}, {"single.mht", 1}}) {
        const std::string path = dir.File(name);
        // A plain copy, since before C++20 a lambda cannot capture a structured binding.
        const int chosen = filter;
        driver.Expect<QFileDialog>([path, chosen](QFileDialog* fd) {
            EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
            fd->selectNameFilter(fd->nameFilters().at(chosen));
            ModalDriver::ChooseFile(fd, QString::fromStdString(path));
        });
        // `saved` keeps the entry of the first round, so the second must wait for growth, not just
        // for a non-empty list.
        const size_t before = saved.size();
        if (chosen == 0)
            Type(Qt::Key_S, Qt::ControlModifier);
        else
            frame->OnCommand(ID_FILE_SAVE);
        ASSERT_TRUE(WaitFor([&] { return saved.size() > before; }, kLoadMs)) << name;
        EXPECT_TRUE(saved.back().second);
        EXPECT_EQ(saved.back().first, path);
        EXPECT_NE(WithoutSoftBreaks(ReadFile(path)).find(kMarker), std::string::npos) << name;
    }
}

// A folder that cannot be written: the user is told why, and nothing is left behind. A path
// under a plain file fails for root as well.
TEST_F(PageOutputTest, SavingOrPrintingWhereNothingCanBeWrittenSaysWhy)
{
    WriteFile(dir.File("plain"), "x");
    const std::string html = dir.File("plain/page.html");
    driver.Expect<QFileDialog>([html](QFileDialog* fd) {
        // The dialog would not offer a folder that is not one: the name is typed.
        ModalDriver::Later([fd, html] {
            fd->selectFile(QString::fromStdString(html));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object system.
            QMetaObject::invokeMethod(fd, "accept");
        });
    });
    frame->OnCommand(ID_FILE_SAVE);
    ASSERT_TRUE(WaitFor([&] { return !driver.messages.empty(); }, kLoadMs));
    // The dialog keeps the folder typed and may name the file after the page: the reason follows.
    EXPECT_TRUE(driver.messages[0].startsWith(QString::fromUtf8("无法将网页保存到 ")
                                              + QString::fromStdString(dir.File("plain/"))))
        << driver.messages[0].toStdString();
    EXPECT_TRUE(driver.messages[0].contains(QString::fromUtf8(".html："))) << driver.messages[0].toStdString();
    RunEventsFor(300);
    EXPECT_TRUE(saved.empty());

    const std::string pdf = dir.File("plain/printed.pdf");
    driver.Expect<QPrintDialog>([pdf](QPrintDialog* dlg) { PrintToFile(dlg, pdf); });
    frame->OnCommand(ID_FILE_PRINT);
    // The message of the failed save is still in the list, so the print's own message is the
    // second one.
    ASSERT_TRUE(WaitFor([&] { return driver.messages.size() == 2; }, kLoadMs));
    EXPECT_TRUE(driver.messages[1].startsWith(QString::fromUtf8("无法打印该网页。"))) << driver.messages[1].toStdString();
    EXPECT_TRUE(driver.messages[1].contains(QString::fromStdString(pdf)));
    // A failed print does emit printFinished, with false, whereas the failed save above is
    // expected to emit no saveFinished at all.
    EXPECT_EQ(printed, std::vector<bool>{false});
    EXPECT_FALSE(view->PageOutput()->Printing());
}

// 打印设置: the standard page set-up dialog, whose choice the next print uses.
TEST_F(PageOutputTest, PageSetUpChoiceHoldsForTheNextPrint)
{
    // The command of menu 128 (enabled there); the tracking view takes it.
    driver.Expect<QPageSetupDialog>([](QPageSetupDialog* dlg) {
        auto* landscape = dlg->findChild<QRadioButton*>(QStringLiteral("landscape"));
        ASSERT_NE(landscape, nullptr);
        landscape->click();
        ModalDriver::Later([dlg] { dlg->accept(); });
    });
    frame->OnCommand(ID_FILE_PRINT_SETUP);
    EXPECT_EQ(driver.unexpected, 0);

    const std::string pdf = dir.File("landscape.pdf");
    driver.Expect<QPrintDialog>([pdf](QPrintDialog* dlg) { PrintToFile(dlg, pdf); });
    frame->OnCommand(ID_FILE_PRINT);
    ASSERT_TRUE(WaitFor([&] { return !printed.empty(); }, kLoadMs));
    ASSERT_TRUE(printed[0]);
    const std::string size = PdfPageSize(pdf);
    double w = 0, h = 0;
    // A value such as "841.89 x 595.276 pts (A4)" gives w = 841.89 and h = 595.276, and the rest
    // is ignored. An empty string, as when pdfinfo could not run, does not yield 2 and stops the
    // test here.
    ASSERT_EQ(std::sscanf(size.c_str(), " %lf x %lf", &w, &h), 2) << size;
    EXPECT_GT(w, h) << size;
    EXPECT_NE(PdfText(pdf).find(kMarker), std::string::npos);
}

TEST_F(PageOutputTest, PreviewRendersThePage)
{
    int pages = 0;
    driver.Expect<QPrintPreviewDialog>([&pages](QPrintPreviewDialog* dlg) {
        ModalDriver::Later([dlg, &pages] {
            auto* preview = dlg->findChild<QPrintPreviewWidget*>();
            ASSERT_NE(preview, nullptr);
            // The preview fills in its pages some time after it opens. On a timeout the dialog is
            // still dismissed, and the page count of 0 fails the check after the command.
            WaitFor([&] { return preview->pageCount() > 0; }, kLoadMs);
            pages = preview->pageCount();
            dlg->reject();
        });
    });
    frame->OnCommand(ID_FILE_PRINT_PREVIEW);
    // Read straight after the command, without a wait: this relies on OnCommand returning only
    // once the preview dialog has closed.
    EXPECT_GE(pages, 1);
    EXPECT_TRUE(printed.empty());
}

TEST_F(PageOutputTest, PrintDirectlyWithoutADefaultPrinterAsksWithTheDialog)
{
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer; the test would print on it";
    const std::string pdf = dir.File("direct.pdf");
    driver.Expect<QPrintDialog>([pdf](QPrintDialog* dlg) { PrintToFile(dlg, pdf); });
    frame->OnCommand(ID_FILE_PRINT_DIRECT);
    ASSERT_TRUE(WaitFor([&] { return !printed.empty(); }, kLoadMs));
    EXPECT_NE(PdfText(pdf).find(kMarker), std::string::npos);
}

TEST_F(PageOutputTest, OtherCtrlKeysStillDoNothing)
{
    // The page never sees the save and print keys either.
    bool ready = false;
    // The listener must be in place before the first key is sent, so the script's callback is
    // awaited; otherwise a key that reached the page early would go unrecorded.
    view->page()->runJavaScript(QStringLiteral("window.keys = []; document.addEventListener('keydown',"
                                               " function (e) { keys.push(e.key); }); true"),
                                [&](const QVariant&) { ready = true; });
    ASSERT_TRUE(WaitFor([&] { return ready; }, kLoadMs));
    driver.Expect<QPrintDialog>([](QPrintDialog* dlg) { ModalDriver::Later([dlg] { dlg->reject(); }); });
    Type(Qt::Key_P, Qt::ControlModifier);
    Type(Qt::Key_C, Qt::ControlModifier);
    Type(Qt::Key_N, Qt::ControlModifier);
    Type(Qt::Key_F5, Qt::NoModifier);
    // The only key here meant to reach the page. It is typed last, so once it shows up, the
    // earlier keys would have been recorded before it had they got through.
    Type(Qt::Key_Q, Qt::NoModifier);
    QString keys;
    // Keys and script results arrive asynchronously, so the list is asked for again until it is
    // exactly "q". Had Ctrl+P leaked through, the list would be "p,q" or similar, never match, and
    // be printed when the time runs out.
    ASSERT_TRUE(WaitFor([&] {
        bool done = false;
        view->page()->runJavaScript(QStringLiteral("keys.join(',')"), [&](const QVariant& v) {
            keys = v.toString();
            done = true;
        });
        WaitFor([&] { return done; }, 2000);
        return keys == QStringLiteral("q");
    }, kLoadMs)) << keys.toStdString();
    EXPECT_FALSE(driver.HandlersLeft()); // Ctrl+P opened the print dialog
    EXPECT_TRUE(printed.empty());
}

} // namespace
