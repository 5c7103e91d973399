#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/bound_programs.h"
#include "config/service_addresses.h"
#include "config/settings_file.h"

// The close choice of the system settings ("ExitFlag"): what closing the main window means.
enum ExitChoice : uint32_t {
    EXIT_HIDE_TO_TRAY = 0,
    EXIT_RELOGIN = 1,
    EXIT_QUIT = 2,
};

// A stored value that is none of the choices means the default one.
constexpr uint32_t NormalizeExitFlag(uint32_t value)
{
    return value <= EXIT_QUIT ? value : EXIT_HIDE_TO_TRAY;
}

// The thread that fetches a new login background picture belongs to the auto-update code,
// which installs it here with CSettings::SetBackgroundPictureStarter. A client that installs
// none (the headless one shows no picture) writes a pushed new picture version to
// Settings.xml and notes in the diagnostic log that it does not fetch it.
struct BackgroundPictureStarter {
    std::function<bool()> isRunning;      // true while a previous run is still going
    std::function<bool()> start;          // starts the thread; false when it did not start
    std::function<void(int32_t ms)> stop; // stops it, waiting at most ms (program end)
};

// Where the services are: the quote servers and web domains from Settings.xml, the choice of
// one server and one domain, the web addresses built from that domain, the per-user flags,
// the install tag, the build number and the bound programs. Texts are GBK byte strings.
//
// The login logic's thread rewrites the server choice, the addresses and the session token
// while the GUI thread copies them (a re-login may change the domain, every login answer
// brings a new token). So every member is read and written under one lock, and every getter
// returns a copy: a reference handed out would be read while the next write replaces it.
// Snapshot() copies the addresses and the token together, so that a change of domain
// cannot give one reader a mix of the old and the new domain.
class CSettings {
public:
    // The values a web page is built from, as they were at one moment.
    struct AddressSnapshot {
        std::string domain;
        ServiceAddresses web; // the addresses that hang off the domain
        std::string stockData;
        std::string help;
        std::string webMainUrl;
        std::string sessionToken;
        int32_t buildNumber = 0;
    };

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
    // Stores a pushed settings document as Settings.xml (replaced atomically), byte for byte
    // except for the local picture version kept in it. A document over kMaxSettingsFileBytes,
    // nesting deeper than kMaxPushedDepth, with a document type declaration, or not valid in
    // the encoding it declares is refused with a diagnostic line. The members in memory stay
    // as loaded.
    bool ApplyServerSettings(std::string_view documentText);

    // The message the login dialog shows when Settings.xml cannot be read (UTF-8).
    static constexpr std::string_view kLoadFailedMessage = "加载配置文件失败, 请联系技术支持!";
    // The settings hold no widgets: the message is handed to this sink (called on the thread
    // that runs Load) for the login dialog to show in its message box.
    void SetMessageSink(std::function<void(const std::string&)> sink);
    // The message of the last Load, empty when it gave none.
    std::string LoadMessage() const { return Read(m_strLoadMessage); }

    void SetBackgroundPictureStarter(BackgroundPictureStarter starter);

    // The random choices; pick(count) must return an index in [0, count). An empty function
    // restores the default: a uniform draw from a generator seeded from the clock. pick runs
    // under the settings' lock and must not call back into them.
    void SetRandomIndex(std::function<int32_t(int32_t count)> pick);

    // Read access; each value is copied under the lock.
    bool IsLoaded() const { return Read(m_bLoaded); }
    std::string ServerAddress() const { return Read(m_strServerAddress); }
    int32_t ServerPort() const { return Read(m_nServerPort); }
    int32_t ServerIndex() const { return Read(m_nServerIndex); }
    int32_t DomainIndex() const { return Read(m_nDomainIndex); }

    std::string RePassAddress() const { return Read(m_strRePassAddress); }
    std::string ValidateAddress() const { return Read(m_strValidateAddress); }
    std::string MainPageAddress() const { return Read(m_strMainPageAddress); }
    std::string SessionOutAddress() const { return Read(m_strSessionOutAddress); }
    std::string OpenUrlAddress() const { return Read(m_strOpenUrlAddress); }
    std::string StockDataAddress() const { return Read(m_strStockDataAddress); }
    std::string LogAnalysisAddress() const { return Read(m_strLogAnalysisAddress); }
    std::string HelpAddress() const { return Read(m_strHelpAddress); }
    std::string AboutAddress() const { return Read(m_strAboutAddress); }
    std::string MessageAddress() const { return Read(m_strMessageAddress); }
    std::string Domain() const { return Read(m_strDomain); }
    AddressSnapshot Snapshot() const;

    // The lists carry the tried marks, which the server choice sets.
    std::vector<ServerItem> ServerList() const { return Read(m_file.server); }
    std::vector<ServerItem> Server1List() const { return Read(m_file.server1); }
    std::vector<ServerItem> ServerDXList() const { return Read(m_file.serverDX); }
    std::vector<ServerItem> ServerWTList() const { return Read(m_file.serverWT); }
    std::vector<std::string> DomainList() const { return Read(m_file.domain); }
    std::vector<std::string> Domain1List() const { return Read(m_file.domain1); }
    // The lists the two flags select, looked up at every use.
    std::vector<ServerItem> ActiveServerList() const;
    std::vector<std::string> ActiveDomainList() const;

    std::string UpdateList() const { return Read(m_file.updateList); }
    std::string UpdateList1() const { return Read(m_file.updateList1); }
    std::string WebMainUrl() const { return Read(m_file.webMainUrl); }
    std::string UpdateBGPic() const { return Read(m_file.updateBGPic); }
    std::string PictureVersion() const { return Read(m_file.pictureVersion); }
    std::string ServerPictureVersion() const { return Read(m_strServerPictureVersion); }
    // The picture address of the last pushed document (its UpdateBGPic text).
    std::string ServerPictureAddress() const { return Read(m_strServerPictureAddress); }
    // A new login picture is in place: its version goes into memory and into Settings.xml's
    // UpdateBGPic Ver (a root "Settings" in any case), under the same lock as the write of a
    // pushed document, so neither write undoes the other. False when the file was left alone.
    bool RecordPictureVersion(const std::string& version);

    int32_t BuildNumber() const { return Read(m_nBuildNumber); }

    std::string SessionToken() const { return Read(m_strSessionToken); }
    void SetSessionToken(std::string token) { Write(m_strSessionToken, std::move(token)); }

    bool InstallTagPresent() const { return Read(m_nInstallTagPresent) != 0; }
    std::string InstallTag() const; // the text up to the NUL within the 12 bytes

    BoundProgramList BoundPrograms() const { return Read(m_boundPrograms); }
    void SetBoundPrograms(BoundProgramList programs) { Write(m_boundPrograms, std::move(programs)); }

    // The flags in memory; the login dialog and the system settings dialog write them back
    // to the per-user store themselves.
    uint32_t WangTongUser() const { return Read(m_nWangTongUser); }
    void SetWangTongUser(uint32_t v) { Write(m_nWangTongUser, v); }
    uint32_t UseProxy() const { return Read(m_nUseProxy); }
    void SetUseProxy(uint32_t v) { Write(m_nUseProxy, v); }
    uint32_t ExitNotify() const { return Read(m_nExitNotify); }
    void SetExitNotify(uint32_t v) { Write(m_nExitNotify, v); }
    uint32_t ExitFlag() const { return Read(m_nExitFlag); }
    void SetExitFlag(uint32_t v) { Write(m_nExitFlag, v); }

    // Limits of what is read; larger files are treated as unreadable.
    static constexpr size_t kMaxSettingsFileBytes = 4u << 20;
    static constexpr size_t kInstallInfoBytes = 16;
    // A pushed settings document nesting deeper than this is refused.
    static constexpr int kMaxPushedDepth = 32;

private:
    template <class T> T Read(const T& member) const
    {
        std::shared_lock lock(m_lock);
        return member;
    }
    template <class T, class V> void Write(T& member, V&& value)
    {
        std::unique_lock lock(m_lock);
        member = std::forward<V>(value);
    }

    // These read their files without the lock and take it to store what they read.
    void ReadInstallInfo();
    void ReadFlags();
    bool ReadSettingsFile();
    // Called without the lock: the sink may read the settings.
    void ReportMessage(std::string_view text);

    // These expect the caller to hold m_lock (exclusively for the ones that write).
    const std::vector<ServerItem>& ActiveServersLocked() const;
    std::vector<ServerItem>& ActiveServers(); // the tried marks are set through it
    const std::vector<std::string>& ActiveDomainsLocked() const;
    int32_t RandomIndex(int32_t count);
    void BuildAddresses(const std::string& domain, bool firstChoice);

    // Guards every member below; none is touched without it.
    mutable std::shared_mutex m_lock;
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
    std::string m_strServerPictureAddress;
    std::mutex m_fileWriteLock; // one writer of Settings.xml at a time
    int32_t m_nInstallTagPresent = 0;
    char m_szInstallTag[12] = {};

    std::string m_strLoadMessage;
    std::function<void(const std::string&)> m_messageSink;
    BackgroundPictureStarter m_bgStarter;
    std::function<int32_t(int32_t)> m_randomIndex;
    std::mt19937 m_random;
};
