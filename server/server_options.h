#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvdemo {

// Everything the command line can set. Ports 0 mean "let the system choose".
struct ServerOptions {
    uint16_t quotePort = 0;
    uint16_t httpPort = 0;
    uint16_t controlPort = 0;

    uint64_t seed = 1;
    int32_t tickMs = 1000;
    int32_t dayTicks = 14400;  // four trading hours of one-second ticks
    int32_t startTick = 1800;  // the day is half an hour old when the service starts
    std::string codesFile;     // code,market,name,initials (UTF-8)

    std::string accountsFile;  // user:password lines (UTF-8)
    std::vector<std::pair<std::string, std::string>> accounts; // --user/--password pairs
    bool allowGuests = true;
    bool singleSession = false;
    int32_t minBuild = 0;

    std::string writeSettingsDir;
    std::string installTag = "QVDEMO01";
    std::string bgPicVersion = "1";
    bool welcomePopup = false;

    // The crash-dump upload settings written beside Settings.xml (DumpUpload.xml); an empty
    // password is replaced by a fresh random one.
    std::string dumpHost = "127.0.0.1";
    uint16_t dumpPort = 9932;
    std::string dumpUser = "quorvex";
    std::string dumpPassword;

    bool httpRange = true;
    std::string updateDir;
    std::string updateVersion = "4.0.0.0";
    std::string updateCheck = "quorvex";
    std::string updateDate;    // empty: today
    int32_t updateLevel = 1;
    int32_t updateRate = 0;
    std::string updateBusyStart = "09:30:00";
    std::string updateBusyEnd = "11:30:00";
    std::string updateExpires;      // empty: 7 days after each list is built
    std::string updateSerial;       // empty: the time the service started, in seconds
    std::string updateListFile; // served as the update list instead of the built one
    std::string updateSign = "dev"; // dev | none | bad | other
    std::string updateKeyFile;  // PEM Ed25519 key; empty: the development key
    bool noContentLength = false;

    bool exitOnStdinEof = false;
};

// Parses the arguments (argv[0] included). On failure returns false with a message; --help
// returns false with the usage text in `message` and `helpShown` set.
bool ParseServerOptions(const std::vector<std::string>& args, ServerOptions& options,
                        std::string& message, bool& helpShown);

} // namespace qvdemo
