/*
 * Turns each pop-up message into one line of terminal text and passes it to a print callback. The
 * factory builds the whole line when the entry is created; the entry holds it until Start prints
 * it and marks itself closed, so no window ever exists.
 */
#include "app/headless_popups.h"

#include "platform/gbk.h"
#include "popup/pop_msg_rules.h"

namespace {

// The filter runs on the UTF-8 text, where every byte of a multi-byte character is 0x80 or above,
// so only real control characters turn into blanks: "A\nB" becomes "A B".
std::string ConsoleText(const std::string& gbk)
{
    std::string text = GbkToUtf8(gbk);
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            c = ' ';
    }
    return text;
}

class ConsolePopMsg final : public IPopMsgEntry {
public:
    explicit ConsolePopMsg(std::string line, const ConsolePopMsgFactory::Print& print)
        : m_line(std::move(line)), m_print(print)
    {
    }
    bool Start() override
    {
        if (m_print)
            m_print(m_line);
        m_bClosed = true;
        return true;
    }
    bool Closed() const override { return m_bClosed; }
    bool WindowExists() const override { return false; }
    void CloseAtExit() override { m_bClosed = true; }

private:
    std::string m_line;
    ConsolePopMsgFactory::Print m_print;
    bool m_bClosed = false;
};

} // namespace

std::string PopMsgConsoleLine(const PopMsgItem& item, const std::string& domain)
{
    const std::string_view content = item.Content;
    std::string line = "[popup] " + ConsoleText(item.Title);
    // The split is made on the GBK bytes, at a character boundary, so that each half is still
    // whole characters when it is converted.
    const size_t at = FindOnGbkBoundary(content, kSubtitleSeparator);
    if (at != std::string_view::npos) {
        line += " — " + ConsoleText(std::string(content.substr(0, at)));
        line += " — " + ConsoleText(std::string(content.substr(at + kSubtitleSeparator.size())));
    } else {
        line += " — " + ConsoleText(item.Content);
    }
    if (!item.ForMore.Url.empty())
        line += " — " + ConsoleText(domain + item.ForMore.Url);
    return line;
}

std::unique_ptr<IPopMsgEntry> ConsolePopMsgFactory::Create(const PopMsgItem& item, QObject*)
{
    return std::make_unique<ConsolePopMsg>(PopMsgConsoleLine(item, m_domain ? m_domain() : std::string()),
                                           m_print);
}
