#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

class QPrinter;
class QWebEngineDownloadRequest;
class QWebEngineView;

// Saving and printing the page of a web view: save-as through the engine's own page save,
// printing through Qt's print support (the engine renders the page for the printer). One
// print runs at a time.
class CPageOutput : public QObject {
    Q_OBJECT
public:
    explicit CPageOutput(QWebEngineView* view);
    ~CPageOutput() override;

    // A file dialog, then the page is saved there (the format follows the chosen filter).
    void SaveAs();
    // The print dialog, then the page goes to the chosen printer.
    void Print();
    // The default printer without a dialog; without a default printer, the print dialog.
    void PrintDirect();
    // The preview dialog; printing from it prints the page.
    void PrintPreview();
    // The page set-up dialog; its choice holds for every later print and preview.
    void PageSetup();

    bool Printing() const { return m_pPrinter != nullptr; }

signals:
    // A save that the engine accepted has ended.
    void saveFinished(const QString& path, bool ok);
    // A print started by Print or PrintDirect has ended.
    void printFinished(bool ok);

private:
    void StartPrint(std::unique_ptr<QPrinter> printer);
    // Renders the page into `printer` and returns when it is done (the preview needs it so).
    bool PrintAndWait(QPrinter* printer);
    void WatchSave(QWebEngineDownloadRequest* request);
    QString DocumentName() const;
    // Tells the user in a message box why a save or print failed.
    void ReportFailure(const QString& text);

    QPointer<QWebEngineView> m_pView;
    std::unique_ptr<QPrinter> m_pPrinter;
    bool m_bPreviewPrinting = false;
    QMetaObject::Connection m_saveRequested;
};
