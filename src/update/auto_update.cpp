/*
 * Fetches a signed list of files, decides whether the version it publishes is due, downloads and
 * verifies the files, and leaves an installer script to be started when the object is destroyed.
 * Run sets the order: CheckForUpdate fills m_Items, m_strNewVersion and m_nSerial, DownloadUpdate
 * works from them and sets m_strBatchFile, and NotifyUpdate posts to the main window. FinishAtExit
 * then starts the script if AcceptUpdate was called and the run has ended, or else deletes it. The
 * flags for ready and accepted are atomic because two threads use them, while m_mainLock orders
 * the post and the finished handler against DetachMainWindow.
 */
#include "update/auto_update.h"

#include <chrono>
#include <random>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>

#include "build_config.h"
#include "core/messages.h"
#include "platform/diag_log.h"
#include "platform/digest.h"
#include "platform/downloader.h"
#include "platform/file_io.h"
#include "platform/program_folder.h"
#include "platform/signature.h"
#include "platform/terminal_text.h"
#include "platform/user_store.h"
#include "update/installer_script.h"
#include "update/list_metadata.h"
#include "update/version_check.h"

CAutoUpdate::CAutoUpdate(QObject* mainWnd) : CAutoUpdate(mainWnd, ChooseProgramFolder()) {}

CAutoUpdate::CAutoUpdate(QObject* mainWnd, const ProgramFolderChoice& folder)
    : m_pMainWnd(mainWnd), m_publicKey(QUORVEX_UPDATE_PUBLIC_KEY)
{
    m_strModulePath = ExecutablePath();
    // Paths are made by plain concatenation throughout the class, so both folder members must end
    // in a slash.
    m_strModuleDir = folder.folder + "/";
    m_bSystemInstall = folder.systemInstall;
    m_strSystemInstallReason = folder.systemInstallReason;
    m_strDownloadDir = m_strModuleDir + "Download/";
    MakeFolders(m_strDownloadDir);
    // Each call seeds a new generator from the clock; CheckForUpdate draws at most once per run.
    m_draw = [] {
        std::mt19937 generator(static_cast<uint32_t>(
            std::chrono::system_clock::now().time_since_epoch().count()));
        return static_cast<uint32_t>(generator());
    };
}

CAutoUpdate::~CAutoUpdate()
{
    // The work uses this object's members: it must end before they go.
    Stop(3000);
    FinishAtExit();
}

void CAutoUpdate::FinishAtExit()
{
    // Either no script was written or CancelUpdate has already removed it, so there is nothing to
    // start.
    if (m_strBatchFile.empty())
        return;
    // A run still going (a stop that timed out) was never announced, so never accepted.
    if (m_bAccepted.load() && !IsRunning()) {
        DiagLog("运行更新批处理程序。\n");
        // A script from WriteInstallerScript waits for this process to end, so it can be started
        // while the program is still shutting down.
        if (StartInstallerScript(m_strBatchFile, m_strDownloadDir))
            return;
        // The files stay in the download folder; the next run finds them complete.
        DiagLogf("更新批处理程序“%s”无法启动！\n", TerminalSafe(m_strBatchFile).c_str());
        return;
    }
    DiscardPending();
}

void CAutoUpdate::AcceptUpdate()
{
    m_bUpdateReady = 1;
    m_bAccepted = true;
}

void CAutoUpdate::SetTransferLimits(int32_t connectTimeoutMs, int32_t lowSpeedSeconds)
{
    m_connectTimeoutMs = connectTimeoutMs;
    m_lowSpeedSeconds = lowSpeedSeconds;
}

void CAutoUpdate::SetDeadline(int32_t baseMs, int32_t bytesPerSecond)
{
    m_deadlineBaseMs = baseMs;
    m_deadlineBytesPerSecond = bytesPerSecond;
}

void CAutoUpdate::DetachMainWindow()
{
    // The finished handler and the post both run with this lock held, so taking it waits out a
    // call already in progress. The handler must therefore not call this method itself: std::mutex
    // is not recursive.
    std::lock_guard lock(m_mainLock);
    m_pMainWnd = nullptr;
    m_bDetached = true;
}

bool CAutoUpdate::StopRequested()
{
    return WaitStop(0);
}

std::string CAutoUpdate::ListFile() const
{
    return m_strDownloadDir + LastPathPart(m_strListUrl);
}

uint32_t CAutoUpdate::Run()
{
    // A run left behind by a timed-out stop keeps its object until it ends.
    const std::shared_ptr<CAutoUpdate> keepAlive = weak_from_this().lock();
    // The result starts as NoUpdate, so a check that returns false without setting another one is
    // reported that way.
    m_report = UpdateRunReport{};
    if (m_bSystemInstall) {
        // Its files belong to the package manager: an update could never be installed, so
        // nothing is checked or downloaded.
        DiagLogf("本程序为系统安装，不能自动更新：%s\n", TerminalSafe(m_strSystemInstallReason).c_str());
        m_report.result = UpdateRunReport::Result::SystemInstall;
        m_report.reason = m_strSystemInstallReason;
    } else if (CheckForUpdate()) {
        DiagLog("网上有新版本可以下载。\n");
        if (DownloadUpdate()) {
            DiagLog("新版本已下载成功。\n");
            m_report.result = UpdateRunReport::Result::Downloaded;
            m_report.installer = m_strBatchFile;
            NotifyUpdate();
        } else {
            DiagLog("新版本下载失败！\n");
            m_report.result = UpdateRunReport::Result::DownloadFailed;
        }
    }
    DiagLog("自动更新已完成。\n");
    std::lock_guard lock(m_mainLock);
    if (m_finished && !m_bDetached)
        m_finished(m_report);
    return 0;
}

// Fetches the list and then its signature, reads both back from disk and verifies the very bytes
// it hands out. `text` is set only on success, and the caller parses that string instead of
// reading the file a second time.
bool CAutoUpdate::FetchSignedList(const std::string& listFile, std::string& text)
{
    DownloadRequest rq;
    rq.url = m_strListUrl;
    rq.target = listFile;
    // A part left from an earlier run could belong to another edition of the list, so it is
    // fetched whole. The same request object serves for the signature below, which inherits this
    // setting, the stop check and the stall limits.
    rq.resume = false;
    rq.stopRequested = [this] { return StopRequested(); };
    rq.maxBytes = kMaxUpdateListBytes;
    rq.connectTimeoutMs = m_connectTimeoutMs;
    rq.lowSpeedSeconds = m_lowSpeedSeconds;
    // The real size is not known beforehand, so the deadline is the one for the largest list
    // accepted.
    rq.totalTimeoutMs = TransferDeadlineMs(kMaxUpdateListBytes, m_deadlineBaseMs, m_deadlineBytesPerSecond);
    DownloadResult got = Download(rq);
    // Any outcome other than Done or Kept, a stop included, fails the fetch and removes what
    // arrived.
    if (got.outcome != DownloadOutcome::Done && got.outcome != DownloadOutcome::Kept) {
        DiagLogf("下载文件“%s”失败！下载地址：%s\n", listFile.c_str(), RedactUrl(m_strListUrl).c_str());
        ::unlink(listFile.c_str());
        return false;
    }

    // The detached signature beside it: the list's address + ".sig".
    rq.url = m_strListUrl + ".sig";
    rq.target = listFile + ".sig";
    rq.maxBytes = kMaxSignatureBytes;
    rq.totalTimeoutMs = TransferDeadlineMs(kMaxSignatureBytes, m_deadlineBaseMs, m_deadlineBytesPerSecond);
    got = Download(rq);
    if (got.outcome != DownloadOutcome::Done && got.outcome != DownloadOutcome::Kept) {
        ::unlink(rq.target.c_str());
        DiagLogf("更新列表“%s”没有签名，不予更新！\n", listFile.c_str());
        return false;
    }

    const auto list = ReadFileLimited(listFile, kMaxUpdateListBytes);
    if (!list) {
        DiagLogf("打开文件“%s”失败！\n", listFile.c_str());
        return false;
    }
    const auto signature = ReadFileLimited(rq.target, kMaxSignatureBytes);
    if (!signature || !VerifyEd25519(m_publicKey, *list, *signature)) {
        DiagLogf("更新列表“%s”的签名无效，不予更新！\n", listFile.c_str());
        return false;
    }
    text = *list;
    return true;
}

// Returns true only for a version that is newer than the local one, not held back after a failed
// install and not deferred. The results of a previous run are cleared first, and the list's
// content is used only after its signature and then its signed fields have passed.
bool CAutoUpdate::CheckForUpdate()
{
    m_Items.clear();
    m_strNewVersion.clear();
    m_strCurVersion.clear();
    if (m_strListUrl.empty()) {
        DiagLog("UpdateList 为空！\n");
        return false;
    }
    // The list's own name is server text too: it becomes a path in the download folder.
    const std::string listName = LastPathPart(m_strListUrl);
    // A list named Update.sh would share its path with the script written later, so the
    // installer's own names are refused here too.
    if (!IsPlainFileName(listName, {kInstallerScriptName, kInstallerLogName})) {
        DiagLogf("更新列表文件名“%s”不合法！\n", TerminalSafe(listName).c_str());
        return false;
    }
    const std::string listFile = m_strDownloadDir + listName;
    std::string text;
    if (!FetchSignedList(listFile, text))
        return false;

    UpdateList list;
    switch (ParseUpdateList(text, list)) {
    case UpdateListParse::NotXml:
        DiagLogf("打开文件“%s”失败！\n", listFile.c_str());
        return false;
    case UpdateListParse::NoRoot:
        DiagLog("更新列表文件缺少 UpdateItems 节点！\n");
        return false;
    case UpdateListParse::Ok:
        break;
    }
    if (!AcceptSignedFields(list, listFile))
        return false;
    m_strNewVersion = list.version;
    m_Items = list.items;
    m_report.newVersion = m_strNewVersion;
    m_report.files = m_Items.size();

    // File names on this system are UTF-8, as the list gives Check.
    const std::string checkPath = m_strModuleDir + list.check;
    FixedVersionInfo fixed{};
    // The path test comes first, so a Check entry that fails it is never opened. Without a
    // readable local version there is nothing to compare, and the run ends with no update.
    if (!IsInsideProgramFolderPath(list.check) || !ReadFixedVersion(checkPath, fixed)) {
        DiagLogf("获取“%s”的版本信息失败！\n", TerminalSafe(checkPath).c_str());
        return false;
    }
    const VersionWords local{fixed.productVersionMS, fixed.productVersionLS};
    m_strCurVersion = VersionText(local);
    m_report.curVersion = m_strCurVersion;
    bool newer = IsNewerVersion(ParseVersionWords(list.version), local);
    if (newer) {
        // A version whose install failed here is not offered again until the publisher says
        // something new (a higher serial).
        const UserStore store;
        const auto failed = store.GetString(kStoreFailedVersion);
        const auto failedSerial = ParseSerial(store.GetString(kStoreFailedSerial).value_or(""));
        // If version 2.1 failed with serial 7, a list with serial 7 or lower that still offers 2.1
        // is held back, while serial 8 offers it again. Another version is not affected.
        if (failed && *failed == list.version && m_nSerial <= failedSerial.value_or(0)) {
            DiagLogf("版本 %s 上次安装失败，不再提供，直到更新列表的 Serial 高于 %llu。\n",
                     TerminalSafe(list.version).c_str(), static_cast<unsigned long long>(failedSerial.value_or(0)));
            return false;
        }
    }

    const BusyRule rule{list.date, list.level, list.rate, list.busyStart, list.busyEnd};
    // The rule is evaluated for an older or equal version as well, but the delay is logged and
    // reported only when there was something to put off.
    if (IsBusyDeferred(rule, QDateTime::currentDateTime(), m_draw())) {
        if (newer) {
            DiagLog("网上有新版本可以下载。网络繁忙时段暂缓升级！\n");
            m_report.result = UpdateRunReport::Result::Deferred;
        }
        return false;
    }
    return newer;
}

// Every test comes before the first change of state: Expires and Serial must parse, each item must
// carry a size and a SHA-256, the list must not have expired and its serial must not be lower than
// the stored one. A single bad item refuses the whole list. Only then are the store and m_nSerial
// updated.
bool CAutoUpdate::AcceptSignedFields(const UpdateList& list, const std::string& listFile)
{
    const auto expires = ParseExpiresUtc(list.expires);
    const auto serial = ParseSerial(list.serial);
    for (const auto& [field, ok] : {std::pair{"Expires", expires.has_value()}, std::pair{"Serial", serial.has_value()}}) {
        if (!ok) {
            DiagLogf("更新列表“%s”缺少有效的 %s，不予更新！\n", listFile.c_str(), field);
            return false;
        }
    }
    for (const UpdateFileItem& item : list.items) {
        // Later steps rely on this test: m_Items is filled only from an accepted list, so the
        // value_or(0) on item sizes in EnoughFreeSpace and DownloadUpdate does not hide an
        // unreadable size.
        const char* missing = !ParseSignedSize(item.Size) ? "Size" : !IsSha256Hex(item.SHA256) ? "SHA256" : nullptr;
        if (missing != nullptr) {
            DiagLogf("更新文件“%s”缺少有效的 %s，不予更新！\n", TerminalSafe(item.Name).c_str(), missing);
            return false;
        }
    }
    // Freeze: a list past its expiry says nothing about what is current.
    if (QDateTime::currentSecsSinceEpoch() > *expires) {
        DiagLogf("更新列表“%s”已于 %s 过期，不予更新！\n", listFile.c_str(), list.expires.c_str());
        return false;
    }
    // Rollback: never a list older than one already accepted.
    UserStore store;
    // A stored serial that is absent or does not parse counts as 0, so a first run accepts
    // whatever valid serial the list has.
    const uint64_t seen = ParseSerial(store.GetString(kStoreUpdateSerial).value_or("")).value_or(0);
    // With 12 stored, 11 is refused, 12 is accepted without a write, as when the same list is
    // fetched again, and 13 is accepted and stored. The store is raised even if no update follows,
    // and a failed save is logged without ending the check.
    if (*serial < seen) {
        DiagLogf("更新列表“%s”的 Serial %llu 低于已接受的 %llu，不予更新！\n", listFile.c_str(),
                 static_cast<unsigned long long>(*serial), static_cast<unsigned long long>(seen));
        return false;
    }
    if (*serial > seen && !store.SetString(kStoreUpdateSerial, std::to_string(*serial)))
        DiagLog("更新列表的 Serial 无法保存！\n");
    m_nSerial = *serial;
    return true;
}

bool CAutoUpdate::EnoughFreeSpace()
{
    // What is still to come: each file's signed size less a usable part already here.
    int64_t need = 0;
    for (const UpdateFileItem& item : m_Items) {
        const int64_t size = ParseSignedSize(item.Size).value_or(0);
        struct stat st {};
        int64_t have = 0;
        // A 10,000,000-byte file with 4,000,000 bytes already here adds 6,000,000 to the need. A
        // file longer than its signed size counts as nothing, so its full size is required.
        if (IsPlainFileName(item.Name) && ::stat((m_strDownloadDir + item.Name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && st.st_size <= size)
            have = st.st_size;
        need += size - have;
    }
    struct statvfs fs {};
    if (::statvfs(m_strDownloadDir.c_str(), &fs) != 0) {
        DiagLogf("无法获取下载目录“%s”的可用空间！\n", TerminalSafe(m_strDownloadDir).c_str());
        return false;
    }
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Floating point
    // keeps the product from overflowing. With the default margin of 16,777,216 bytes, a need of
    // 6,000,000 asks for 22,777,216 available.
    const long double avail = static_cast<long double>(fs.f_bavail) * static_cast<long double>(fs.f_frsize);
    if (static_cast<long double>(need) + static_cast<long double>(m_freeSpaceMargin) > avail) {
        DiagLogf("下载目录“%s”空间不足：还要下载 %lld 字节（另留 %lld 字节），可用 %.0Lf 字节！\n",
                 TerminalSafe(m_strDownloadDir).c_str(), static_cast<long long>(need),
                 static_cast<long long>(m_freeSpaceMargin), avail);
        return false;
    }
    return true;
}

// Checks every name and the free space before the first transfer, then takes the files in list
// order and gives up at the first one that cannot be verified. Files verified before that stay in
// the folder. m_strBatchFile is cleared at the start and set only at the very end, so a failed
// step leaves no script to start.
bool CAutoUpdate::DownloadUpdate()
{
    m_strBatchFile.clear();
    DiagLog("正在下载文件...\n");
    const std::string listName = LastPathPart(m_strListUrl);
    // The list and its signature lie in the same folder as the downloads, so a listed file with
    // either name would overwrite them.
    const std::vector<std::string> reserved = {kInstallerScriptName, kInstallerLogName, listName, listName + ".sig"};
    std::vector<VerifiedUpdateFile> verified;

    // A stop request fails the whole step: no installer is written for part of an update.
    auto stopped = [this] {
        if (!StopRequested())
            return false;
        DiagLog("自动更新被停止，本次不安装。\n");
        return true;
    };

    for (const UpdateFileItem& item : m_Items) {
        if (!IsPlainFileName(item.Name, reserved)) {
            DiagLogf("更新文件名“%s”不合法！停止下载。\n", TerminalSafe(item.Name).c_str());
            return false;
        }
    }
    if (!EnoughFreeSpace())
        return false;

    for (const UpdateFileItem& item : m_Items) {
        if (stopped())
            return false;
        const std::string target = m_strDownloadDir + item.Name;
        // Never more than the signed size, and within a deadline that size sets.
        const int64_t size = ParseSignedSize(item.Size).value_or(0);
        auto discard = [&target] { ::unlink(target.c_str()); };
        bool ok = false;
        // The repeats are for files that arrived but did not verify; a transfer that fails returns
        // from the method at once.
        for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
            if (stopped())
                return false;
            DownloadRequest rq;
            rq.url = item.URL;
            rq.target = target;
            // Attempts 0 and 1 may continue a part on disk. Attempt 2 starts from nothing, in case
            // the part kept so far is itself wrong.
            rq.resume = attempt < 2;
            rq.stopRequested = [this] { return StopRequested(); };
            rq.connectTimeoutMs = m_connectTimeoutMs;
            rq.lowSpeedSeconds = m_lowSpeedSeconds;
            // With the default limits a file of 6,553,600 bytes gets 60 seconds plus 100 seconds
            // at 65,536 bytes per second, 160 seconds in all.
            rq.totalTimeoutMs = TransferDeadlineMs(size, m_deadlineBaseMs, m_deadlineBytesPerSecond);
            rq.maxBytes = size > 0 ? size : 1; // an empty file: any byte is too many
            rq.md5 = true;
            rq.sha256 = true;
            const DownloadResult got = Download(rq);
            if (got.outcome == DownloadOutcome::TooLarge) {
                // Whoever sends more than the signed size is not sending this file.
                DiagLogf("下载文件“%s”超过签名的大小 %lld 字节，已删除！停止下载。\n", TerminalSafe(item.Name).c_str(),
                         static_cast<long long>(size));
                discard();
                return false;
            }
            if (!got.Ok()) {
                DiagLogf("下载文件“%s”失败！下载地址：%s\n", target.c_str(), RedactUrl(item.URL).c_str());
                // A part shorter than the signed size may be resumed by a later run; anything
                // else here is of no use.
                struct stat st {};
                if (::stat(target.c_str(), &st) == 0 && (st.st_size == 0 || st.st_size >= size))
                    discard();
                return false;
            }
            if (got.outcome == DownloadOutcome::Stopped || stopped())
                return false;
            struct stat st {};
            const int64_t have = ::stat(target.c_str(), &st) == 0 ? st.st_size : -1;
            // The length and both digests must match. A file that cannot be examined has length
            // -1, which keeps it from passing as a file whose signed size is 0.
            ok = have == size && HexEqualNoCase(got.md5, item.MD) && HexEqualNoCase(got.sha256, item.SHA256);
            // For a signed size of 1000, a file of 600 bytes is kept so that the next attempt can
            // continue it, while 1000 wrong bytes are deleted.
            if (!ok) {
                DiagLogf("下载文件“%s”验证失败！重新下载文件。\n", TerminalSafe(item.Name).c_str());
                // The whole length with the wrong bytes cannot be mended by resuming.
                if (have >= size)
                    discard();
            }
        }
        if (!ok) {
            DiagLogf("下载文件“%s”失败过多！停止下载。\n", TerminalSafe(item.Name).c_str());
            discard();
            return false;
        }
        verified.push_back({item, target});
    }
    if (stopped())
        return false;

    // The installation step writes its script from the verified files.
    if (m_installerWriter) {
        const std::string script = m_installerWriter(*this, verified);
        if (script.empty())
            return false;
        m_strBatchFile = script;
    }
    return true;
}

// The pointer is tested and used under one lock, so DetachMainWindow cannot clear it in between.
// The inner block releases the lock before any file is deleted. An object built without a main
// window takes the same path as a closing program.
void CAutoUpdate::NotifyUpdate()
{
    {
        std::lock_guard lock(m_mainLock);
        if (m_pMainWnd != nullptr) {
            m_bUpdateReady = 1;
            PostMessage(m_pMainWnd, WMU_NEW_VERSION);
            return;
        }
    }
    // The program is closing: nothing is installed.
    DiscardPending();
}

void CAutoUpdate::CancelUpdate()
{
    DiscardPending();
}

void CAutoUpdate::DiscardPending()
{
    const std::string listFile = ListFile();
    ::unlink(listFile.c_str());
    ::unlink((listFile + ".sig").c_str());
    if (!m_strBatchFile.empty())
        ::unlink(m_strBatchFile.c_str());
    // With the path cleared, a second call or a later FinishAtExit finds no script to start or
    // delete.
    m_strBatchFile.clear();
}

std::string CAutoUpdate::GetVersionText() const
{
    return "目前的版本：" + m_strCurVersion + "        最新的版本：" + m_strNewVersion;
}
