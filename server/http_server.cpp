/*
 * Serves HTTP/1.x on the loopback interface, with one HttpConnection per accepted socket, driven
 * by the Qt event loop. Received bytes collect in m_buffer; ProcessBuffer takes requests off its
 * front, asks the handler for a response and passes it to Respond, which writes the head and then
 * the body. A file body sets m_busy and goes out in pieces through PumpFile, woken by
 * bytesWritten; parsing waits for it, so answers keep the order of the requests. Once m_closing is
 * set, further input is dropped.
 */
#include "http_server.h"

#include <QHostAddress>

#include "platform/diag_log.h"

namespace qvdemo {

namespace {

// PumpFile checks the high-water mark before it reads a chunk, so a body can leave just under 256
// + 64 = 320 KiB queued in the socket, whatever the file's size.
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kHighWater = 256 * 1024;

std::string StatusLine(int status)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + HttpReason(status) + "\r\n";
}

} // namespace

// The handler is held by reference, so it must outlive the connection. The idle time is copied, so
// a later SetIdleTimeout affects new connections and not this one.
HttpConnection::HttpConnection(QTcpSocket* socket, const HttpHandler& handler, bool rangeEnabled, int idleMs,
                               QObject* parent)
    : QObject(parent), m_socket(socket), m_handler(handler), m_rangeEnabled(rangeEnabled), m_idleMs(idleMs)
{
    m_socket->setParent(this);
    m_idle.setSingleShot(true);
    // Unparsed bytes with no body under way mean that a request arrived in part, which earns a
    // 408. An idle keep-alive connection, a stalled body or a close the peer does not complete is
    // simply aborted.
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_buffer.empty() && !m_busy)
            SendError(408);
        else
            m_socket->abort();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::OnReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::OnBytesWritten);
    // Deletion waits for the event loop because the signal can fire from inside one of this
    // object's own methods, for instance during abort().
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    Touch();
}

void HttpConnection::Touch()
{
    m_idle.start(m_idleMs);
}

void HttpConnection::OnReadyRead()
{
    Touch();
    QByteArray data = m_socket->readAll();
    if (m_closing)
        return;
    m_buffer.append(data.constData(), static_cast<size_t>(data.size()));
    // A pipelining peer may queue requests while a file streams; it may not queue without
    // bound.
    if (m_buffer.size() > HttpRequestParser::kMaxHeadBytes + HttpRequestParser::kMaxBodyBytes + 4096) {
        SendError(413);
        return;
    }
    ProcessBuffer();
}

void HttpConnection::ProcessBuffer()
{
    // Respond leaves m_busy set when a file body is still going out, which ends the loop;
    // OnBytesWritten calls back in later. Answers that are complete at once let the loop go
    // straight on to the next pipelined request.
    while (!m_busy && !m_closing && !m_buffer.empty()) {
        HttpRequest request;
        int errorStatus = 400;
        auto status = m_parser.Parse(m_buffer, request, errorStatus);
        if (status == HttpRequestParser::Status::NeedMore)
            return;
        if (status == HttpRequestParser::Status::Bad) {
            DiagLogf("http: bad request (%d), connection closed\n", errorStatus);
            SendError(errorStatus);
            return;
        }
        HttpResponse response;
        if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
            response.status = 405;
            response.body = "method not allowed\n";
            response.contentType = "text/plain; charset=utf-8";
            response.headers.emplace_back("Allow", "GET, HEAD, POST");
        } else {
            response = m_handler(request);
        }
        Respond(request, std::move(response));
    }
}

// Bypasses Respond, as there may be no valid request to answer. disconnectFromHost closes after
// the queued bytes have been written, so the peer can still read the error.
void HttpConnection::SendError(int status)
{
    if (m_closing)
        return;
    std::string body = std::to_string(status) + " " + HttpReason(status) + "\n";
    std::string head = StatusLine(status) + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    m_socket->write((head + body).c_str(), static_cast<qint64>(head.size() + body.size()));
    m_closing = true;
    m_buffer.clear();
    m_socket->disconnectFromHost();
}

void HttpConnection::Respond(const HttpRequest& request, HttpResponse response)
{
    bool head = request.method == "HEAD";
    m_closeAfter = response.closeAfter || !request.KeepAlive();

    uint64_t size = 0;
    if (!response.filePath.empty()) {
        m_file = std::make_unique<QFile>(QString::fromStdString(response.filePath));
        if (!m_file->open(QIODevice::ReadOnly)) {
            m_file.reset();
            // The whole response is replaced, so its extra headers and test modes go too; the
            // close decision taken above stays in m_closeAfter.
            response = HttpResponse{};
            response.status = 404;
            response.contentType = "text/plain; charset=utf-8";
            response.body = "not found\n";
        } else {
            size = static_cast<uint64_t>(m_file->size());
        }
    }
    bool fromFile = m_file != nullptr;
    if (!fromFile)
        size = response.body.size();

    if (response.noContentLength)
        m_closeAfter = true; // the end of the connection is the end of the body
    bool rangeable = m_rangeEnabled && !response.noContentLength && (fromFile || response.rangeable) &&
                     response.status == 200;
    uint64_t first = 0;
    uint64_t length = size;
    std::string extra;
    if (rangeable) {
        extra += "Accept-Ranges: bytes\r\n";
        std::string rangeHeader = request.Header("range");
        if (!rangeHeader.empty()) {
            // With size 1000 and a range of 200 to 299, first is 200, length is 299 - 200 + 1 =
            // 100, and the header reads bytes 200-299/1000. An ignored range leaves status 200 and
            // the full length.
            ByteRange r = ParseRange(rangeHeader, size);
            if (r.kind == ByteRange::Unsatisfiable) {
                response.status = 416;
                extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
                length = 0;
                m_file.reset();
                fromFile = false;
                response.body.clear();
            } else if (r.kind == ByteRange::Satisfiable) {
                response.status = 206;
                first = r.first;
                length = r.last - r.first + 1;
                extra += "Content-Range: bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
                         std::to_string(size) + "\r\n";
            }
        }
    }

    std::string headText = StatusLine(response.status);
    headText += "Server: quorvex-demo-server\r\n";
    headText += "Content-Type: " + response.contentType + "\r\n";
    if (!response.noContentLength)
        headText += "Content-Length: " + std::to_string(length) + "\r\n";
    headText += extra;
    for (auto& [name, value] : response.headers)
        headText += name + ": " + value + "\r\n";
    headText += m_closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    headText += "\r\n";
    m_socket->write(headText.data(), static_cast<qint64>(headText.size()));

    // A HEAD answer carries the same length header as its GET would, but no body. m_busy stays
    // false here, so ProcessBuffer simply goes on.
    if (head || length == 0) {
        m_file.reset();
        FinishResponse();
        return;
    }
    if (fromFile) {
        if (!m_file->seek(static_cast<qint64>(first))) {
            m_file.reset();
            m_closing = true;
            m_socket->abort();
            return;
        }
        m_fileRemaining = length;
        m_bodyEnd = BodyEnd::Whole;
        // The limits count from the start of the part being sent, after any range. With length
        // 1000 and cutAfter 300, Content-Length says 1000 and 300 bytes follow. A limit at or
        // above length has no effect, and cutAfter wins when both apply.
        if (response.cutAfter >= 0 && static_cast<uint64_t>(response.cutAfter) < length) {
            m_fileRemaining = static_cast<uint64_t>(response.cutAfter);
            m_bodyEnd = BodyEnd::Cut;
        } else if (response.stallAfter >= 0 && static_cast<uint64_t>(response.stallAfter) < length) {
            m_fileRemaining = static_cast<uint64_t>(response.stallAfter);
            m_bodyEnd = BodyEnd::Stall;
        }
        m_busy = true;
        PumpFile();
        return;
    }
    m_socket->write(response.body.data() + first, static_cast<qint64>(length));
    FinishResponse();
}

// Tops up the socket's queue and returns; the file position and m_fileRemaining hold the progress
// until OnBytesWritten calls again.
void HttpConnection::PumpFile()
{
    while (m_file && m_fileRemaining > 0 && m_socket->bytesToWrite() < kHighWater) {
        QByteArray chunk = m_file->read(std::min<qint64>(kChunk, static_cast<qint64>(m_fileRemaining)));
        if (chunk.isEmpty()) {
            // The file shrank under us: the promised length cannot be kept, so the
            // connection ends rather than send a wrong body.
            m_file.reset();
            m_busy = false;
            m_closing = true;
            m_socket->abort();
            return;
        }
        m_socket->write(chunk);
        m_fileRemaining -= static_cast<uint64_t>(chunk.size());
    }
    // m_file and m_busy stay set, so pipelined requests remain unanswered and the idle timer takes
    // its abort branch.
    if (m_fileRemaining == 0 && m_file && m_bodyEnd == BodyEnd::Stall)
        return; // nothing more is sent; the peer or the idle timer ends the connection
    if (m_fileRemaining == 0 && m_file && m_bodyEnd == BodyEnd::Cut) {
        // The connection ends (after what is buffered has left) short of the promised length.
        m_file.reset();
        m_busy = false;
        m_closing = true;
        m_buffer.clear();
        m_socket->disconnectFromHost();
        return;
    }
    if (m_fileRemaining == 0 && m_file) {
        m_file.reset();
        m_busy = false;
        FinishResponse();
    }
}

// Outgoing bytes count as activity, so a slow download is not timed out while the peer keeps
// taking data.
void HttpConnection::OnBytesWritten()
{
    Touch();
    if (!m_busy)
        return;
    PumpFile();
    // The body is done: go on with requests that queued behind it. (While ProcessBuffer
    // runs it continues by itself, so it is only re-entered from here, on a fresh stack.)
    if (!m_busy)
        ProcessBuffer();
}

void HttpConnection::FinishResponse()
{
    if (m_closeAfter) {
        m_closing = true;
        m_buffer.clear();
        m_socket->disconnectFromHost();
    }
}

HttpServer::HttpServer(HttpHandler handler, bool rangeEnabled, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_rangeEnabled(rangeEnabled)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::OnNewConnection);
}

// Binds to the loopback address, so other machines cannot connect. Port 0 lets the system choose a
// free port, which Port() then reports.
bool HttpServer::Listen(uint16_t port, std::string& error)
{
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        error = "HTTP server: " + m_server.errorString().toStdString();
        return false;
    }
    return true;
}

uint16_t HttpServer::Port() const
{
    return m_server.serverPort();
}

void HttpServer::OnNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_connections >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_connections;
        auto* conn = new HttpConnection(socket, m_handler, m_rangeEnabled, m_idleMs, this);
        // The count falls when the connection object is destroyed, not when it starts to close, so
        // closing connections still take up a place under kMaxConnections.
        connect(conn, &QObject::destroyed, this, [this] { --m_connections; });
    }
}

} // namespace qvdemo
