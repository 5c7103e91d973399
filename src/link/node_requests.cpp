// The request groups of CMySocket: each builds its node requests afresh and sends them in
// order. They run on the thread of their caller (the full reports excepted, which look at the
// connection on the link thread); SendPacket keeps whole frames apart.

#include "link/my_socket.h"

#include <QThread>

#include "config/settings.h"
#include "link/packets.h"
#include "link/quote_feed.h"
#include "platform/diag_log.h"

namespace {

std::string TrimBlanks(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A path longer than the request's field would be cut and name another node (a long user
// name's TrackMsgNoRead.msg would become "...\TrackMsgNoRe"): such a request is not sent.
void SendNodeRequest(CMySocket& link, int32_t datatype, const std::string& path)
{
    if (path.size() > kMaxNodePathChars) {
        DiagLogf("节点路径超过%zu字节，请求未发送：%s", kMaxNodePathChars, path.c_str());
        return;
    }
    link.SendPacket(BuildNodeRequest(datatype, path));
}

} // namespace

void CMySocket::RequestSettings()
{
    DiagLog("RequestSettings");
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\System\\Settings.xml"));
}

void CMySocket::ReportInstallTag()
{
    const CSettings& settings = m_router.Settings();
    if (!settings.InstallTagPresent())
        return;
    const std::string tag = settings.InstallTag();
    if (tag.empty())
        return;
    SendPacket(BuildInstallTag(User(), tag));
}

void CMySocket::RequestIndexQuotes()
{
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SH\\HQ\\000001.RPT"));
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SZ\\HQ\\399001.RPT"));
}

void CMySocket::SubscribeIndexQuotes()
{
    RequestIndexQuotes();
    SendPacket(BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SH\\HQ\\000001.RPT"));
    SendPacket(BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SZ\\HQ\\399001.RPT"));
    RequestCodeTables();
}

void CMySocket::RequestCodeTables()
{
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SH\\CodeTable\\SH.cod"));
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SZ\\CodeTable\\SZ.cod"));
}

void CMySocket::RequestFullReports()
{
    // Decided on the link's thread, where the connection's state lives.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { RequestFullReports(); }, Qt::QueuedConnection);
        return;
    }
    // Once per connection, and only on a logged-in one: requests made while the link is down
    // would be dropped, and the flag is set again only when a connection begins or ends, so
    // the list would stay without reports for the whole next connection.
    if (!IsConnected() || !Logined())
        return;
    if (!m_needFullReports.exchange(false))
        return;
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SH\\HQ\\all.RPT"));
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SZ\\HQ\\all.RPT"));
    SendPacket(BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SH\\HQ\\smallupdatepart.SRPT"));
    SendPacket(BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SZ\\HQ\\smallupdatepart.SRPT"));
    m_router.Feed().IncrementalSubscribed();
}

void CMySocket::RequestFullSnapshot()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { RequestFullSnapshot(); }, Qt::QueuedConnection);
        return;
    }
    if (!IsConnected() || !Logined())
        return;
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SH\\HQ\\all.RPT"));
    SendPacket(BuildNodeRequest(DT_NODE, "Root\\SZ\\HQ\\all.RPT"));
}

void CMySocket::RequestPopMsgs()
{
    const std::string user = TrimBlanks(User());
    const std::string userFolder = "Root\\PopMsg\\" + user + "\\";
    SendNodeRequest(*this, DT_SUBSCRIBE_NODE, "Root\\PopMsg\\Quorvex.msg");
    SendNodeRequest(*this, DT_SUBSCRIBE_NODE, userFolder + "System.msg");
    SendNodeRequest(*this, DT_SUBSCRIBE_NODE, userFolder + "TrackMsg.msg");
    SendNodeRequest(*this, DT_NODE, "Root\\PopMsg\\Action.msg");
    SendNodeRequest(*this, DT_NODE, "Root\\PopMsg\\Product.msg");
    SendNodeRequest(*this, DT_NODE, userFolder + "Gifts.msg");
    SendNodeRequest(*this, DT_NODE, userFolder + "TrackMsgNoRead.msg");
}

void CMySocket::ReportPopMsgClosed(std::string_view first, std::string_view second)
{
    SendPacket(BuildPopMsgClosed(first, second));
}
