#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/bound_programs.h"
#include "app/settings_file.h"

// The thread that fetches a new login background picture belongs to the auto-update code.
// That code installs it here with CSettings::SetBackgroundPictureStarter when it lands; until
// a starter is installed, a pushed new picture version is written to Settings.xml and the
// start is reported as failed.
struct BackgroundPictureStarter {
    std::function<bool()> isRunning;      // true while a previous run is still going
    std::function<bool()> start;          // starts the thread; false when it did not start
    std::function<void(int32_t ms)> stop; // stops it, waiting at most ms (program end)
};

// Where the services are: the quote servers and web domains from Settings.xml, the choice of
// one server and one domain, the web addresses built from that domain, the per-user flags,
// the install tag, the build number and the bound programs. Texts are GBK byte strings.
//
// All writers run on the login logic's thread; other threads read the addresses after a
// login, when they no longer change. There is no lock.
class CSettings {
public:
    static CSettings& GetInstance();

    CSettings(); // public for tests; files are read from ProgramFolder() when Load runs
    ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Reads zbinfo.dat, the four flags, Settings.xml, the build number and OutSoft.xml once;
    // true when Settings.xml was good (see SettingsParseResult). A missing or unreadable
    // Settings.xml is reported with kLoadFailedMessage through the message sink, and
    // LoadMessage() keeps it; the other failures give false without a message.
    bool Load();
    // First random choice of server and domain in the active lists; builds every address.
    bool SelectServer();
    // The entry after the current server. With skipTried, entries tried before are passed
    // over and the search stops at the end of the list (it never wraps past it); false then,
    // and the choice stays as it was. Without skipTried the choice cycles through the list.
    bool NextServer(bool skipTried);
    // The next domain of the active list (wrapping), and the addresses rebuilt from it.
    void NextDomain();
    // Stores a pushed settings document as Settings.xml (replaced atomically), the local
    // picture version kept in it. The members in memory stay as loaded.
    bool ApplyServerSettings(std::string_view documentText);

    // The message the login dialog shows when Settings.xml cannot be read (UTF-8).
    static constexpr std::string_view kLoadFailedMessage = "加载配置文件失败, 请联系技术支持!";
    // The settings hold no widgets: the message is handed to this sink (called on the thread
    // that runs Load) for the login dialog to show in its message box.
    void SetMessageSink(std::function<void(const std::string&)> sink);
    // The message of the last Load, empty when it gave none.
    const std::string& LoadMessage() const { return m_strLoadMessage; }

    void SetBackgroundPictureStarter(BackgroundPictureStarter starter);

    // The random choices; pick(count) must return an index in [0, count). An empty function
    // restores the default: a uniform draw from a generator seeded from the clock.
    void SetRandomIndex(std::function<int32_t(int32_t count)> pick);

    // Read access.
    bool IsLoaded() const { return m_bLoaded; }
    const std::string& ServerAddress() const { return m_strServerAddress; }
    int32_t ServerPort() const { return m_nServerPort; }
    int32_t ServerIndex() const { return m_nServerIndex; }
    int32_t DomainIndex() const { return m_nDomainIndex; }

    const std::string& RePassAddress() const { return m_strRePassAddress; }
    const std::string& ValidateAddress() const { return m_strValidateAddress; }
    const std::string& MainPageAddress() const { return m_strMainPageAddress; }
    const std::string& SessionOutAddress() const { return m_strSessionOutAddress; }
    const std::string& OpenUrlAddress() const { return m_strOpenUrlAddress; }
    const std::string& StockDataAddress() const { return m_strStockDataAddress; }
    const std::string& LogAnalysisAddress() const { return m_strLogAnalysisAddress; }
    const std::string& HelpAddress() const { return m_strHelpAddress; }
    const std::string& AboutAddress() const { return m_strAboutAddress; }
    const std::string& MessageAddress() const { return m_strMessageAddress; }
    const std::string& Domain() const { return m_strDomain; }

    const std::vector<ServerItem>& ServerList() const { return m_file.server; }
    const std::vector<ServerItem>& Server1List() const { return m_file.server1; }
    const std::vector<ServerItem>& ServerDXList() const { return m_file.serverDX; }
    const std::vector<ServerItem>& ServerWTList() const { return m_file.serverWT; }
    const std::vector<std::string>& DomainList() const { return m_file.domain; }
    const std::vector<std::string>& Domain1List() const { return m_file.domain1; }
    // The lists the two flags select, looked up at every use.
    const std::vector<ServerItem>& ActiveServerList() const;
    const std::vector<std::string>& ActiveDomainList() const;

    const std::string& UpdateList() const { return m_file.updateList; }
    const std::string& UpdateList1() const { return m_file.updateList1; }
    const std::string& WebMainUrl() const { return m_file.webMainUrl; }
    const std::string& UpdateBGPic() const { return m_file.updateBGPic; }
    const std::string& PictureVersion() const { return m_file.pictureVersion; }
    const std::string& ServerPictureVersion() const { return m_strServerPictureVersion; }

    int32_t BuildNumber() const { return m_nBuildNumber; }

    const std::string& SessionToken() const { return m_strSessionToken; }
    void SetSessionToken(std::string token) { m_strSessionToken = std::move(token); }

    bool InstallTagPresent() const { return m_nInstallTagPresent != 0; }
    std::string InstallTag() const; // the text up to the NUL within the 12 bytes

    const BoundProgramList& BoundPrograms() const { return m_boundPrograms; }
    void SetBoundPrograms(BoundProgramList programs) { m_boundPrograms = std::move(programs); }

    // The flags in memory; the login dialog and the system settings dialog write them back
    // to the per-user store themselves.
    uint32_t WangTongUser() const { return m_nWangTongUser; }
    void SetWangTongUser(uint32_t v) { m_nWangTongUser = v; }
    uint32_t UseProxy() const { return m_nUseProxy; }
    void SetUseProxy(uint32_t v) { m_nUseProxy = v; }
    uint32_t ExitNotify() const { return m_nExitNotify; }
    void SetExitNotify(uint32_t v) { m_nExitNotify = v; }
    uint32_t ExitFlag() const { return m_nExitFlag; }
    void SetExitFlag(uint32_t v) { m_nExitFlag = v; }

    // Limits of what is read; larger files are treated as unreadable.
    static constexpr size_t kMaxSettingsFileBytes = 4u << 20;
    static constexpr size_t kInstallInfoBytes = 16;

private:
    void ReadInstallInfo();
    void ReadFlags();
    bool ReadSettingsFile();
    std::vector<ServerItem>& ActiveServers(); // the tried marks are set through it
    int32_t RandomIndex(int32_t count);
    void BuildAddresses(const std::string& domain, bool firstChoice);
    void ReportMessage(std::string_view text);

    bool m_bLoaded = false;
    std::string m_strServerAddress;
    int32_t m_nServerPort = 0;
    int32_t m_nServerIndex = 0;
    int32_t m_nDomainIndex = 0;
    SettingsFileData m_file;

    std::string m_strValidateAddress;
    std::string m_strMainPageAddress;
    std::string m_strRePassAddress;
    std::string m_strSessionOutAddress;
    std::string m_strOpenUrlAddress;
    std::string m_strStockDataAddress;
    std::string m_strDomain;
    std::string m_strLogAnalysisAddress;
    std::string m_strHelpAddress;
    std::string m_strAboutAddress;
    std::string m_strMessageAddress;

    int32_t m_nBuildNumber = 0;
    std::string m_strSessionToken;
    BoundProgramList m_boundPrograms;
    uint32_t m_nExitNotify = 0;
    uint32_t m_nExitFlag = 0;
    uint32_t m_nWangTongUser = 0;
    uint32_t m_nUseProxy = 0;
    std::string m_strServerPictureVersion;
    int32_t m_nInstallTagPresent = 0;
    char m_szInstallTag[12] = {};

    std::string m_strLoadMessage;
    std::function<void(const std::string&)> m_messageSink;
    BackgroundPictureStarter m_bgStarter;
    std::function<int32_t(int32_t)> m_randomIndex;
    std::mt19937 m_random;
};
