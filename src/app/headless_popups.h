#pragma once

#include <functional>
#include <memory>
#include <string>

#include "popup/pop_msg_manager.h"

// One line for a pop-up message on a terminal: "[popup] title — subtitle — body", then
// " — " and the link's address (`domain` + ForMore.Url) when it has one; the subtitle part
// only when the content holds one. The body is not cut. Control characters from the server
// become blanks, so a message cannot break the line or drive the terminal. UTF-8.
std::string PopMsgConsoleLine(const PopMsgItem& item, const std::string& domain);

// The headless client's pop-ups: each prints its line and is closed at once. Nothing is
// clicked or dismissed, so no read receipt is ever sent.
class ConsolePopMsgFactory final : public IPopMsgFactory {
public:
    using Print = std::function<void(const std::string& line)>;
    using Domain = std::function<std::string()>;
    ConsolePopMsgFactory(Print print, Domain domain) : m_print(std::move(print)), m_domain(std::move(domain)) {}
    std::unique_ptr<IPopMsgEntry> Create(const PopMsgItem& item, QObject* target) override;

private:
    Print m_print;
    Domain m_domain;
};
