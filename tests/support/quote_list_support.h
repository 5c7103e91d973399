#pragma once

// Shared pieces of the quote list and keyboard helper tests: a code database made by the
// code table itself, full-report records, loaded settings, and events sent as a user would.

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "config/settings.h"
#include "market/code_record.h"
#include "market/code_table.h"
#include "market/quote_records.h"
#include "market/stock_type.h"
#include "platform/gbk.h"
#include "test_paths.h"

struct TestShare {
    std::string code;
    std::string market; // "SH" or "SZ"
    std::string name;   // UTF-8
};

// Writes Data/cod.db under `programDir` through CCodeTable's own report update.
inline bool MakeCodeDb(const std::string& programDir, const std::vector<TestShare>& shares)
{
    std::filesystem::create_directories(programDir + "/Data");
    CCodeTable table;
    if (!table.Open(programDir + "/Data/cod.db"))
        return false;
    for (const char* market : {"SH", "SZ"}) {
        std::string body;
        for (const TestShare& s : shares)
            if (s.market == market)
                body += EncodeCodeRecord({s.code, Utf8ToGbk(s.name), static_cast<int32_t>(ClassifyStock(s.market, s.code))});
        if (!body.empty() && table.Update(market, body) != 1)
            return false;
    }
    return true;
}

struct Quote {
    float prevClose = 0, open = 0, high = 0, low = 0, last = 0;
    int64_t volume = 0;
    float amount = 0, bid = 0, ask = 0;
};

inline std::string ReportRecord(const std::string& market, const std::string& code, const Quote& q)
{
    QuoteReportRecord r;
    r.SetMarket(market);
    r.SetCode(code);
    r.prevClose = q.prevClose;
    r.open = q.open;
    r.high = q.high;
    r.low = q.low;
    r.last = q.last;
    r.volume = q.volume;
    r.amount = q.amount;
    r.bid = q.bid;
    r.ask = q.ask;
    return r.Encode();
}

// The process's settings, loaded once from a Settings.xml with one domain; the stock data
// pages go to http://data.test.
inline const CSettings& LoadedSettings()
{
    static TempDir dir;
    static const bool loaded = [] {
        WriteFile(dir.File("Settings.xml"),
                  "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Settings><Server><Item Port=\"8000\">"
                  "127.0.0.1</Item></Server><Domain>http://web.test/</Domain></Settings>\n");
        ScopedEnv prog{"QUORVEX_PROGRAM_DIR", dir.path()};
        ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path() + "/cfg"};
        ScopedEnv data{"QUORVEX_DATA_HOST", "http://data.test"};
        CSettings& s = CSettings::GetInstance();
        return s.Load() && s.SelectServer();
    }();
    (void)loaded;
    return CSettings::GetInstance();
}

inline void SendKey(QWidget* target, int key, const QString& text = {},
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// A key pressed and released as the window system delivers it: queued for the window, which
// hands it to its focus widget when the event loop gets to it.
inline void PostKey(QObject* target, int key, const QString& text = {})
{
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

inline void SendClick(QWidget* target, const QPoint& at, bool doubleClick = false,
                      Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent ev(type, local, global, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &ev);
    };
    send(QEvent::MouseButtonPress, button);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (doubleClick) {
        send(QEvent::MouseButtonDblClick, button);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
}
