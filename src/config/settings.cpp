#include "config/settings.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/service_addresses.h"
#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/user_store.h"
#include "platform/version_block.h"
#include "platform/xml_cursor.h"

namespace {

constexpr int32_t kBackgroundPictureStopMs = 3000;

std::string SettingsFilePath()
{
    return ProgramFile("Settings.xml");
}

// Reads at most `size` bytes from the start of a regular file into `out` (which the caller
// zero-fills); a missing or shorter file leaves the rest as it was. Other kinds of file are
// ignored, so a FIFO in its place cannot stall start-up.
void ReadFilePrefix(const std::string& path, char* out, size_t size)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::read(fd, out + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}

// Why a pushed document is refused before its contents are looked at; empty when it is not.
// A settings file is three levels deep, declares no entities and is valid text in the
// encoding it names, and only such a file is kept: anything else is not one the service
// wrote, and storing it would leave the next start a file it reads differently or not at all.
std::string PushRefusal(const XmlCursor& xml, std::string_view text)
{
    if (xml.HadDoctype())
        return "it has a document type declaration (entities are not expanded).";
    if (const int depth = xml.Depth(); depth > CSettings::kMaxPushedDepth)
        return "its elements nest " + std::to_string(depth) + " deep, over "
            + std::to_string(CSettings::kMaxPushedDepth) + ".";
    const std::string encoding = xml.DeclaredEncoding();
    if ((EqualsNoCase(encoding, "gb2312") || EqualsNoCase(encoding, "gbk")
         || EqualsNoCase(encoding, "cp936"))
        && !IsValidGbk(text))
        return "it is not valid " + encoding + " text.";
    if (EqualsNoCase(encoding, "utf-8") && !IsValidUtf8(text))
        return "it is not valid UTF-8 text.";
    return {};
}

uint64_t ClockSeed()
{
    return static_cast<uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

} // namespace

CSettings& CSettings::GetInstance()
{
    static CSettings instance;
    return instance;
}

CSettings::CSettings() : m_random(static_cast<std::mt19937::result_type>(ClockSeed())) {}

CSettings::~CSettings()
{
    if (m_bgStarter.stop)
        m_bgStarter.stop(kBackgroundPictureStopMs);
}

void CSettings::SetMessageSink(std::function<void(const std::string&)> sink)
{
    Write(m_messageSink, std::move(sink));
}

void CSettings::SetBackgroundPictureStarter(BackgroundPictureStarter starter)
{
    Write(m_bgStarter, std::move(starter));
}

void CSettings::SetRandomIndex(std::function<int32_t(int32_t count)> pick)
{
    Write(m_randomIndex, std::move(pick));
}

void CSettings::ReportMessage(std::string_view text)
{
    const std::string message(text);
    std::function<void(const std::string&)> sink;
    {
        std::unique_lock lock(m_lock);
        m_strLoadMessage = message;
        sink = m_messageSink;
    }
    DiagLog(text);
    if (sink)
        sink(message);
}

bool CSettings::Load()
{
    {
        std::unique_lock lock(m_lock);
        if (m_bLoaded)
            return true;
        m_strLoadMessage.clear();
    }
    ReadInstallInfo();
    ReadFlags();
    const bool loaded = ReadSettingsFile();
    Write(m_bLoaded, loaded);
    Write(m_nBuildNumber, BuildNumberOf(OwnVersionInfo()));
    Write(m_boundPrograms, LoadBoundPrograms(BoundProgramsFilePath()));
    return loaded;
}

void CSettings::ReadInstallInfo()
{
    char raw[kInstallInfoBytes] = {};
    ReadFilePrefix(ProgramFile("zbinfo.dat"), raw, sizeof raw);
    const auto* b = reinterpret_cast<const unsigned char*>(raw);
    std::unique_lock lock(m_lock);
    m_nInstallTagPresent = static_cast<int32_t>(static_cast<uint32_t>(b[0])
                                                | static_cast<uint32_t>(b[1]) << 8
                                                | static_cast<uint32_t>(b[2]) << 16
                                                | static_cast<uint32_t>(b[3]) << 24);
    std::memcpy(m_szInstallTag, raw + 4, sizeof m_szInstallTag);
}

std::string CSettings::InstallTag() const
{
    std::shared_lock lock(m_lock);
    return std::string(m_szInstallTag, strnlen(m_szInstallTag, sizeof m_szInstallTag));
}

void CSettings::ReadFlags()
{
    UserStore store;
    const uint32_t exitNotify = store.GetDword("ExitNotify").value_or(0);
    // Out of range it would select no close choice, and a save would write it back.
    const uint32_t exitFlag = NormalizeExitFlag(store.GetDword("ExitFlag").value_or(0));
    const uint32_t wangTong = store.GetDword("WangTongUser").value_or(0);
    const uint32_t useProxy = store.GetDword("UseProxy").value_or(0);
    std::unique_lock lock(m_lock);
    m_nExitNotify = exitNotify;
    m_nExitFlag = exitFlag;
    m_nWangTongUser = wangTong;
    m_nUseProxy = useProxy;
}

bool CSettings::ReadSettingsFile()
{
    Write(m_file, SettingsFileData{});
    auto text = ReadFileLimited(SettingsFilePath(), kMaxSettingsFileBytes);
    if (!text) {
        DiagLog("Settings.xml is missing, unreadable or too large.");
        ReportMessage(kLoadFailedMessage);
        return false;
    }
    SettingsFileData data;
    switch (ParseSettingsDocument(*text, &data)) {
    case SettingsParseResult::Ok:
        Write(m_file, std::move(data));
        return true;
    case SettingsParseResult::NotWellFormed:
        DiagLog("Settings.xml is not a well-formed XML document.");
        ReportMessage(kLoadFailedMessage);
        return false;
    case SettingsParseResult::WrongRoot:
        DiagLog("Settings.xml: the root element is not Settings.");
        return false;
    case SettingsParseResult::NoServer:
        DiagLog("Settings.xml: no Server element with an Item.");
        return false;
    }
    return false;
}

std::vector<ServerItem> CSettings::ActiveServerList() const
{
    std::shared_lock lock(m_lock);
    return ActiveServersLocked();
}

std::vector<std::string> CSettings::ActiveDomainList() const
{
    std::shared_lock lock(m_lock);
    return ActiveDomainsLocked();
}

CSettings::AddressSnapshot CSettings::Snapshot() const
{
    std::shared_lock lock(m_lock);
    AddressSnapshot a;
    a.domain = m_strDomain;
    a.web.validate = m_strValidateAddress;
    a.web.mainPage = m_strMainPageAddress;
    a.web.rePass = m_strRePassAddress;
    a.web.sessionOut = m_strSessionOutAddress;
    a.web.openUrl = m_strOpenUrlAddress;
    a.web.logAnalysis = m_strLogAnalysisAddress;
    a.web.about = m_strAboutAddress;
    a.web.message = m_strMessageAddress;
    a.stockData = m_strStockDataAddress;
    a.help = m_strHelpAddress;
    a.webMainUrl = m_file.webMainUrl;
    a.sessionToken = m_strSessionToken;
    a.buildNumber = m_nBuildNumber;
    return a;
}

const std::vector<ServerItem>& CSettings::ActiveServersLocked() const
{
    if (m_nWangTongUser != 0)
        return m_nUseProxy != 0 ? m_file.serverWT : m_file.server1;
    return m_nUseProxy != 0 ? m_file.serverDX : m_file.server;
}

std::vector<ServerItem>& CSettings::ActiveServers()
{
    return const_cast<std::vector<ServerItem>&>(ActiveServersLocked());
}

const std::vector<std::string>& CSettings::ActiveDomainsLocked() const
{
    return m_nWangTongUser != 0 ? m_file.domain1 : m_file.domain;
}

int32_t CSettings::RandomIndex(int32_t count)
{
    if (m_randomIndex) {
        int32_t i = m_randomIndex(count);
        return i >= 0 && i < count ? i : ((i % count) + count) % count;
    }
    return std::uniform_int_distribution<int32_t>(0, count - 1)(m_random);
}

bool CSettings::SelectServer()
{
    std::unique_lock lock(m_lock);
    auto& servers = ActiveServers();
    if (servers.empty())
        return false;
    const int32_t i = RandomIndex(static_cast<int32_t>(servers.size()));
    m_strServerAddress = servers[i].address;
    m_nServerPort = servers[i].port;
    m_nServerIndex = i;
    servers[i].tried = true;

    const auto& domains = ActiveDomainsLocked();
    if (domains.empty())
        return false;
    m_nDomainIndex = domains.size() == 1 ? 0 : RandomIndex(static_cast<int32_t>(domains.size()));
    BuildAddresses(domains[m_nDomainIndex], true);
    return true;
}

bool CSettings::NextServer(bool skipTried)
{
    std::unique_lock lock(m_lock);
    auto& servers = ActiveServers();
    const int32_t n = static_cast<int32_t>(servers.size());
    if (n == 0)
        return false;
    const int32_t i = m_nServerIndex;
    int32_t next;
    if (i >= 0 && i < n - 1) {
        next = i + 1;
        if (skipTried) {
            while (servers[next].tried) {
                if (next == n - 1)
                    return false; // all the rest tried: the choice stays at i
                ++next;
            }
        }
    } else {
        // From the last entry (or an index the current list no longer has) back to the first;
        // with skipTried this is the only wrap, and it stops at a tried first entry.
        next = 0;
        if (skipTried && servers[0].tried)
            return false;
    }
    m_nServerIndex = next;
    m_strServerAddress = servers[next].address;
    m_nServerPort = servers[next].port;
    servers[next].tried = true;
    return true;
}

void CSettings::NextDomain()
{
    std::unique_lock lock(m_lock);
    const auto& domains = ActiveDomainsLocked();
    const int32_t n = static_cast<int32_t>(domains.size());
    if (n == 0)
        return;
    m_nDomainIndex = m_nDomainIndex >= 0 && m_nDomainIndex < n - 1 ? m_nDomainIndex + 1 : 0;
    BuildAddresses(domains[m_nDomainIndex], false);
}

void CSettings::BuildAddresses(const std::string& domain, bool firstChoice)
{
    ServiceAddresses a = BuildDomainAddresses(domain, m_file.webMainUrl, firstChoice);
    m_strDomain = domain;
    m_strValidateAddress = std::move(a.validate);
    m_strMainPageAddress = std::move(a.mainPage);
    m_strRePassAddress = std::move(a.rePass);
    m_strSessionOutAddress = std::move(a.sessionOut);
    m_strOpenUrlAddress = std::move(a.openUrl);
    m_strLogAnalysisAddress = std::move(a.logAnalysis);
    m_strAboutAddress = std::move(a.about);
    m_strMessageAddress = std::move(a.message);
    if (firstChoice) {
        m_strStockDataAddress = BuildStockDataAddress(DataHost());
        m_strHelpAddress = BuildHelpAddress(WebHost());
    }
}

bool CSettings::RecordPictureVersion(const std::string& version)
{
    std::lock_guard fileWrite(m_fileWriteLock);
    {
        std::unique_lock lock(m_lock);
        m_file.pictureVersion = version;
    }
    // Only the Ver of the UpdateBGPic element the reader takes changes; every other byte of
    // the file stays as it is.
    const std::string path = SettingsFilePath();
    const auto text = ReadFileLimited(path, kMaxSettingsFileBytes);
    XmlCursor xml;
    SettingsFileData data;
    if (!text || !xml.SetDoc(*text) || ParseSettingsDocument(xml, &data) != SettingsParseResult::Ok ||
        !data.hasUpdateBGPic)
        return false;
    const auto stamped = SetAttribInText(*text, xml.ElemNameOffset(), "Ver", version);
    return stamped && WriteFileAtomically(path, *stamped);
}

bool CSettings::ApplyServerSettings(std::string_view documentText)
{
    // The next start reads no larger file, so a larger push would cost the working one.
    if (documentText.size() > kMaxSettingsFileBytes) {
        DiagLogf("Pushed settings document ignored: %zu bytes, over the %zu a settings file may have.",
                 documentText.size(), kMaxSettingsFileBytes);
        return false;
    }
    XmlCursor xml;
    if (!xml.SetDoc(documentText)) {
        DiagLog("Pushed settings document ignored: not a Settings document.");
        return false;
    }
    std::string refusal = PushRefusal(xml, documentText);
    if (!refusal.empty()) {
        DiagLog("Pushed settings document ignored: " + refusal);
        return false;
    }
    // A document the next start could not load would leave the program without servers, so
    // it does not replace a working file.
    SettingsFileData pushed;
    switch (ParseSettingsDocument(xml, &pushed)) {
    case SettingsParseResult::Ok:
        break;
    case SettingsParseResult::NotWellFormed:
    case SettingsParseResult::WrongRoot:
        DiagLog("Pushed settings document ignored: not a Settings document.");
        return false;
    case SettingsParseResult::NoServer:
        DiagLog("Pushed settings document ignored: it names no quote server.");
        return false;
    }

    // The file is stored as it came (its encoding, comments and character references), with
    // only the picture version changed on the UpdateBGPic element the reader takes: the local
    // version stays in the file until the new picture has been fetched.
    std::unique_lock fileWrite(m_fileWriteLock);
    const std::string localVersion = PictureVersion();
    std::string serverVersion;
    std::string stored(documentText);
    if (pushed.hasUpdateBGPic) {
        serverVersion = xml.GetAttrib("Ver");
        Write(m_strServerPictureVersion, serverVersion);
        Write(m_strServerPictureAddress, pushed.updateBGPic);
        auto stamped = SetAttribInText(documentText, xml.ElemNameOffset(), "Ver", localVersion);
        if (!stamped) {
            DiagLog("Pushed settings document ignored: its UpdateBGPic element cannot be stamped.");
            return false;
        }
        stored = std::move(*stamped);
    }
    const bool written = WriteFileAtomically(SettingsFilePath(), stored);
    if (!written)
        DiagLog("Pushed settings document could not be written to Settings.xml.");
    fileWrite.unlock();

    if (pushed.hasUpdateBGPic && !serverVersion.empty() && serverVersion != localVersion) {
        const BackgroundPictureStarter starter = Read(m_bgStarter);
        const bool running = starter.isRunning && starter.isRunning();
        if (!starter.start) {
            // A client without a login dialog (the headless one) has no picture to refresh.
            DiagLog("Pushed login picture version " + serverVersion + " not fetched: this client shows no login picture.");
        } else if (!running) {
            if (!starter.start())
                DiagLog("启动CUpdateBGThread线程失败！\n");
            else
                DiagLog("启动CUpdateBGThread线程成功！\n");
        }
    }
    return written;
}
