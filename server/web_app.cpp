#include "web_app.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

#include <utility>

#include <QFile>

#include "bmp_image.h"
#include "market/stock_type.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"

namespace qvdemo {

namespace {

const char kStyle[] =
    "body{font-family:sans-serif;margin:16px;color:#333}h1{color:#ba1500;font-size:20px}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
    "th{background:#f4f4f4}.up{color:#d00}.down{color:#308014}iframe{border:1px solid #ccc}";

std::string Page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>" + HtmlEscape(title) +
           "</title><style>" + kStyle + "</style></head>\n<body>\n" + body + "\n</body></html>\n";
}

HttpResponse Html(std::string html, int status = 200)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(html);
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

HttpResponse Text(std::string text, const char* type = "text/plain; charset=utf-8")
{
    HttpResponse r;
    r.contentType = type;
    r.body = std::move(text);
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

HttpResponse NotFound(const std::string& path)
{
    return Html(Page("未找到页面", "<h1>404</h1><p>页面 " + HtmlEscape(path) + " 不存在。</p>"), 404);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool ParseInt(const std::string& s, int64_t& out)
{
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::string Price(float v, int decimals = 2)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
    return buf;
}

// A link target from the client that may be shown inside a page: a path on this service,
// never another site or a script.
bool IsLocalLink(const std::string& link)
{
    if (link.empty() || link.size() > 2000)
        return false;
    if (link.find("://") != std::string::npos || link.rfind("//", 0) == 0 || link.find('\\') != std::string::npos)
        return false;
    std::string l = Lower(link);
    if (l.rfind("javascript:", 0) == 0 || l.rfind("data:", 0) == 0 || l.rfind("vbscript:", 0) == 0)
        return false;
    for (char c : link) {
        if (static_cast<unsigned char>(c) < 32)
            return false;
    }
    return true;
}

const char kNavigation[] =
    "<ul id=\"nav\">"
    "<li><a id=\"lnkTrack\" href=\"/Nuvaro/Track3/Default.aspx\">跟踪中心</a></li>"
    "<li><a id=\"lnkNewIndex\" href=\"/Nuvaro/Track3/NewIndex.aspx\">新版跟踪</a></li>"
    "<li><a id=\"lnkPaper\" href=\"/Nuvaro/Track3/Paper_search.aspx?kw=\">研报搜索</a></li>"
    "<li><a id=\"lnkMessage\" href=\"/Nuvaro/Message/Message.aspx?list=1\" target=\"_blank\">消息中心（新窗口）</a></li>"
    "<li><a id=\"lnkWindow\" href=\"#\" onclick=\"window.open('/Nuvaro/Track3/OpenWindow.aspx');return false;\">"
    "打开新窗口</a></li>"
    "<li><a id=\"lnkRegister\" href=\"/register/login.aspx\">注册账号</a></li>"
    "<li><a id=\"lnkBrowser\" href=\"/Nuvaro/Track3/Default.aspx?openclient=1\">在系统浏览器中打开</a></li>"
    "<li><a id=\"lnkHelp\" href=\"/Nuvaroweb/Help.html\">帮助</a></li>"
    "</ul>";

// Text fields in the page itself and in an inner frame, so typing can be tried in both.
const char kInputs[] =
    "<form id=\"search\" action=\"/Nuvaro/Track3/Paper_search.aspx\" method=\"get\">"
    "<input type=\"text\" id=\"kw\" name=\"kw\" size=\"20\"/> "
    "<textarea id=\"note\" rows=\"2\" cols=\"30\"></textarea> "
    "<input type=\"submit\" value=\"搜索\"/></form>"
    "<iframe id=\"inner\" name=\"inner\" src=\"/Nuvaro/Track3/Frame.aspx\" width=\"420\" height=\"90\"></iframe>";

} // namespace

HttpResponse WebApp::Handle(const HttpRequest& request)
{
    // The query of the RePass page carries a password: only the path is logged.
    DiagLogf("http: %s %s\n", request.method.c_str(), request.path.c_str());
    std::string path = Lower(request.path);

    using Route = std::function<HttpResponse()>;
    const std::map<std::string, Route> routes = {
        {"/nuvaro/track/repass.aspx", [&] { return RePass(request); }},
        {"/nuvaro/usercenter/validate.aspx", [&] { return Validate(request); }},
        {"/nuvaro/index/index.aspx", [&] { return MainPage(request); }},
        {"/nuvaro/track3/default.aspx",
         [&] {
             return Html(Page("跟踪中心", "<h1>跟踪中心</h1><p>您关注的股票的最新跟踪。</p>" + std::string(kInputs) +
                                              kNavigation));
         }},
        {"/nuvaro/track3/newindex.aspx",
         [&] {
             return Html(Page("新版跟踪", "<h1>新版跟踪</h1>" + std::string(kInputs) + kNavigation));
         }},
        {"/nuvaro/track3/frame.aspx",
         [&] {
             return Html(Page("内嵌页", "<p>内嵌框架：<input type=\"text\" id=\"innerText\" name=\"innerText\"/></p>"));
         }},
        {"/nuvaro/track3/paper_search.aspx",
         [&] {
             std::string kw = request.Param("kw").value_or("");
             return Html(Page("研报搜索",
                              "<h1>研报搜索</h1><form action=\"Paper_search.aspx\" method=\"get\">"
                              "关键字 <input type=\"text\" id=\"kw\" name=\"kw\" value=\"" +
                                  HtmlEscape(kw) +
                                  "\"/> 日期 <input type=\"text\" id=\"day\" name=\"day\"/>"
                                  "<input type=\"submit\" value=\"搜索\"/></form>"
                                  "<iframe id=\"picker\" src=\"My97DatePicker.htm\" width=\"240\" height=\"160\"></iframe>"
                                  "<p>没有找到与“" +
                                  HtmlEscape(kw) + "”相关的研报。</p>"));
         }},
        {"/nuvaro/track3/my97datepicker.htm",
         [&] {
             std::string days;
             for (int d = 1; d <= 28; ++d)
                 days += "<td>" + std::to_string(d) + "</td>" + (d % 7 == 0 ? "</tr><tr>" : "");
             return Html(Page("日期选择", "<input type=\"text\" id=\"pick\"/><table><tr>" + days + "</tr></table>"));
         }},
        {"/nuvaro/track3/openwindow.aspx",
         [&] {
             return Html(Page("新窗口", "<h1>新窗口</h1><p>这是由页面打开的窗口。</p>"
                                        "<a id=\"lnkMore\" href=\"/Nuvaro/Track3/NewIndex.aspx\" target=\"_blank\">再打开一个窗口</a> "
                                        "<a id=\"lnkClose\" href=\"#\" onclick=\"window.close();return false;\">关闭窗口</a>"));
         }},
        {"/nuvaro/track3/sessionout.aspx", [&] { return SessionOut(request); }},
        {"/nuvaro/track3/loganalyzers/loghome.aspx", [&] { return LogAnalysis(request); }},
        {"/web/stock/stock_data.aspx", [&] { return StockData(request); }},
        {"/nuvaro/message/message.aspx", [&] { return MessageList(request); }},
        {"/nuvaro/message/messageview.aspx", [&] { return MessageView(request); }},
        {"/nuvaroweb/help.html",
         [&] {
             return Html(Page("帮助", "<h1>Quorvex 帮助</h1><p>在行情列表中直接键入代码、名称或拼音首字母即可查找股票。</p>"
                                      "<p>弹窗消息可点击查看详情；关闭主窗口后程序在通知区域继续运行。</p>"));
         }},
        {"/nuvaro/about/index.html", [&] { return About(request); }},
        {"/register/login.aspx",
         [&] {
             return Html(Page("注册", "<h1>注册新用户</h1><form>用户名 <input type=\"text\" name=\"u\"/> 密码 "
                                      "<input type=\"password\" name=\"p\"/></form>"));
         }},
        {"/register/products_findpass.aspx",
         [&] { return Html(Page("找回密码", "<h1>找回密码</h1><form>用户名 <input type=\"text\" name=\"u\"/></form>")); }},
        {"/", [&] { return Html(Page("Quorvex", "<h1>Quorvex</h1><p>沪深两市股票跟踪服务。</p>" + std::string(kNavigation))); }},
        {"/update/updatelist.xml", [&] { return UpdateList(request); }},
        {"/update/updatelist.xml.sig", [&] { return UpdateListSignature(); }},
        {"/nuvaro/pic/loginbgv3.bmp", [&] { return Picture(request); }},
    };

    if (auto it = routes.find(path); it != routes.end())
        return it->second();
    if (path.rfind("/update/files/", 0) == 0)
        return UpdateFile(request.path.substr(std::string("/update/files/").size()));
    return NotFound(request.path);
}

HttpResponse WebApp::RePass(const HttpRequest& request)
{
    std::string password = request.Param("pwd").value_or("");
    std::string value = m_state.accounts.IssueRePass(password);
    // The client reads this as XML: the text of the first div in the top-level body.
    std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<body xmlns=\"http://www.w3.org/1999/xhtml\">\n";
    if (!value.empty())
        page += "  <div>" + value + "</div>\n";
    else
        page += "  <div></div>\n  <p>密码错误，请重新输入。</p>\n";
    page += "</body>\n";
    return Text(page, "text/html; charset=utf-8");
}

HttpResponse WebApp::Validate(const HttpRequest& request)
{
    std::string user = request.Param("UserName").value_or("");
    // The client leaves blanks at the ends of the name out; a stray one from elsewhere is
    // not part of the name either.
    while (!user.empty() && user.front() == ' ')
        user.erase(0, 1);
    while (!user.empty() && user.back() == ' ')
        user.pop_back();
    std::string token = request.Param("Validate").value_or("");
    std::string versionText = request.Param("Version").value_or("");
    int64_t version = 0;
    if (!m_state.validateEnabled)
        return Text("Failed: 验证服务暂停", "text/html; charset=utf-8");
    if (user.empty() || token.empty())
        return Text("Failed: 缺少用户名或验证码", "text/html; charset=utf-8");
    if (!ParseInt(versionText, version) || version < m_state.options.minBuild)
        return Text("Failed: 客户端版本过低，请升级", "text/html; charset=utf-8");
    if (!m_state.accounts.TokenValid(user, token))
        return Text("Failed: 用户验证失败", "text/html; charset=utf-8");
    return Text("Succeed", "text/html; charset=utf-8");
}

HttpResponse WebApp::MainPage(const HttpRequest& request)
{
    std::string body = "<h1>跟踪首页</h1><p>欢迎使用 Quorvex 股票跟踪服务。</p>";
    if (auto open = request.Param("openUrl"); open && IsLocalLink(*open)) {
        std::string src = open->front() == '/' ? *open : "/" + *open;
        body += "<iframe id=\"opened\" src=\"" + HtmlEscape(src) + "\" width=\"720\" height=\"300\"></iframe>";
    }
    body += kInputs;
    body += kNavigation;

    // The day's leaders of both markets, from the simulated market.
    if (m_state.market) {
        const auto& secs = m_state.market->Securities();
        std::vector<std::pair<double, size_t>> moves;
        for (size_t i = 0; i < secs.size(); ++i) {
            const auto& q = m_state.market->Quote(i);
            if (secs[i].type == TYPE_A_SHARE && q.last > 0 && q.prevClose > 0)
                moves.emplace_back((q.last - q.prevClose) / q.prevClose * 100.0, i);
        }
        size_t n = std::min<size_t>(10, moves.size());
        std::partial_sort(moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(n), moves.end(),
                          [](auto& a, auto& b) { return a.first > b.first; });
        body += "<h2>涨幅榜</h2><table id=\"leaders\"><tr><th>代码</th><th>名称</th><th>现价</th><th>涨幅%</th></tr>";
        for (size_t k = 0; k < n; ++k) {
            const auto& s = secs[moves[k].second];
            const auto& q = m_state.market->Quote(moves[k].second);
            body += "<tr><td>" + s.code + "</td><td>" + HtmlEscape(GbkToUtf8(s.nameGbk)) + "</td><td>" + Price(q.last) +
                    "</td><td class=\"up\">" + Price(static_cast<float>(moves[k].first)) + "</td></tr>";
        }
        body += "</table>";
    }
    return Html(Page("Quorvex 跟踪首页", body));
}

HttpResponse WebApp::StockData(const HttpRequest& request)
{
    std::string code = request.Param("SECCODE").value_or("");
    int64_t market = -1;
    bool okMarket = ParseInt(request.Param("Market").value_or(""), market) && (market == MARKET_SH || market == MARKET_SZ);
    std::optional<size_t> i;
    if (okMarket && m_state.market)
        i = m_state.market->Find(static_cast<int32_t>(market), code);
    if (!i)
        return Html(Page("个股资料", "<h1>个股资料</h1><p>未找到证券 " + HtmlEscape(code) + "。</p>"), 404);
    const auto& s = m_state.market->Securities()[*i];
    const auto& q = m_state.market->Quote(*i);
    int decimals = s.tick < 0.01 ? 3 : 2;
    std::string name = HtmlEscape(GbkToUtf8(s.nameGbk));
    std::string body = "<h1 id=\"name\">" + name + "（" + s.code + "）</h1><table id=\"quote\">";
    auto row = [&](const char* label, const std::string& value) {
        body += std::string("<tr><th>") + label + "</th><td>" + value + "</td></tr>";
    };
    row("市场", market == MARKET_SH ? "上海" : "深圳");
    row("现价", Price(q.last, decimals));
    row("昨收", Price(q.prevClose, decimals));
    row("今开", Price(q.open, decimals));
    row("最高", Price(q.high, decimals));
    row("最低", q.low > 9999 && s.type != TYPE_INDEX ? "—" : Price(q.low, decimals));
    row("总量", std::to_string(q.volume));
    row("总金额", Price(q.amount, 0));
    body += "</table>";
    return Html(Page(GbkToUtf8(s.nameGbk) + " 个股资料", body));
}

HttpResponse WebApp::LogAnalysis(const HttpRequest& request)
{
    std::string code = request.Param("code").value_or("");
    std::optional<size_t> i;
    if (m_state.market) {
        i = m_state.market->Find(MARKET_SH, code);
        if (!i)
            i = m_state.market->Find(MARKET_SZ, code);
    }
    if (!i)
        return Html(Page("日志分析", "<h1>日志分析</h1><p>未找到证券 " + HtmlEscape(code) + "。</p>"), 404);
    const auto& s = m_state.market->Securities()[*i];
    const auto& q = m_state.market->Quote(*i);
    std::string body = "<h1 id=\"name\">" + HtmlEscape(GbkToUtf8(s.nameGbk)) + "（" + s.code + "）跟踪日志</h1>";
    body += "<table id=\"log\"><tr><th>时间</th><th>事件</th><th>价格</th></tr>";
    // Log lines made from the code so the page is the same every time it is opened.
    const char* events[] = {"大单买入", "大单卖出", "放量上攻", "缩量回调", "机构调研", "主力净流入"};
    uint32_t h = static_cast<uint32_t>(std::hash<std::string>{}(s.code));
    for (int k = 0; k < 6; ++k) {
        char when[16];
        std::snprintf(when, sizeof when, "%02d:%02d", 9 + (k * 37 + static_cast<int>(h % 30)) / 60 % 6,
                      (k * 37 + static_cast<int>(h % 30)) % 60);
        float p = q.prevClose * (1.0f + static_cast<float>(static_cast<int>((h >> k) % 11) - 5) / 100.0f);
        body += std::string("<tr><td>") + when + "</td><td>" + events[(h + static_cast<uint32_t>(k)) % 6] + "</td><td>" +
                Price(p) + "</td></tr>";
    }
    body += "</table>";
    return Html(Page(GbkToUtf8(s.nameGbk) + " " + s.code + " 跟踪日志", body));
}

HttpResponse WebApp::MessageList(const HttpRequest& /*request*/)
{
    std::string body = "<h1>消息中心</h1><ul id=\"messages\">";
    for (auto it = m_state.messages.rbegin(); it != m_state.messages.rend(); ++it) {
        body += "<li><a href=\"/Nuvaro/Message/MessageView.aspx?id=" + std::to_string(it->id) + "\">" +
                HtmlEscape(it->title) + "</a> " + HtmlEscape(it->time) + "</li>";
    }
    if (m_state.messages.empty())
        body += "<li>暂无消息</li>";
    body += "</ul>";
    return Html(Page("消息中心", body));
}

HttpResponse WebApp::MessageView(const HttpRequest& request)
{
    int64_t id = 0;
    const BoardMessage* m = nullptr;
    if (ParseInt(request.Param("id").value_or(""), id) && id > 0 && id < INT32_MAX)
        m = m_state.FindMessage(static_cast<int>(id));
    if (m == nullptr)
        return Html(Page("消息", "<h1>消息</h1><p>消息不存在或已删除。</p>"), 404);
    std::string content = m->content;
    if (auto sep = content.find("@#$"); sep != std::string::npos)
        content = content.substr(0, sep) + "\n" + content.substr(sep + 3);
    return Html(Page(m->title, "<h1 id=\"title\">" + HtmlEscape(m->title) + "</h1><p id=\"time\">" + HtmlEscape(m->time) +
                                   "</p><p id=\"content\">" + HtmlEscape(content) +
                                   "</p><p><a href=\"/Nuvaro/Message/Message.aspx?list=1\">全部消息</a></p>"));
}

HttpResponse WebApp::SessionOut(const HttpRequest& request)
{
    std::string user = GbkToUtf8(request.Param("user").value_or(""));
    return Html(Page("会话结束", "<h1>会话已结束</h1><p>用户 <span id=\"user\">" + HtmlEscape(user) +
                                     "</span> 的会话已结束，请重新登录。</p>"));
}

std::optional<std::string> WebApp::UpdateListDocument() const
{
    const std::string base = m_state.addresses.Domain() + "update/files/";
    const std::string& file = m_state.options.updateListFile;
    if (file.empty())
        return m_state.updates.BuildList(m_state.updateInfo, base);
    // Read afresh for every request, so a test can publish one list after another.
    QFile f(QString::fromStdString(file));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::string doc = f.readAll().toStdString();
    const std::string placeholder = "{files}";
    for (size_t at = 0; (at = doc.find(placeholder, at)) != std::string::npos; at += base.size())
        doc.replace(at, placeholder.size(), base);
    return doc;
}

HttpResponse WebApp::UpdateList(const HttpRequest& /*request*/)
{
    const auto doc = UpdateListDocument();
    if (!doc)
        return NotFound("/update/UpdateList.xml");
    return Text(*doc, "text/xml; charset=utf-8");
}

HttpResponse WebApp::UpdateListSignature()
{
    const auto doc = UpdateListDocument();
    const std::string& mode = m_state.updateSignMode;
    if (!doc || mode == "none")
        return NotFound("/update/UpdateList.xml.sig");
    std::string sig = m_state.updateSigner.SignBase64(mode == "other" ? *doc + "<!-- another list -->\n" : *doc);
    if (mode == "bad" && !sig.empty())
        sig[0] = sig[0] == 'A' ? 'B' : 'A'; // still base64, no longer the signature
    return Text(sig + "\n");
}

HttpResponse WebApp::UpdateFile(const std::string& name)
{
    const auto* f = m_state.updates.Find(name);
    if (f == nullptr)
        return NotFound("/update/files/" + name);
    HttpResponse r;
    r.contentType = "application/octet-stream";
    r.filePath = f->path;
    r.noContentLength = m_state.options.noContentLength;
    r.cutAfter = std::exchange(m_state.updateCutNext, -1);
    r.stallAfter = std::exchange(m_state.updateStallNext, -1);
    return r;
}

HttpResponse WebApp::Picture(const HttpRequest& /*request*/)
{
    HttpResponse r;
    r.contentType = "image/bmp";
    r.body = MakeBackgroundBitmap(400, 300, m_state.options.bgPicVersion);
    r.rangeable = true;
    return r;
}

HttpResponse WebApp::About(const HttpRequest& /*request*/)
{
    size_t n = m_state.market ? m_state.market->Securities().size() : 0;
    return Html(Page("关于", "<h1>关于 Quorvex</h1><p>开发行情服务，模拟沪深两市 <span id=\"count\">" +
                                 std::to_string(n) + "</span> 只证券。</p>"));
}

} // namespace qvdemo
