#include "ui/web/page_output.h"

#include <optional>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "platform/diag_log.h"
#include "ui/mainframe/message_box.h"

namespace {

constexpr int kPreviewDpi = 300;

struct SaveFilter {
    const char* text;
    QWebEngineDownloadRequest::SavePageFormat format;
};

// The first is the default: the page with its pictures and styles beside it.
const SaveFilter kSaveFilters[] = {
    {"网页，全部 (*.html *.htm)", QWebEngineDownloadRequest::CompleteHtmlSaveFormat},
    {"网页，单一文件 (*.mht *.mhtml)", QWebEngineDownloadRequest::MimeHtmlSaveFormat},
    {"网页，仅 HTML (*.html *.htm)", QWebEngineDownloadRequest::SingleHtmlSaveFormat},
};

// A page title as a file name: no folder separators, no leading dot.
QString FileNameFromTitle(QString title)
{
    title.replace(QLatin1Char('/'), QLatin1Char('_'));
    while (title.startsWith(QLatin1Char('.')))
        title.remove(0, 1);
    return title.trimmed();
}

// Why `path` cannot be written, tried the way the engine will write it; empty when it can.
// A file that was not there before is removed again.
QString WhyNotWritable(const QString& path)
{
    const bool existed = QFileInfo::exists(path);
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
        return probe.errorString();
    probe.close();
    if (!existed)
        probe.remove();
    return {};
}

// The page set-up chosen last, for every later print and preview of any page (GUI thread).
std::optional<QPageLayout>& ChosenPageLayout()
{
    static std::optional<QPageLayout> layout;
    return layout;
}

void ApplyChosenPageLayout(QPrinter& printer)
{
    if (const auto& layout = ChosenPageLayout())
        printer.setPageLayout(*layout);
}

} // namespace

CPageOutput::CPageOutput(QWebEngineView* view) : QObject(view), m_pView(view)
{
    auto finished = [this](bool ok) {
        if (m_bPreviewPrinting || !m_pPrinter)
            return; // the preview waits for its own
        const QString file = m_pPrinter->outputFileName();
        m_pPrinter.reset();
        if (!ok) {
            DiagLog("the page could not be printed");
            ReportFailure(QString::fromUtf8("无法打印该网页。")
                          + (file.isEmpty() ? QString() : QString::fromUtf8("\n无法写入 %1。").arg(file)));
        }
        emit printFinished(ok);
    };
    connect(view, &QWebEngineView::printFinished, this, finished);
    connect(view, &QWebEngineView::pdfPrintingFinished, this, [finished](const QString&, bool ok) { finished(ok); });
}

CPageOutput::~CPageOutput() = default;

QString CPageOutput::DocumentName() const
{
    const QString title = m_pView != nullptr ? m_pView->title() : QString();
    return title.isEmpty() ? QStringLiteral("Quorvex") : title;
}

// ---- save ---------------------------------------------------------------------------------

void CPageOutput::SaveAs()
{
    if (m_pView == nullptr)
        return;
    QStringList filters;
    for (const SaveFilter& f : kSaveFilters)
        filters << QString::fromUtf8(f.text);
    QFileDialog dialog(m_pView, QString::fromUtf8("另存为"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QStringLiteral("html"));
    const QString name = FileNameFromTitle(m_pView->title());
    if (!name.isEmpty())
        dialog.selectFile(name + QStringLiteral(".html"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    // The engine would drop a save it cannot write without a word.
    if (const QString why = WhyNotWritable(path); !why.isEmpty()) {
        DiagLogf("saving the page failed: %s", why.toUtf8().constData());
        ReportFailure(QString::fromUtf8("无法将网页保存到 %1：%2").arg(path, why));
        return;
    }
    auto format = kSaveFilters[0].format;
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    if (chosen >= 0)
        format = kSaveFilters[chosen].format;

    // The engine hands the save to the profile as a download that it has accepted already.
    // Only the latest save is watched: one that never started leaves nothing behind.
    disconnect(m_saveRequested);
    m_saveRequested = connect(m_pView->page()->profile(), &QWebEngineProfile::downloadRequested, this,
                              [this](QWebEngineDownloadRequest* request) {
                                  if (!request->isSavePageDownload() || m_pView == nullptr
                                      || request->page() != m_pView->page())
                                      return;
                                  disconnect(m_saveRequested);
                                  WatchSave(request);
                              });
    m_pView->page()->save(path, format);
}

void CPageOutput::WatchSave(QWebEngineDownloadRequest* request)
{
    const QString path = QDir(request->downloadDirectory()).filePath(request->downloadFileName());
    auto report = [this, request, path] {
        const bool ok = request->state() == QWebEngineDownloadRequest::DownloadCompleted;
        if (!ok) {
            DiagLogf("saving the page failed: %s", request->interruptReasonString().toUtf8().constData());
            ReportFailure(QString::fromUtf8("无法将网页保存到 %1：%2").arg(path, request->interruptReasonString()));
        }
        emit saveFinished(path, ok);
    };
    if (request->isFinished()) {
        report();
        return;
    }
    connect(request, &QWebEngineDownloadRequest::isFinishedChanged, this, [request, report] {
        if (request->isFinished())
            report();
    });
}

// ---- print --------------------------------------------------------------------------------

void CPageOutput::Print()
{
    if (m_pView == nullptr || Printing())
        return;
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(DocumentName());
    ApplyChosenPageLayout(*printer);
    QPrintDialog dialog(printer.get(), m_pView);
    if (dialog.exec() != QDialog::Accepted)
        return;
    StartPrint(std::move(printer));
}

void CPageOutput::PrintDirect()
{
    if (m_pView == nullptr || Printing())
        return;
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (defaultPrinter.isNull()) {
        // Nowhere to print without asking: the dialog shows what there is.
        DiagLog("no default printer; asking with the print dialog");
        Print();
        return;
    }
    auto printer = std::make_unique<QPrinter>(defaultPrinter, QPrinter::HighResolution);
    printer->setDocName(DocumentName());
    ApplyChosenPageLayout(*printer);
    StartPrint(std::move(printer));
}

void CPageOutput::ReportFailure(const QString& text)
{
    // Shown after the signal's caller has returned: a modal box must not run inside the
    // engine's callback.
    QMetaObject::invokeMethod(this, [this, text] { ShowMessageBox(m_pView, text); }, Qt::QueuedConnection);
}

void CPageOutput::StartPrint(std::unique_ptr<QPrinter> printer)
{
    // The engine would drop a PDF it cannot write without a word.
    if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
        if (const QString why = WhyNotWritable(printer->outputFileName()); !why.isEmpty()) {
            DiagLogf("the page could not be printed: %s", why.toUtf8().constData());
            ReportFailure(QString::fromUtf8("无法打印该网页。\n无法写入 %1：%2").arg(printer->outputFileName(), why));
            emit printFinished(false);
            return;
        }
    }
    // The printer must live until the engine says the print is done.
    m_pPrinter = std::move(printer);
    if (m_pPrinter->outputFormat() == QPrinter::PdfFormat && !m_pPrinter->outputFileName().isEmpty()) {
        // Printed to a file: the engine writes the PDF itself, its text kept as text (a
        // printer gets pictures of the pages).
        m_pView->printToPdf(m_pPrinter->outputFileName(), m_pPrinter->pageLayout(), m_pPrinter->pageRanges());
        return;
    }
    m_pView->print(m_pPrinter.get());
}

bool CPageOutput::PrintAndWait(QPrinter* printer)
{
    if (m_pView == nullptr)
        return false;
    QEventLoop loop;
    bool result = false;
    connect(m_pView, &QWebEngineView::printFinished, &loop, [&](bool ok) {
        result = ok;
        loop.quit();
    });
    m_bPreviewPrinting = true;
    m_pView->print(printer);
    loop.exec();
    m_bPreviewPrinting = false;
    return result;
}

void CPageOutput::PageSetup()
{
    QPrinter printer(QPrinter::HighResolution);
    ApplyChosenPageLayout(printer);
    QPageSetupDialog dialog(&printer, m_pView);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ChosenPageLayout() = printer.pageLayout();
    DiagLogf("page set-up: %s, %s", printer.pageLayout().pageSize().name().toUtf8().constData(),
             printer.pageLayout().orientation() == QPageLayout::Landscape ? "landscape" : "portrait");
}

void CPageOutput::PrintPreview()
{
    if (m_pView == nullptr || Printing())
        return;
    // The engine hands each page over as a picture at the printer's resolution: this one is
    // fine enough for paper and keeps the preview's pictures small.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setResolution(kPreviewDpi);
    printer.setDocName(DocumentName());
    ApplyChosenPageLayout(printer);
    QPrintPreviewDialog dialog(&printer, m_pView);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) {
        if (!PrintAndWait(p))
            DiagLog("the page could not be rendered for the printer");
    });
    dialog.exec();
}
