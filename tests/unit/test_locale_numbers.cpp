// The numbers of the status panes and the quote cells under a locale that writes decimals
// with a comma: the application object takes the C library's locale from the environment, so
// a subscriber's LC_NUMERIC must change none of them.

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "link/status_text.h"
#include "market/cell_number.h"
#include "market/format_number.h"

namespace {

// LC_NUMERIC set to the first decimal-comma locale the system has, for one scope.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() : m_old(std::setlocale(LC_NUMERIC, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                m_name = name;
                return;
            }
        }
    }
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, m_old.c_str()); }
    // Empty when none is installed.
    const std::string& Name() const { return m_name; }

private:
    std::string m_old;
    std::string m_name;
};

// A 71-byte index record: code first, previous close at 23, latest at 39, amount at 51.
std::string IndexRecord(float prevClose, float last, float amount)
{
    std::string r(71, '\0');
    std::memcpy(r.data(), "000001", 6);
    std::memcpy(r.data() + 23, &prevClose, 4);
    std::memcpy(r.data() + 39, &last, 4);
    std::memcpy(r.data() + 51, &amount, 4);
    return r;
}

} // namespace

TEST(LocaleNumbers, PanesAndCellsIgnoreADecimalCommaLocale)
{
    DecimalCommaLocale locale;
    if (locale.Name().empty())
        GTEST_SKIP() << "no de_DE.UTF-8 locale on this system (scripts/deps.sh generates it)";
    // The C library itself now reads "0.50" as 0: what the client must not depend on.
    ASSERT_EQ(std::strtod("0.50", nullptr), 0.0) << locale.Name();

    struct Case {
        float prevClose, last, amount;
        const char* text; // after the label
        PaneColour colour;
    };
    const Case cases[] = {
        {10.0f, 10.5f, 56789.0f, "10.50    0.50    5.00%    5.68万", PaneColour::Red},
        {10.0f, 9.5f, 123456789.0f, "9.50    -0.50    -5.00%    1.23亿", PaneColour::Green},
        {1.0f, 1.005f, 9999.0f, "1.01    0.01    0.50%    9999.00", PaneColour::Red},
        {1.0f, 0.996f, 0.0f, "1.00    -0.00    -0.40%    0.00", PaneColour::Black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PaneText pane = IndexPaneText("上证", IndexRecord(c.prevClose, c.last, c.amount));
        EXPECT_EQ(pane.text, std::string("上证") + c.text);
        EXPECT_EQ(pane.colour, c.colour);
    }

    // The quote cells are written and read back the same way.
    EXPECT_EQ(FormatNumber(1234.5678, 2), "1234.57");
    EXPECT_EQ(FormatNumber(-0.125, 1), "-0.1");
    EXPECT_EQ(CellDouble("+0.50"), 0.5);
    EXPECT_EQ(CellFloat("12.34"), 12.34f);
    EXPECT_EQ(CellDouble("1,5"), 1.0);
}
