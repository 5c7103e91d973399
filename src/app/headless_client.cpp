/*
 * Runs the quote client on a console: it parses the options, loads the credentials, logs in and
 * prints status, index, update, alert and quote lines until a signal, a time limit or a fatal
 * login message ends it. RunHeadlessClient parses; RunHeadless wires the process-wide services to
 * a view and a main object on its stack, then moves the link and the login logic to their own
 * thread. Results come back as queued calls and posted messages, and timers drive the printing.
 * The services outlive the stack objects, so RunHeadless detaches them before it returns.
 */
#include "app/headless_client.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "app/headless_popups.h"
#include "app/command_line.h"
#include "app/crash_setup.h"
#include "app/web_validator.h"
#include "config/settings.h"
#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "core/messages.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "link/quote_feed.h"
#include "link/status_text.h"
#include "login/login_logic.h"
#include "login/settings_adapter.h"
#include "market/code_table.h"
#include "market/quote_table.h"
#include "platform/crypto_thread.h"
#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/secret_memory.h"
#include "platform/terminal_text.h"
#include "platform/user_store.h"
#include "popup/pop_msg_manager.h"
#include "update/auto_update.h"
#include "update/installer_script.h"
#include "watch/watch_quotes.h"
#include "watch/watch_store.h"

namespace {

// A line whose server parts are already terminal-safe (a quote row keeps its own tab).
void PrintSafeLine(const std::string& line)
{
    // The length is passed explicitly, so a zero byte in the text does not cut the line short. The
    // flush makes the line appear at once when stdout is a pipe or a file.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every line may carry server text (a version, a pop-up, a name): printed terminal-safe.
void PrintLine(const std::string& text)
{
    PrintSafeLine(TerminalSafe(text));
}

// The login dialog of the headless client: it has no one to ask, so a message box or an
// input hint means the login cannot go on by itself and the client ends with that message.
// While reconnection has attempts left a message is only printed: a web page or a login
// that fails once while a service comes back is retried by the next attempt, as in the
// windowed client.
class ConsoleView final : public ILoginView, public ILinkUi {
public:
    ConsoleView(QObject* mainThreadObject, const CLoginDlgV2& logic)
        : m_main(mainThreadObject), m_logic(logic)
    {
    }

    // Asked to show itself before any attempt, the dialog would wait for typed credentials.
    void ShowDialog(bool show) override
    {
        if (show && m_logic.LoginCount() == 0)
            Fail("没有可用的登录信息：请给出 --user 和 --password-file，或 --anonymous");
    }
    void ShowMessage(const std::string& text) override
    {
        if (m_logic.ReconnectionGoesOn())
            PrintLine("[message] " + text);
        else
            Fail(text);
    }
    void ShowHint(int, const std::string& text) override { Fail(text); }
    void FocusControl(int) override {}
    void EnableControl(int, bool) override {}
    void ShowControl(int, bool) override {}
    void SetLoginBitmap(int) override {}
    void PushControls(const LoginControls&) override {}
    void StopTrayBlinking() override {}
    void EndLoginThread() override { Fail("登录已取消"); }

private:
    // Can be reached from the link thread, where the logic that drives this view lives. A second
    // failure still prints its text, but the exchange lets just the first one queue the exit.
    void Fail(const std::string& text)
    {
        PrintLine("[message] " + text);
        if (m_failed.exchange(true))
            return;
        // Queued rather than called directly, because QCoreApplication::exit does nothing before
        // the event loop runs; the queued call waits until exec starts and then ends the run with
        // status 1.
        QMetaObject::invokeMethod(m_main, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }

    QObject* m_main;
    const CLoginDlgV2& m_logic;
    std::atomic<bool> m_failed{false};
};

// Stands in for the main frame and the tracking view: prints the status panes, validates
// each login with the service's page, and owns the quote table when rows are asked for.
class ConsoleMain final : public MessageReceiver, public IMainWindowLink {
public:
    // options, logic and link are kept as references and must outlive this object. SetUpWatch runs
    // here, ahead of the login, because OnLoggedIn reads m_watchActive to decide whether to
    // subscribe the watch inbox.
    ConsoleMain(const HeadlessOptions& options, CLoginDlgV2& logic, CMySocket& link)
        : m_options(options), m_logic(logic), m_link(link), m_validator(logic, link)
    {
        QObject::connect(&m_validator, &WebValidator::validated, this,
                         [this](bool ok) { OnValidated(ok); });
        m_tick.setInterval(1000);
        QObject::connect(&m_tick, &QTimer::timeout, this, [this] { OnTick(); });
        SetUpWatch();
        m_feedTick.setInterval(options.feedLineMs);
        QObject::connect(&m_feedTick, &QTimer::timeout, this, [this] {
            PrintLine("[link] " + FeedLine(QuoteFeedMonitor::GetInstance().Check(m_logic.IsLogined())));
        });
    }

    ~ConsoleMain() override
    {
        // The update check was given a pointer to this object and reports through a handler that
        // captures it, so it is detached and stopped before the members go.
        if (m_update) {
            m_update->DetachMainWindow();
            m_update->Stop(3000);
        }
        // The hub pushes into these inboxes from its own thread; one left subscribed could be
        // written to after its destruction. The flags limit this to inboxes that were subscribed.
        if (m_inboxSubscribed)
            CHQManager::GetInstance().Unsubscribe(m_inbox);
        if (m_watchSubscribed)
            CHQManager::GetInstance().Unsubscribe(m_watch.Inbox());
    }

    // The first login built the "main window".
    void OnLoggedIn()
    {
        // The exchange lets the body run just once, even if the signal comes again after a
        // reconnection. Later validations arrive through PostValidateToTrackView instead.
        if (!m_built.exchange(true)) {
            // Registered before any full report is asked for, so the watched rows get them.
            if (m_watchActive) {
                CHQManager::GetInstance().Subscribe(m_watch.Inbox());
                m_watchSubscribed = true;
            }
            PrintLine("[link] " + LinkPaneText(true, 0));
            m_lastLinkText = LinkPaneText(true, 0);
            Validate();
            StartUpdateCheck();
            CrashAfterLoginIfAsked(&m_logic);
            m_feedTick.start();
        }
    }

    bool MainWindowExists() const override { return m_built.load(); }
    void ShowMainWindow(bool) override {}
    void AttachDialog(bool) override {}
    void PostShowLinkState(LinkPaneState state) override { PostMessage(this, WMU_SHOW_LINK_STATE, state); }
    void RefreshLinkPane(LinkPaneState state) override { PostMessage(this, WMU_SHOW_LINK_STATE, state); }
    void PostValidateToTrackView() override { PostMessage(this, WMU_LINK_STATUS, 2); }
    bool QuoteListOpen() const override { return m_tableOpen.load(); }

protected:
    void OnMessage(const PostedMessage& msg) override
    {
        switch (msg.id()) {
        case WMU_INDEX_SH:
            PrintIndex("上证", IndexStore::GetInstance().IndexSH());
            break;
        case WMU_INDEX_SZ:
            PrintIndex("深证", IndexStore::GetInstance().IndexSZ());
            break;
        case WMU_SHOW_LINK_STATE: {
            std::string text = LinkPaneText(static_cast<LinkPaneState>(msg.wParam()));
            if (text != m_lastLinkText)
                PrintLine("[link] " + text);
            m_lastLinkText = text;
            break;
        }
        case WMU_LINK_STATUS:
            if (msg.wParam() == 2)
                Validate();
            break;
        case WMU_LOGOUT_DONE:
            QCoreApplication::exit(0);
            break;
        default:
            break;
        }
    }

private:
    void PrintIndex(const char* label, const IndexStore::Record& record)
    {
        PaneText pane = IndexPaneText(label, std::string_view(record.data(), record.size()));
        const char* colour = pane.colour == PaneColour::Red ? "red"
            : pane.colour == PaneColour::Green             ? "green"
                                                           : "black";
        PrintLine("[index] " + pane.text + "  (" + colour + ")");
    }

    void Validate() { m_validator.Validate(); }

    // The same check as the windowed client's; what it found is printed. No installer is
    // prepared here: the headless client never installs an update.
    void StartUpdateCheck()
    {
        const CSettings& settings = CSettings::GetInstance();
        m_update = std::make_shared<CAutoUpdate>(this);
        m_update->SetListUrl(settings.WangTongUser() != 0 ? settings.UpdateList1() : settings.UpdateList());
        if (const auto failed = TakeFailedInstall(m_update->DownloadDir()))
            PrintLine("[update] " + failed->Message());
        m_update->SetFinishedHandler([this](const UpdateRunReport& report) {
            const std::string line = UpdateReportLine(report);
            // The line is built first and captured by value, so the queued call needs nothing from
            // the report, which may be gone by then; the printing happens on this object's thread.
            QMetaObject::invokeMethod(this, [line] { PrintLine(line); }, Qt::QueuedConnection);
        });
        if (!m_update->Start())
            PrintLine("[update] 启动自动更新线程失败");
    }

    // NoUpdate leaves the switch and is split by curVersion: empty means the check could not be
    // made, anything else that there is no newer version. With newVersion 2.1, curVersion 2.0 and
    // files 3, Downloaded names both versions and the 3 files.
    static std::string UpdateReportLine(const UpdateRunReport& r)
    {
        const std::string versions = "最新的版本 " + r.newVersion + "，目前的版本 " + r.curVersion;
        switch (r.result) {
        case UpdateRunReport::Result::Deferred:
            return "[update] 有新版本（" + versions + "），网络繁忙时段暂缓升级";
        case UpdateRunReport::Result::Downloaded:
            return "[update] 有新版本（" + versions + "），" + std::to_string(r.files) +
                   " 个文件已下载并验证，保存在 Download 目录；无界面客户端不安装更新";
        case UpdateRunReport::Result::DownloadFailed:
            return "[update] 有新版本（" + versions + "），下载失败";
        case UpdateRunReport::Result::SystemInstall:
            return "[update] 系统安装的程序不能自动更新（" + r.reason + "），未检查更新";
        case UpdateRunReport::Result::NoUpdate:
            break;
        }
        if (r.curVersion.empty())
            return "[update] 未能检查更新（QUORVEX_DEBUG=1 显示原因）";
        return "[update] 没有新版本（目前的版本 " + r.curVersion + "）";
    }

    void OnValidated(bool ok)
    {
        if (!ok)
            return;
        PrintLine("[web] 验证成功");
        // Validation can be asked for again through WMU_LINK_STATUS, and start on a running QTimer
        // would restart its interval, hence the isActive check. With neither --top nor an active
        // watch the tick never starts and the quote list stays closed.
        if ((m_options.top > 0 || m_watchActive) && !m_tick.isActive())
            m_tick.start();
    }

    // The stored 自选股 and its alerts, the run's own --alert conditions beside them (never
    // saved), and --watch CODES as the rows to print, in their order.
    void SetUpWatch()
    {
        WatchList list = WatchStore().Load();
        for (const std::string& code : m_options.watchCodes) {
            // Contains is asked first, so a code already stored is accepted silently even when the
            // list is full; only a new code can meet the limit.
            if (!list.Contains(code) && list.Add(code) != WatchList::AddResult::Added)
                PrintLine("[watch] " + code + " 未加入：自选股已满 " + std::to_string(WatchList::kMaxCodes) + " 只");
        }
        for (const auto& [code, conditions] : m_options.alerts) {
            if (!list.MergeAlerts(code, conditions))
                PrintLine("[alert] " + code + " 的预警未设置：自选股已满 " + std::to_string(WatchList::kMaxCodes) + " 只");
        }
        m_printCodes.clear();
        for (const std::string& code : m_options.watchCodes) {
            // A code that did not fit was said so above; it has no row to print.
            if (list.Contains(code))
                m_printCodes.push_back(code);
        }
        if (m_options.watchCodes.empty()) {
            for (const WatchEntry& e : list.Entries())
                m_printCodes.push_back(e.code);
        }
        bool anyAlert = false;
        for (const WatchEntry& e : list.Entries())
            anyAlert = anyAlert || e.alerts.Any();
        // An alert alone makes the watch active: its quotes are then drained and checked on the
        // ticks, but PrintWatch stays off unless --watch was given.
        m_watchActive = m_options.watch || anyAlert;
        if (m_watchActive)
            m_watch.SetList(list);
    }

    // Works in two phases. Ticks retry Load until the table has rows, then one tick opens the list
    // and returns; printing begins with the next. If the rows are there at the third tick, ticks 1
    // and 2 end early, tick 3 subscribes and requests the reports, and tick 4 prints.
    void OnTick()
    {
        if (!m_tableOpen) {
            // The list opens once the code tables have brought its rows, as a user would open it.
            m_table.Load();
            if (m_table.RowCount() == 0)
                return;
            if (m_options.top > 0) {
                // Subscribed only for --top, since the drain below is skipped without it and an
                // unread inbox would keep growing.
                CHQManager::GetInstance().Subscribe(m_inbox);
                m_inboxSubscribed = true;
            }
            if (m_watchActive)
                m_watch.RefreshNames();
            m_tableOpen = true;
            m_link.RequestFullReports();
            return;
        }
        if (m_watchActive) {
            std::vector<FiredAlert> fired;
            m_watch.Drain(NowMs(), {}, fired);
            for (const FiredAlert& a : fired)
                PrintLine("[alert] " + a.Text());
            if (m_options.watch)
                PrintWatch();
        }
        if (m_options.top <= 0)
            return;
        m_table.Drain(m_inbox, [](std::span<const int32_t>) {});
        m_table.Sort(m_options.sortColumn, m_options.ascending);
        PrintTop();
    }

    static int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static std::string RowLine(const QuoteTable& table, int row)
    {
        std::string line = "  ";
        // Cells hold GBK text, so each is converted before it is made terminal-safe. Cells A, B
        // and C, with B the name, become two spaces, A, two spaces, B, a tab, C and two spaces.
        for (int c : {COL_CODE, COL_NAME, COL_LAST, COL_CHANGE_PCT, COL_CHANGE, COL_VOLUME, COL_AMOUNT}) {
            line += TerminalSafe(GbkToUtf8(table.Cell(row, c))) + (c == COL_NAME ? "\t" : "  ");
        }
        return line;
    }

    void PrintWatch()
    {
        PrintLine("[watch] 自选股 " + std::to_string(m_printCodes.size()));
        const QuoteTable& table = m_watch.Table();
        for (const std::string& code : m_printCodes)
            PrintSafeLine(RowLine(table, table.Find(code)));
    }

    void PrintTop()
    {
        const int rows = std::min(m_options.top, m_table.RowCount());
        PrintLine(std::string("[quotes] top ") + std::to_string(rows) + " by "
                  + QuoteColumnHeader(m_options.sortColumn) + (m_options.ascending ? " asc" : " desc"));
        for (int r = 0; r < rows; ++r)
            PrintSafeLine(RowLine(m_table, r));
    }

    const HeadlessOptions& m_options;
    CLoginDlgV2& m_logic;
    CMySocket& m_link;
    std::atomic<bool> m_built{false};
    std::atomic<bool> m_tableOpen{false};
    std::string m_lastLinkText;
    WebValidator m_validator;
    QTimer m_tick;
    QTimer m_feedTick;
    QuoteTable m_table;
    CDataHandle m_inbox;
    bool m_inboxSubscribed = false;
    WatchQuotes m_watch;
    bool m_watchActive = false;
    bool m_watchSubscribed = false;
    std::vector<std::string> m_printCodes;
    std::shared_ptr<CAutoUpdate> m_update;
};

// The signal handler writes to end 1 and the socket notifier in RunHeadless watches end 0; this
// turns a signal into an ordinary event on the main thread.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    char c = 1;
    // A signal handler may call only async-signal-safe functions; write is one, while Qt,
    // allocation and stdio are not. The result is dropped, as nothing could be done about a
    // failure here.
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

// The credentials as the dialog's boxes would hold them, made in a frame of their own and
// kept on the heap: the caller wipes the stack below it afterwards.
__attribute__((noinline)) std::shared_ptr<LoginControls> CredentialsFor(const HeadlessOptions& options,
                                                                       std::string* error)
{
    auto controls = std::make_shared<LoginControls>();
    std::string password = options.password;
    if (!options.passwordFile.empty())
        password = ReadPasswordFile(options.passwordFile, error);
    controls->regName = Utf8ToGbk(options.user);
    controls->password = Utf8ToGbk(password);
    WipeString(password);
    return controls;
}

__attribute__((noinline)) std::unique_ptr<HeadlessOptions> ParseOptionsOnHeap(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = std::make_unique<HeadlessOptions>(ParseHeadlessOptions(args));
    // The parser has copied what it needs by now, so these argument copies, one of which may hold
    // the password, are overwritten before they are freed.
    for (std::string& a : args)
        WipeString(a);
    return options;
}

} // namespace

std::string HeadlessUsage()
{
    return "Usage: quorvex --headless [--user NAME (--password PW | --password-file FILE) | --anonymous]\n"
           "                          [--top N] [--sort COLUMN] [--asc] [--duration SECONDS]\n"
           "                          [--watch [CODES]] [--alert CODE:COND]...\n"
           "The client without windows: logs in, prints the link state, the two indices, once a\n"
           "minute when the quotes last came (and how long the feed has been quiet, when it stops\n"
           "during trading hours) and, with --top, the first rows of the quote list once a second.\n"
           "\n"
           "  --user NAME          log in with this account\n"
           "  --password PW        its password (visible to other users of the machine; prefer\n"
           "                       --password-file)\n"
           "  --password-file F    read the password from F, which only its owner may read\n"
           "  --anonymous          log in anonymously\n"
           "                       (neither: the credentials remembered by the last login)\n"
           "  --top N              print the top N rows of the quote list once a second\n"
           "  --sort COLUMN        column number to sort by, 0-13 (default 3, change in percent)\n"
           "  --asc                sort ascending (default descending)\n"
           "  --duration SECONDS   end after this many seconds (default: until interrupted)\n"
           "  --watch [CODES]      print the rows of these six-digit codes (comma-separated), in\n"
           "                       this order, once a second; without codes the stored 自选股\n"
           "  --alert CODE:COND    a price alert for this run (repeatable); COND is price>=X,\n"
           "                       price<=Y, rise>=Z or fall>=Z (percent), several joined by\n"
           "                       commas. The stored alerts apply too; each that fires prints\n"
           "                       a line beginning [alert]\n"
           "  --crash-report yes|no  send a diagnostic file when the client crashes (default no)\n"
           "  -h, --help           display this help and exit\n"
           "      --version        output version information and exit\n"
           "\n"
           "After the login it checks once for a newer version, downloads and verifies its files\n"
           "into Download/ of the program folder and says so; it never installs them.\n"
           "\n"
           "Exit status: 0 when ended by --duration, Ctrl+C or SIGTERM, 1 when the login fails for\n"
           "good, 2 for wrong options or an unusable password file.\n";
}

// Stops at the first problem with error set; the caller must test showHelp, showVersion and error
// before using the rest. "--top 5 --help --bogus" yields showHelp and no error, while "--top x
// --help" stops at the bad number and never sees --help.
HeadlessOptions ParseHeadlessOptions(const std::vector<std::string>& args)
{
    // --watch is listed without a value because its codes are optional; listed with one, it would
    // swallow the argument after it, as in "--watch --top 5".
    static const std::vector<OptionDef> knownOptions = {
        {"--headless", false}, {"--help", false},   {"-h", false},           {"--version", false},
        {"--user", true},      {"--password", true}, {"--password-file", true}, {"--anonymous", false},
        {"--top", true},       {"--sort", true},    {"--asc", false},        {"--duration", true},
        {"--crash-report", true}, {"--watch", false},    {"--alert", true},
    };
    HeadlessOptions o;
    // Accepts a decimal number from lo to hi inclusive and otherwise leaves *out alone. "12x"
    // fails because parsing stops at the x, an empty value is refused explicitly, and a number too
    // large for long sets errno. Use it only for options that take a value, since m.value is
    // dereferenced.
    auto number = [&](const MatchedOption& m, int lo, int hi, int* out) {
        const std::string& v = *m.value;
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || errno != 0 || n < lo || n > hi)
            o.error = "invalid value for " + m.name + ": '" + v + "'";
        else
            *out = static_cast<int>(n);
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size() && o.error.empty(); ++i) {
        if (optionsEnded) {
            o.error = "extra operand '" + args[i] + "'";
            break;
        }
        // The codes of --watch are optional: "--watch=CODES", or a next argument that begins
        // with a digit; a bare --watch shows the stored list.
        if (args[i].rfind("--watch=", 0) == 0) {
            o.watch = true;
            ParseWatchCodes(std::string_view(args[i]).substr(8), &o.watchCodes, &o.error);
            if (!o.error.empty())
                o.error = "invalid value for --watch: " + o.error;
            continue;
        }
        // i is passed by reference: for "--top 5" the match moves it onto the 5, and the loop's
        // own increment then goes on to the next option.
        const MatchedOption m = MatchOption(args, i, knownOptions);
        if (m.endOfOptions) {
            optionsEnded = true;
            continue;
        }
        if (!m.error.empty()) {
            o.error = m.error;
            break;
        }
        const std::string& a = m.name;
        // --help and --version act where they stand: what follows them is not looked at.
        if (a == "--help" || a == "-h") {
            o.showHelp = true;
            return o;
        }
        if (a == "--version") {
            o.showVersion = true;
            return o;
        }
        if (a == "--user")
            o.user = *m.value;
        else if (a == "--password")
            o.password = *m.value;
        else if (a == "--password-file")
            o.passwordFile = *m.value;
        else if (a == "--anonymous")
            o.anonymous = true;
        else if (a == "--top")
            number(m, 0, 10000, &o.top);
        else if (a == "--sort")
            number(m, 0, 13, &o.sortColumn);
        else if (a == "--asc")
            o.ascending = true;
        else if (a == "--duration")
            number(m, 0, 365 * 86400, &o.durationSeconds);
        else if (a == "--watch") {
            o.watch = true;
            // The next argument is checked for being non-empty before its first character is read.
            // ++i consumes the codes, so the next pass does not parse them again. In "--watch
            // --top 5" the dash leaves --top to be read as an option.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] >= '0' && args[i + 1][0] <= '9') {
                ParseWatchCodes(args[++i], &o.watchCodes, &o.error);
                if (!o.error.empty())
                    o.error = "invalid value for --watch: " + o.error;
            }
        } else if (a == "--alert") {
            std::string code;
            AlertConditions conditions;
            std::string why;
            if (ParseAlertOption(*m.value, &code, &conditions, &why))
                o.alerts.emplace_back(code, conditions);
            else
                o.error = "invalid value for --alert: " + why;
        } else if (a == "--crash-report") {
            // No one is there to ask: only yes or no.
            if (!ParseCrashAnswer(*m.value, &o.crashAnswer) || o.crashAnswer == CrashAnswer::Ask)
                o.error = "invalid value for --crash-report: '" + *m.value + "'";
        }
    }
    // Conflicts are checked after the loop, so the order of the options does not matter, and only
    // when no error is set, so the first message is kept.
    if (o.error.empty() && o.anonymous && !o.user.empty())
        o.error = "--anonymous and --user exclude each other";
    if (o.error.empty() && !o.password.empty() && !o.passwordFile.empty())
        o.error = "--password and --password-file exclude each other";
    return o;
}

// Sets error on failure, including a file with nothing but line ends, and then returns an empty
// string. On success error is left untouched, so it must be empty when passed in.
std::string ReadPasswordFile(const std::string& path, std::string* error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot read the password file " + path;
        return {};
    }
    // The mask covers the permission bits of group and others: 0600 gives 0 and passes, 0640 gives
    // 040 and is refused.
    if ((st.st_mode & 077) != 0) {
        *error = "the password file " + path + " may be read by others; make it mode 0600";
        return {};
    }
    auto text = ReadFileLimited(path, 4096);
    if (!text) {
        *error = "cannot read the password file " + path;
        return {};
    }
    std::string pw = *text;
    // Removes trailing line ends in either style but keeps spaces, which may belong to the
    // password: "abc " followed by CR and LF keeps its space.
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r'))
        pw.pop_back();
    if (pw.empty())
        *error = "the password file " + path + " is empty";
    return pw;
}

int RunHeadless(const HeadlessOptions& options)
{
    InstallCrashHandler(options.crashAnswer, false);
    std::string error;
    std::shared_ptr<LoginControls> controls = CredentialsFor(options, &error);
    ScrubStackBelow();
    if (!error.empty()) {
        std::fprintf(stderr, "quorvex: %s\n", error.c_str());
        return 2;
    }

    CHQManager::GetInstance().Start(6000);
    CCodeTable::GetInstance().Open();

    QThread linkThread;
    linkThread.setObjectName("link");
    // finished is emitted on the ending thread, and the direct connection keeps the call there. An
    // automatic one would run it on the main thread, where the QThread object lives, and release
    // the wrong thread's state.
    QObject::connect(&linkThread, &QThread::finished, &linkThread, ReleaseThreadCryptoState,
                     Qt::DirectConnection);
    CMySocket& link = CMySocket::GetInstance();
    CSettings& settings = CSettings::GetInstance();
    SettingsAdapter settingsAdapter(settings);
    UserStore store;
    // On the heap: the logic keeps the password.
    auto logicOwner = std::make_unique<CLoginDlgV2>(settingsAdapter, link, store, options.timings);
    CLoginDlgV2& logic = *logicOwner;
    LoginStateOf<CLoginDlgV2> loginState(logic);

    QObject mainThreadAnchor;
    ConsoleView view(&mainThreadAnchor, logic);
    // Declared after the logic and the view, so it is destroyed before them, and its update check
    // and subscriptions end while they still exist.
    ConsoleMain console(options, logic, link);
    settings.SetMessageSink([&view](const std::string& text) { view.ShowMessage(text); });

    logic.SetView(&view);
    logic.SetMainWindow(&console);
    link.SetOwner(&logic);
    link.SetLoginState(&loginState);
    link.SetUi(&view);
    link.SetMainFrame(&console);
    IndexStore::GetInstance().SetMainFrame(&console);

    // loggedIn comes from the logic on the link thread; the queued connection brings OnLoggedIn to
    // the main thread, where its timers and printing state belong.
    QObject::connect(&logic, &CLoginDlgV2::loggedIn, &console, [&console] { console.OnLoggedIn(); },
                     Qt::QueuedConnection);

    // Pop-ups become printed lines; the manager is made here, on this thread.
    ConsolePopMsgFactory popupLines(PrintLine, [&settings] { return settings.Domain(); });
    CPopMsgManager& popups = CPopMsgManager::GetInstance();
    popups.SetFactory(&popupLines);
    link.Router().SetPopMsgHook([&popups](std::string_view document) { popups.ProcessMsgFile(document); });

    link.moveToThread(&linkThread);
    logic.moveToThread(&linkThread);
    linkThread.start();
    // Queued ahead of the login call below; calls queued to one object run in order, so the thread
    // is prepared before the login begins.
    QMetaObject::invokeMethod(&logic, [] { CMiniDumper::PrepareThread(); }, Qt::QueuedConnection);

    // The credentials given on the command line, as the dialog's boxes would hold them.
    const bool typed = !options.user.empty();
    const bool anonymous = options.anonymous;
    QMetaObject::invokeMethod(&logic, [&logic, controls, typed, anonymous] {
        if (typed || anonymous) {
            // Named on the command line: start from the typed values, not remembered ones.
            logic.StartWith(*controls, anonymous);
        } else {
            logic.OnInitDialog(*controls);
        }
        // Wiped only after the logic has been handed the values; a wipe on the main thread could
        // run before this queued call and leave it an empty password.
        WipeString(controls->password);
    }, Qt::QueuedConnection);

    if (::pipe(g_signalPipe) == 0) {
        // The handlers are installed only once the pipe exists, because OnSignal does nothing but
        // write to it.
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    auto finish = [&] {
        // An anonymous session signs off first, as the windowed client does on exit.
        if (logic.IsGuest() && logic.IsLogined()) {
            link.SetExitPending(true);
            // If the sign-off cannot be started, the code falls through and exits at once.
            // Otherwise the run stays open until WMU_LOGOUT_DONE ends it, or for five seconds at
            // most.
            if (link.GuestSignOff(logic.User())) {
                QTimer::singleShot(5000, [] { QCoreApplication::exit(0); });
                return;
            }
        }
        QCoreApplication::exit(0);
    };
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &console, finish);
    if (options.durationSeconds > 0)
        QTimer::singleShot(options.durationSeconds * 1000, &console, finish);

    int rc = QCoreApplication::exec();

    // Runs on the link thread while this one waits, so capturing by reference is sound. An object
    // can be moved only by the thread it lives on, which is why the move back happens here. It
    // must come before quit: with that event loop ended, the blocking call would never return.
    QMetaObject::invokeMethod(&logic, [&] {
        link.SetOwner(nullptr);
        link.CloseSocket();
        MoveToThreadWithoutTimers({&logic, &link}, QCoreApplication::instance()->thread());
    }, Qt::BlockingQueuedConnection);
    linkThread.quit();
    linkThread.wait();
    // These process-wide objects hold pointers to locals of this function, among them view,
    // console and popupLines, so they are cleared before the locals go. The pop-up hook goes
    // first, so the router passes no new document to a manager that is shutting down.
    link.Router().SetPopMsgHook({});
    popups.Shutdown();
    popups.SetFactory(nullptr);
    IndexStore::GetInstance().SetMainFrame(nullptr);
    link.SetMainFrame(nullptr);
    link.SetUi(nullptr);
    link.SetLoginState(nullptr);
    settings.SetMessageSink({});
    return rc;
}

// Returns 2 for wrong options and 1 for a program folder that cannot be made ready. Help and
// version are answered before the folder is touched, so they work without one.
int RunHeadlessClient(int argc, char** argv)
{
    std::unique_ptr<HeadlessOptions> options = ParseOptionsOnHeap(argc, argv);
    ScrubStackBelow();
    if (options->showHelp) {
        std::printf("%s", HeadlessUsage().c_str());
        return 0;
    }
    if (options->showVersion) {
        std::printf("%s", VersionText().c_str());
        return 0;
    }
    if (!options->error.empty()) {
        std::fprintf(stderr, "quorvex: %s\n%s", options->error.c_str(), TryHelpLine(true).c_str());
        return 2;
    }
    if (!ReadyProgramFolder())
        return 1;
    // The application object has to exist before the event loop, timers and notifier that
    // RunHeadless uses. options stays alive in this frame for the whole run, since ConsoleMain
    // keeps a reference to it.
    QCoreApplication app(argc, argv);
    return RunHeadless(*options);
}
