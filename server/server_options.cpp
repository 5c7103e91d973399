/*
 * Turns the command line into a ServerOptions value. Two tables drive it: one maps options with a
 * value to setters that check and store it, the other maps plain switches to the bool they set. A
 * single loop looks each argument up in these tables, and the first problem ends parsing with a
 * message. Checks that involve several options, such as pairing users with passwords, come after
 * the loop, when all arguments have been seen.
 */
#include "server_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace qvdemo {

namespace {

// Plain text that nothing ties to the tables in ParseServerOptions: an option or limit changed
// there has to be changed here by hand, and so do the defaults quoted.
const char kUsage[] =
    "Usage: quorvex-demo-server [options]\n"
    "The development quote service: quote server, web application and control interface,\n"
    "all on 127.0.0.1. Prints QUOTE_PORT=... HTTP_PORT=... CONTROL_PORT=... once listening.\n"
    "\n"
    "Ports (0 = chosen by the system):\n"
    "  --quote-port N, --http-port N, --control-port N\n"
    "Market:\n"
    "  --seed N            seed of the simulated market (default 1)\n"
    "  --tick-ms N         period of the incremental reports (default 1000)\n"
    "  --day-ticks N       ticks in one trading day (default 14400)\n"
    "  --start-tick N      ticks of the day already done at start (default 1800)\n"
    "  --codes FILE        real A-share list: code,market,name,initials (UTF-8)\n"
    "Accounts:\n"
    "  --accounts FILE     lines user:password (UTF-8, # comments)\n"
    "  --user NAME --password PW   one account (repeatable, in pairs)\n"
    "  --no-guests         refuse anonymous (~MACHINEID~) users\n"
    "  --single-session    a new login cuts off the user's older sessions\n"
    "  --min-build N       lowest client build the validation page accepts (default 0)\n"
    "Client folder:\n"
    "  --write-settings DIR  write Settings.xml and zbinfo.dat for a client into DIR\n"
    "  --install-tag TAG   install tag written into zbinfo.dat (empty: none)\n"
    "  --bgpic-version V   version of the login background picture (default 1)\n"
    "  --welcome           a welcome pop-up in Root\\PopMsg\\Quorvex.msg\n"
    "  --dump-host H, --dump-port N, --dump-user U, --dump-password P\n"
    "                      the crash-dump FTP server written into DumpUpload.xml\n"
    "                      (default 127.0.0.1:9932, user quorvex, a random password)\n"
    "Updates:\n"
    "  --update-dir DIR    publish the files of DIR in the update list\n"
    "  --update-version V  published version (default 4.0.0.0)\n"
    "  --update-check NAME file whose version the client compares (default quorvex)\n"
    "  --update-date D, --update-level N, --update-rate N\n"
    "  --update-busy HH:MM:SS-HH:MM:SS\n"
    "  --update-expires T  expiry of the list, yyyy-MM-ddTHH:mm:ssZ (default: 7 days on)\n"
    "  --update-serial N   serial of the list (default: the start time in seconds)\n"
    "  --update-list FILE  serve FILE as the update list; {files} in it stands for the\n"
    "                      address of the published files (http://127.0.0.1:PORT/update/files/)\n"
    "  --update-sign MODE  signature of the list (UpdateList.xml.sig): dev (signed, default),\n"
    "                      none (no signature), bad (a corrupt one), other (another list's)\n"
    "  --update-key FILE   sign with this Ed25519 key (PEM) instead of the development key\n"
    "  --no-range          the HTTP server ignores Range requests\n"
    "  --no-content-length update files are sent whole, without Content-Length, ended by\n"
    "                      closing the connection\n"
    "Other:\n"
    "  --exit-on-stdin-eof end when standard input closes (for a parent process)\n"
    "  --help\n";

// Accepts a value only if the whole text is a decimal number within lo to hi. "12x", "" and " 5"
// fail, and so does "+5", since from_chars takes no plus sign; "-5" parses and is then judged by
// the range. On failure out keeps its old value.
bool ToInt(const std::string& text, int64_t lo, int64_t hi, int64_t& out)
{
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

// Returns false both for an error and for --help, so the caller has to look at helpShown to tell
// them apart; message holds the text in either case. Options are stored as they are read, so after
// a false return o may be partly changed.
bool ParseServerOptions(const std::vector<std::string>& args, ServerOptions& o,
                        std::string& message, bool& helpShown)
{
    helpShown = false;
    // Names and passwords are gathered in separate lists and matched by position after the loop.
    std::vector<std::string> users;
    std::vector<std::string> passwords;

    using Setter = std::function<bool(const std::string&)>;
    // The setters made by these helpers keep a reference to the field, which is sound because the
    // tables holding them live only as long as this call. The range check makes the narrowing cast
    // lossless.
    auto port = [](uint16_t& field) {
        return Setter([&field](const std::string& v) {
            int64_t n;
            if (!ToInt(v, 0, 65535, n))
                return false;
            field = static_cast<uint16_t>(n);
            return true;
        });
    };
    // The bounds passed in must themselves fit in int32_t, or the cast below could change the
    // value.
    auto integer = [](int32_t& field, int64_t lo, int64_t hi) {
        return Setter([&field, lo, hi](const std::string& v) {
            int64_t n;
            if (!ToInt(v, lo, hi, n))
                return false;
            field = static_cast<int32_t>(n);
            return true;
        });
    };
    // Takes any text, including an empty one from "--codes=".
    auto text = [](std::string& field) {
        return Setter([&field](const std::string& v) {
            field = v;
            return true;
        });
    };

    // A repeated option overwrites the earlier value, so the last one wins; --user and --password
    // instead add to their lists.
    const std::map<std::string, Setter> valued = {
        {"--quote-port", port(o.quotePort)},
        {"--http-port", port(o.httpPort)},
        {"--control-port", port(o.controlPort)},
        {"--seed", Setter([&o](const std::string& v) {
             int64_t n;
             // The upper bound is INT64_MAX because ToInt parses signed numbers, so the top half
             // of the uint64_t range can't be given as a seed.
             if (!ToInt(v, 0, INT64_MAX, n))
                 return false;
             o.seed = static_cast<uint64_t>(n);
             return true;
         })},
        {"--tick-ms", integer(o.tickMs, 10, 3600000)},
        {"--day-ticks", integer(o.dayTicks, 2, 100000000)},
        {"--start-tick", integer(o.startTick, 0, 100000000)},
        {"--codes", text(o.codesFile)},
        {"--accounts", text(o.accountsFile)},
        {"--user", Setter([&users](const std::string& v) {
             users.push_back(v);
             return true;
         })},
        {"--password", Setter([&passwords](const std::string& v) {
             passwords.push_back(v);
             return true;
         })},
        {"--min-build", integer(o.minBuild, 0, INT32_MAX)},
        {"--write-settings", text(o.writeSettingsDir)},
        {"--install-tag", text(o.installTag)},
        {"--bgpic-version", text(o.bgPicVersion)},
        {"--dump-host", text(o.dumpHost)},
        {"--dump-port", port(o.dumpPort)},
        {"--dump-user", text(o.dumpUser)},
        {"--dump-password", text(o.dumpPassword)},
        {"--update-dir", text(o.updateDir)},
        {"--update-version", text(o.updateVersion)},
        {"--update-check", text(o.updateCheck)},
        {"--update-date", text(o.updateDate)},
        {"--update-level", integer(o.updateLevel, INT32_MIN, INT32_MAX)},
        {"--update-rate", integer(o.updateRate, INT32_MIN, INT32_MAX)},
        {"--update-list", text(o.updateListFile)},
        {"--update-expires", text(o.updateExpires)},
        {"--update-serial", text(o.updateSerial)},
        {"--update-key", text(o.updateKeyFile)},
        {"--update-sign", Setter([&o](const std::string& v) {
             if (v != "dev" && v != "none" && v != "bad" && v != "other")
                 return false;
             o.updateSign = v;
             return true;
         })},
        {"--update-busy", Setter([&o](const std::string& v) {
             // Splits at the first dash: 09:00:00-15:00:00 gives 09:00:00 as start and 15:00:00 as
             // end. The halves are stored as text.
             auto dash = v.find('-');
             if (dash == std::string::npos)
                 return false;
             o.updateBusyStart = v.substr(0, dash);
             o.updateBusyEnd = v.substr(dash + 1);
             return true;
         })},
    };
    // A null pointer marks a switch that clears a default instead of setting a bool. The loop
    // handles those by name before it dereferences the pointer, so a new null entry needs its own
    // branch there.
    const std::map<std::string, bool*> flags = {
        {"--no-guests", nullptr},
        {"--single-session", &o.singleSession},
        {"--welcome", &o.welcomePopup},
        {"--no-range", nullptr},
        {"--no-content-length", &o.noContentLength},
        {"--exit-on-stdin-eof", &o.exitOnStdinEof},
    };

    // Starts at 1 because args[0] is taken to be the program name.
    for (size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Splits --name=value at the first equals sign, so "--codes=a=b" gives the value "a=b".
        // inlineValue records that a value was given even if it is empty, as in "--install-tag=".
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        // Takes effect only when the loop reaches it: a bad option further left is reported first.
        if (name == "--help" || name == "-h") {
            message = kUsage;
            helpShown = true;
            return false;
        }
        if (auto f = flags.find(name); f != flags.end()) {
            if (inlineValue) {
                message = "option " + name + " takes no value";
                return false;
            }
            if (name == "--no-guests")
                o.allowGuests = false;
            else if (name == "--no-range")
                o.httpRange = false;
            else
                *f->second = true;
            continue;
        }
        auto v = valued.find(name);
        if (v == valued.end()) {
            message = "unknown option: " + name + " (see --help)";
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                message = "option " + name + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, even if it begins with "--", and the extra
            // increment keeps the loop from reading it as an option.
            value = args[++i];
        }
        if (!v->second(value)) {
            message = "bad value for " + name + ": " + value;
            return false;
        }
    }

    // Pairing goes by position, not by adjacency: --user a --user b --password x --password y
    // gives a the password x and b the password y.
    if (users.size() != passwords.size()) {
        message = "--user and --password must come in pairs";
        return false;
    }
    for (size_t i = 0; i < users.size(); ++i) {
        if (users[i].empty()) {
            message = "--user needs a non-empty name";
            return false;
        }
        // Appends to whatever accounts o already holds. An empty password is accepted, while an
        // empty name was refused just above.
        o.accounts.emplace_back(users[i], passwords[i]);
    }
    if (o.installTag.size() > 9) {
        message = "--install-tag takes at most 9 characters";
        return false;
    }
    return true;
}

} // namespace qvdemo
