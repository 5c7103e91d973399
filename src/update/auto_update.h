#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base_thread.h"
#include "platform/program_folder.h"
#include "update/update_list.h"

class QObject;

// The installer script the update writes into the download folder, and the file there that
// takes the script's output; no file of the list may take either name.
inline constexpr const char* kInstallerScriptName = "Update.sh";
inline constexpr const char* kInstallerLogName = "Update.log";
// Left by an installer that failed and put the old files back: the version, the list's serial
// and the reason; read and removed by the next start.
inline constexpr const char* kInstallFailedName = "Update.failed";

// Per-user store values: the highest list serial accepted, and the version (with the serial
// of its list) whose install failed, not offered again until a list with a higher serial.
inline constexpr const char* kStoreUpdateSerial = "UpdateSerial";
inline constexpr const char* kStoreFailedVersion = "UpdateFailedVersion";
inline constexpr const char* kStoreFailedSerial = "UpdateFailedSerial";

// A downloaded file whose digests matched the list.
struct VerifiedUpdateFile {
    UpdateFileItem item;
    std::string path; // in the download folder
};

// What one run of the update thread came to; handed to the finished handler.
struct UpdateRunReport {
    enum class Result {
        NoUpdate,       // the check failed or found nothing newer (the log says which)
        Deferred,       // a newer version, put off by the busy period
        Downloaded,     // a newer version, every file downloaded and verified
        DownloadFailed, // a newer version whose download failed or was stopped
        SystemInstall,  // a system-wide install, which never updates itself: nothing checked
    };
    Result result = Result::NoUpdate;
    std::string curVersion;
    std::string newVersion;
    size_t files = 0;
    std::string installer; // the installer script's path; empty when none was written
    std::string reason;    // SystemInstall: why the install counts as one
};

// The auto-update thread: once per run it downloads the update list and its detached Ed25519
// signature, compares the published version with the version block of the file the list
// names, applies the busy-period rule and, when an update is due, downloads and verifies
// every listed file (three attempts each, the first two resuming), hands the verified files
// to the installer writer and tells the main window with WMU_NEW_VERSION.
//
// Keep it in a std::shared_ptr: a run that a timed-out stop leaves behind holds its object
// alive until it ends. Everything but the setters and Stop runs on the update thread; the
// texts that the main window reads (GetVersionText, m_strBatchFile) are written before the
// WMU_NEW_VERSION post and not changed by this thread afterwards.
class CAutoUpdate : public CBaseThread, public std::enable_shared_from_this<CAutoUpdate> {
public:
    // Writes the installer for the verified files (in list order) and returns its path; empty
    // when it could not be written, which fails the update. Called once per run on the update
    // thread, only when every file of the list is verified and no stop was requested.
    // The installation step sets it; without one, a verified update is announced with no
    // installer prepared.
    using InstallerWriter =
        std::function<std::string(const CAutoUpdate& update, const std::vector<VerifiedUpdateFile>& files)>;

    // mainWnd receives WMU_NEW_VERSION (may be null: no one is told). Fills the program's
    // path, folder and download folder from the running program's folder choice, and creates
    // the download folder.
    explicit CAutoUpdate(QObject* mainWnd);
    // The same for a given folder choice (tests). A system-wide install checks nothing.
    CAutoUpdate(QObject* mainWnd, const ProgramFolderChoice& folder);
    // Stops the thread (3000 ms) and, for an accepted update whose run has ended, starts the
    // installer detached ("运行更新批处理程序。"); any other pending installer and the list
    // are removed, so nothing is installed without an accept.
    ~CAutoUpdate() override;

    // Before Start.
    void SetListUrl(const std::string& url) { m_strListUrl = url; }
    void SetInstallerWriter(InstallerWriter writer) { m_installerWriter = std::move(writer); }
    // Called on the update thread at the end of each run, unless DetachMainWindow came first.
    void SetFinishedHandler(std::function<void(const UpdateRunReport&)> handler) { m_finished = std::move(handler); }
    // The list's signing key (base64 of 32 raw bytes); the build's key by default.
    void SetPublicKey(const std::string& base64) { m_publicKey = base64; }
    // Where a draw for the busy-period rule comes from; a time-seeded generator by default.
    void SetRandomSource(std::function<uint32_t()> draw) { m_draw = std::move(draw); }
    // Per-transfer limits (tests use short ones).
    void SetTransferLimits(int32_t connectTimeoutMs, int32_t lowSpeedSeconds);
    // Each transfer's overall deadline: baseMs plus its size at bytesPerSecond.
    void SetDeadline(int32_t baseMs, int32_t bytesPerSecond);
    // Room kept free under the download folder beyond the files still to fetch.
    void SetFreeSpaceMargin(int64_t bytes) { m_freeSpaceMargin = bytes; }

    // The main window is going away: nothing is posted to it, and the finished handler is not
    // called, once this returns. GUI thread.
    void DetachMainWindow();

    uint32_t Run() override;
    bool CheckForUpdate();
    bool DownloadUpdate();
    void NotifyUpdate();
    // The user declined: the list, its signature and the installer go; the downloaded files
    // stay for a later run.
    void CancelUpdate();
    // The user accepted: the installer runs when this object goes (at program exit). Only an
    // accepted update is installed; GUI thread.
    void AcceptUpdate();
    bool UpdateAccepted() const { return m_bAccepted.load(); }
    std::string GetVersionText() const;

    bool UpdateReady() const { return m_bUpdateReady.load() != 0; }
    void SetUpdateReady() { m_bUpdateReady = 1; }
    const std::string& BatchFile() const { return m_strBatchFile; }
    const std::vector<UpdateFileItem>& Items() const { return m_Items; }
    const std::string& ModulePath() const { return m_strModulePath; }
    const std::string& ModuleDir() const { return m_strModuleDir; }
    const std::string& DownloadDir() const { return m_strDownloadDir; }
    const std::string& ListUrl() const { return m_strListUrl; }
    const std::string& NewVersion() const { return m_strNewVersion; }
    uint64_t ListSerial() const { return m_nSerial; }
    std::string ListFile() const;

private:
    bool StopRequested();
    void FinishAtExit();
    bool FetchSignedList(const std::string& listFile, std::string& text);
    bool AcceptSignedFields(const UpdateList& list, const std::string& listFile);
    bool EnoughFreeSpace();
    void DiscardPending();

    std::mutex m_mainLock; // guards m_pMainWnd and m_bDetached against DetachMainWindow
    QObject* m_pMainWnd;
    bool m_bDetached = false;
    std::string m_strListUrl;
    std::atomic<int> m_bUpdateReady{0};
    std::atomic<bool> m_bAccepted{false};
    std::string m_strModulePath;
    std::string m_strModuleDir;   // with its trailing "/"
    std::string m_strDownloadDir; // m_strModuleDir + "Download/"
    bool m_bSystemInstall = false;
    std::string m_strSystemInstallReason;
    std::string m_strNewVersion;
    std::string m_strCurVersion;
    std::string m_strBatchFile;
    std::vector<UpdateFileItem> m_Items;

    std::string m_publicKey;
    InstallerWriter m_installerWriter;
    std::function<void(const UpdateRunReport&)> m_finished;
    std::function<uint32_t()> m_draw;
    int32_t m_connectTimeoutMs = 15000;
    int32_t m_lowSpeedSeconds = 30;
    int32_t m_deadlineBaseMs = 60000;
    int32_t m_deadlineBytesPerSecond = 64 * 1024;
    int64_t m_freeSpaceMargin = 16 << 20;
    uint64_t m_nSerial = 0;
    UpdateRunReport m_report;
};
