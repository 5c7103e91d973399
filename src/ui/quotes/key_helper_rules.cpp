/*
 * Plain text and position arithmetic for the keyboard helper, with no state kept between calls.
 */
#include "ui/quotes/key_helper_rules.h"

#include "market/code_table.h"

std::string KeyHelperRowText(const CodeMatch& match)
{
    static constexpr const char* kGap = "         ";
    std::string row;
    // The 18 is the two nine-space gaps, so appending needs no second allocation.
    row.reserve(match.code.size() + match.name.size() + match.initials.size() + 18);
    row += match.code;
    row += kGap;
    row += match.name;
    row += kGap;
    row += match.initials;
    return row;
}

QPoint KeyHelperTopLeft(const QRect& workArea, const QSize& frameSize)
{
    return {workArea.x() + workArea.width() - kKeyHelperRightInset - frameSize.width(),
            workArea.y() + workArea.height() - kKeyHelperBottomInset - frameSize.height()};
}

int KeyHelperMoveSelection(int selected, int count, int step)
{
    if (selected < 0 || selected >= count)
        return selected;
    // With 5 rows, Down from row 4 gives 5, which is out of range, so 4 stays selected.
    const int next = selected + step;
    return next >= 0 && next < count ? next : selected;
}
