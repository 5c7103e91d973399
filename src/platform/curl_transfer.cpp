/*
 * Runs blocking libcurl downloads and uploads and boils each outcome down to a TransferResult. Get
 * and PutFile share one path: reset the per-transfer State, set the options, run the handle in
 * Perform, and let Finish translate the curl code. Meanwhile libcurl calls the static State
 * callbacks, which move the data and note in flags why they broke off. No lock guards the State,
 * so one object carries one transfer at a time.
 */
#include "platform/curl_transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

namespace {

void GlobalInit()
{
    // Global set-up has to be complete before the first handle is made; call_once makes other
    // threads constructing a CurlTransfer wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds only the letters A to Z, so the result does not depend on the locale.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Digits at the front of a text as a number; -1 when there are none or it is absurdly long.
int64_t LeadingNumber(std::string_view text, size_t* used)
{
    int64_t n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Leaves room for one more digit: with n at most (INT64_MAX - 9) / 10, n * 10 + 9 still
        // fits. On this early return *used is not written, so it counts only after a result of 0
        // or more.
        if (n > (INT64_MAX - 9) / 10)
            return -1;
        n = n * 10 + (text[i] - '0');
        ++i;
    }
    *used = i;
    return i == 0 ? -1 : n;
}

// "bytes 100-199/1000", "bytes 100-199/*", "bytes */1000".
void ParseContentRange(std::string_view value, TransferHead& head)
{
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (!StartsWithNoCase(value, "bytes"))
        return;
    value.remove_prefix(5);
    while (!value.empty() && (value.front() == ' ' || value.front() == '='))
        value.remove_prefix(1);
    size_t used = 0;
    if (!value.empty() && value.front() == '*') {
        value.remove_prefix(1);
    } else {
        const int64_t first = LeadingNumber(value, &used);
        if (first < 0)
            return;
        head.rangeFirst = first;
        value.remove_prefix(used);
        // For "100-199/1000" rangeFirst is 100 by now; the last byte 199 is skipped unread, and
        // the total 1000 follows the slash.
        const size_t slash = value.find('/');
        if (slash == std::string_view::npos)
            return;
        value.remove_prefix(slash);
    }
    if (value.empty() || value.front() != '/')
        return;
    value.remove_prefix(1);
    // A total of "*" gives -1 here, which leaves rangeTotal as unknown.
    const int64_t total = LeadingNumber(value, &used);
    if (total >= 0)
        head.rangeTotal = total;
}

// FTP verbs whose replies the owner wants to see.
bool ReportedVerb(std::string_view verb)
{
    // USER and PASS are not in the list, so replies to the login do not reach the owner.
    for (const char* v : {"TYPE", "PASV", "EPSV", "SIZE", "REST", "RETR", "STOR"}) {
        if (verb == v)
            return true;
    }
    return false;
}

std::string TrimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return std::string(line);
}

} // namespace

// libcurl holds this object's address as the callbacks' user pointer and writes into errorText, so
// the object sits on the heap behind m_state and must not move while the handle is in use.
struct CurlTransfer::State {
    CURL* curl = nullptr;
    // Transfers run through a multi handle so that a stop is seen within one poll period even
    // while nothing arrives (libcurl's own progress calls slow to one a second then). The
    // multi handle also keeps the connection between consecutive transfers.
    CURLM* multi = nullptr;
    static constexpr int kPollMs = 50;

    // Per transfer.
    const TransferOptions* options = nullptr;
    // Borrowed from the caller for one Get; null during uploads.
    TransferSink* sink = nullptr;
    TransferHead head;
    // Set once Begin has been called, which keeps it to one call per transfer.
    bool begun = false;
    // This flag and the next three record why a callback ended the transfer, since libcurl itself
    // then reports just a write error or an abort.
    bool declined = false;
    bool tooLarge = false;
    bool stopped = false;
    bool writeFailed = false;
    int64_t bodyBytes = 0;
    std::string lastVerb;
    int readFd = -1;
    std::string rangeText;
    char errorText[CURL_ERROR_SIZE] = {};

    // Must run before each transfer, or flags of the last one would decide the next result. The
    // handles are left alone, so the connection can be reused. The emptied errorText lets Finish
    // see whether libcurl wrote a message.
    void ResetTransfer(const TransferOptions& o, TransferSink* s)
    {
        options = &o;
        sink = s;
        head = TransferHead{};
        begun = declined = tooLarge = stopped = writeFailed = false;
        bodyBytes = 0;
        lastVerb.clear();
        errorText[0] = '\0';
    }

    // The head as libcurl knows it now; asked once the first body byte is here.
    bool BeginBody()
    {
        // Set before the sink is asked, so a refusal also counts as the one Begin call. The range
        // fields of the head were filled by OnHeader, as headers come ahead of the body.
        begun = true;
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        head.status = code;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            head.contentLength = length;
        if (sink != nullptr && !sink->Begin(head)) {
            declined = true;
            return false;
        }
        return true;
    }

    bool StopNow()
    {
        // An empty stopRequested means the transfer cannot be stopped; calling an empty
        // std::function would throw. The flag makes Finish report Stopped whatever error libcurl
        // gives for the abort.
        if (options->stopRequested && options->stopRequested()) {
            stopped = true;
            return true;
        }
        return false;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<State*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (StartsWithNoCase(line, "HTTP/")) {
            // A new response (after a redirect or a 100 Continue): forget the last one's range.
            self->head.rangeFirst = -1;
            self->head.rangeTotal = -1;
        } else if (StartsWithNoCase(line, "content-range:")) {
            line.remove_prefix(std::strlen("content-range:"));
            ParseContentRange(line, self->head);
        }
        // Any other count would make libcurl end the transfer.
        return n;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<State*>(user);
        const size_t n = size * count;
        // The sink sees the head before it gets any data. Returning 0 for a block of data makes
        // libcurl fail with a write error, and the flag set on the way tells Finish the real
        // reason.
        if (!self->begun && !self->BeginBody())
            return 0;
        if (self->StopNow())
            return 0;
        const int64_t cap = self->options->maxBodyBytes;
        // A block that would pass the cap is refused whole: with a cap of 1000 and 900 bytes
        // delivered, a block of 200 is dropped and bodyBytes stays 900, while a block of 100 still
        // fits.
        if (cap > 0 && self->bodyBytes + static_cast<int64_t>(n) > cap) {
            self->tooLarge = true;
            return 0;
        }
        if (self->sink != nullptr && !self->sink->Write(data, n)) {
            self->writeFailed = true;
            return 0;
        }
        // Counted only after the sink took the block, so bodyBytes never includes refused data.
        self->bodyBytes += static_cast<int64_t>(n);
        return n;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<State*>(user);
        if (self->StopNow())
            return CURL_READFUNC_ABORT;
        // A read of 0 bytes is the end of the file and tells libcurl the upload is complete. A
        // read interrupted by a signal is tried again; other errors abort the upload.
        for (;;) {
            const ssize_t got = ::read(self->readFd, buffer, size * count);
            if (got >= 0)
                return static_cast<size_t>(got);
            if (errno != EINTR)
                return CURL_READFUNC_ABORT;
        }
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<State*>(user);
        // A value other than 0 makes libcurl abort the transfer.
        return self->StopNow() ? 1 : 0;
    }

    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        auto* self = static_cast<State*>(user);
        std::string_view text(data, size);
        if (type == CURLINFO_HEADER_OUT) {
            // Only the verb is kept: the rest of a command may be a password.
            const size_t end = text.find_first_of(" \r\n");
            // "RETR /a/b.txt" is kept as "RETR". The verb stays until the next command, so both
            // the reply that opens a data transfer and the one that closes it are matched to it.
            self->lastVerb = std::string(text.substr(0, end));
        } else if (type == CURLINFO_HEADER_IN && ReportedVerb(self->lastVerb)) {
            // ftpReply can be called unchecked because CommonOptions installs this callback only
            // when it is set.
            self->options->ftpReply(TrimLineEnd(text));
        }
        return 0;
    }

    // Callers set their own options after this call, as the reset at its start would wipe them.
    // The reset also clears what an earlier transfer chose, such as upload or no body, but keeps
    // live connections.
    void CommonOptions(const TransferOptions& o)
    {
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, o.url.c_str());
        if (!o.userName.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, o.userName.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, o.password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, o.protocols.c_str());
        // The same list binds redirects, so a server cannot lead the transfer to a scheme the
        // caller did not allow.
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, o.protocols.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, o.maxRedirects > 0 ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(o.maxRedirects));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connectTimeoutMs));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.totalTimeoutMs));
        if (o.lowSpeedSeconds > 0) {
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.lowSpeedBytes));
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.lowSpeedSeconds));
        }
        // Signals cannot be used for time-outs in a program with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvex");
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(o.bufferBytes));
        // Lets libcurl refuse a body by its announced size; the count in OnWrite covers a body
        // whose size was not announced.
        if (o.maxBodyBytes > 0)
            curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBodyBytes));
        // FTP resume needs the list to be exactly "ftp"; with other lists the offset goes out as a
        // range. A resumeFrom of 1000 becomes "1000-", everything from byte 1000 on.
        if (o.resumeFrom > 0 && o.protocols == "ftp") {
            curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(o.resumeFrom));
        } else if (o.resumeFrom > 0) {
            // A plain Range header: libcurl's own resume would refuse a server that answers with
            // the whole file, which the caller wants to see and judge.
            rangeText = std::to_string(o.resumeFrom) + "-";
            curl_easy_setopt(curl, CURLOPT_RANGE, rangeText.c_str());
        }

        // FTP: passive mode with PASV, one command with the whole path instead of a walk of
        // CWDs, and the data connection to the control connection's address.
        curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(curl, CURLOPT_FTP_SKIP_PASV_IP, 1L);
        if (o.ftpActive) {
            // "-" lets libcurl pick the local address itself. In active mode the server connects
            // back, and the accept time-out limits the wait for that.
            curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
            curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(o.connectTimeoutMs));
        }

        if (o.stopRequested) {
            // Progress calls are off by default, so without this line OnProgress would not run.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &State::OnProgress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        }
        if (o.ftpReply) {
            curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &State::OnDebug);
            curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
            // libcurl calls the debug function only in verbose mode; with OnDebug installed the
            // protocol text goes there instead of to stderr.
            curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        }
    }

    CURLcode Perform()
    {
        // Without a usable multi handle the transfer still runs, but a stop is then noticed only
        // when libcurl calls one of the callbacks.
        if (multi == nullptr || curl_multi_add_handle(multi, curl) != CURLM_OK)
            return curl_easy_perform(curl);
        CURLcode result = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            // Only one handle is in the multi handle, so 0 running means this transfer is over.
            // Its result comes through the message queue and is copied out at once, because the
            // message does not outlive the handle's removal.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
                        result = msg->data.result;
                }
                break;
            }
            if (options->stopRequested && StopNow()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Returns early when a socket has something to do, so the poll period delays only the
            // stop check and not the data.
            if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
        }
        // Reached from every way out of the loop; a handle left inside could not be added for the
        // next transfer.
        curl_multi_remove_handle(multi, curl);
        return result;
    }

    // Needs options and sink still set, so Get and PutFile clear them only afterwards.
    TransferResult Finish(CURLcode rc)
    {
        TransferResult r;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            r.remoteSize = length;
        r.bodyBytes = bodyBytes;
        if (rc == CURLE_OK) {
            // An empty body never reaches OnWrite, so the sink gets its Begin call here and may
            // still decline. A size query asked for no body and skips this, as do uploads, which
            // have no sink.
            if (!begun && sink != nullptr && !options->sizeOnly && !BeginBody())
                r.code = TransferResult::Code::Declined;
            else
                r.code = TransferResult::Code::Ok;
            return r;
        }
        r.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        // libcurl keeps the first message of a transfer, which may be a passing complaint (an
        // address of the active FTP mode that did not suit); a time-out says so itself.
        if (rc == CURLE_OPERATION_TIMEDOUT && r.error.find("timed out") == std::string::npos
            && r.error.find("Timeout") == std::string::npos)
            r.error = curl_easy_strerror(rc);
        using Code = TransferResult::Code;
        // The flags come before the curl code: a sink that declines shows up as a plain write
        // error, which the switch below would turn into Failed.
        if (stopped)
            r.code = Code::Stopped;
        else if (declined)
            r.code = Code::Declined;
        else if (tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            r.code = Code::TooLarge;
        else if (writeFailed)
            r.code = Code::Failed;
        else {
            switch (rc) {
            case CURLE_PARTIAL_FILE:
                r.code = Code::CutShort;
                break;
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
                // The same error means two things: after 500 body bytes the body was cut short,
                // with none it never started.
                r.code = bodyBytes > 0 ? Code::CutShort : Code::Failed;
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
            case CURLE_LOGIN_DENIED:
            case CURLE_FTP_WEIRD_SERVER_REPLY:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
                r.code = Code::ConnectFailed;
                break;
            case CURLE_REMOTE_FILE_NOT_FOUND:
            case CURLE_FTP_COULDNT_RETR_FILE:
            case CURLE_FILE_COULDNT_READ_FILE:
                r.code = Code::NotFound;
                break;
            case CURLE_FTP_COULDNT_USE_REST:
                r.code = Code::RestRefused;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                r.code = Code::TimedOut;
                break;
            default:
                r.code = Code::Failed;
                break;
            }
        }
        return r;
    }
};

CurlTransfer::CurlTransfer() : m_state(std::make_unique<State>())
{
    GlobalInit();
    // Either call may return null. Get and PutFile report a missing easy handle as an error, and
    // Perform manages without the multi handle.
    m_state->curl = curl_easy_init();
    m_state->multi = curl_multi_init();
}

CurlTransfer::~CurlTransfer()
{
    // Perform has already taken the easy handle out of the multi handle, so the two can be
    // released one after the other.
    if (m_state->curl != nullptr)
        curl_easy_cleanup(m_state->curl);
    if (m_state->multi != nullptr)
        curl_multi_cleanup(m_state->multi);
}

TransferResult CurlTransfer::Get(const TransferOptions& options, TransferSink* sink)
{
    State& s = *m_state;
    if (s.curl == nullptr) {
        // A fresh result already has the code Failed, so only the text is filled in.
        TransferResult r;
        r.error = "curl_easy_init failed";
        return r;
    }
    s.ResetTransfer(options, sink);
    s.CommonOptions(options);
    if (options.sizeOnly)
        curl_easy_setopt(s.curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(s.curl, CURLOPT_HEADERFUNCTION, &State::OnHeader);
    curl_easy_setopt(s.curl, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(s.curl, CURLOPT_WRITEFUNCTION, &State::OnWrite);
    curl_easy_setopt(s.curl, CURLOPT_WRITEDATA, &s);
    // A stop requested beforehand keeps the transfer from starting at all. StopNow has set the
    // flag by then, so Finish returns Stopped.
    const CURLcode rc = s.StopNow() ? CURLE_ABORTED_BY_CALLBACK : s.Perform();
    TransferResult r = s.Finish(rc);
    // Both point to objects of the caller and may dangle once this call returns.
    s.options = nullptr;
    s.sink = nullptr;
    return r;
}

TransferResult CurlTransfer::PutFile(const TransferOptions& options, const std::string& localPath)
{
    const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TransferResult r;
        r.error = "cannot read " + localPath;
        return r;
    }
    // The overload leaves the descriptor open, so it is closed here whatever the result.
    TransferResult r = PutFile(options, fd, localPath);
    ::close(fd);
    return r;
}

TransferResult CurlTransfer::PutFile(const TransferOptions& options, int fd, const std::string& name)
{
    State& s = *m_state;
    TransferResult r;
    if (s.curl == nullptr) {
        r.error = "curl_easy_init failed";
        return r;
    }
    struct stat st {};
    // The size is given to libcurl before the upload and the descriptor is rewound, which is why
    // pipes and other special files are refused.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_SET) != 0) {
        r.error = "cannot read " + name;
        return r;
    }
    s.ResetTransfer(options, nullptr);
    s.readFd = fd;
    s.CommonOptions(options);
    curl_easy_setopt(s.curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(s.curl, CURLOPT_READFUNCTION, &State::OnRead);
    curl_easy_setopt(s.curl, CURLOPT_READDATA, &s);
    curl_easy_setopt(s.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    // Missing folders can only be made while walking the path folder by folder.
    if (options.createMissingFolders) {
        // Replaces the single-command path method that CommonOptions has just set, so it has to
        // come after that call.
        curl_easy_setopt(s.curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
        curl_easy_setopt(s.curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    }
    const CURLcode rc = s.StopNow() ? CURLE_ABORTED_BY_CALLBACK : s.Perform();
    s.readFd = -1;
    r = s.Finish(rc);
    // libcurl counts an HTTP answer of 403 as a completed exchange and returns CURLE_OK. Get
    // leaves such answers as Ok, and its sink can judge them by the head's status.
    if (r.code == TransferResult::Code::Ok && r.status >= 400)
        r.code = TransferResult::Code::Failed; // an HTTP PUT the server refused
    s.options = nullptr;
    return r;
}
