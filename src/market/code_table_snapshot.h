#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market/code_table.h"

// An immutable copy of the code table for lookups, in row (rowid) order: per row the texts a
// lookup returns (GBK), the characters of each searched column as LIKE reads them and the
// alternative initials of the name (its other readings, GetAlternativeInitials), which are
// searched like the stored initials. It is made of blocks that later copies share, so
// replacing one market does not copy the other.
class CodeTableSnapshot {
public:
    using OptionalText = std::optional<std::string_view>;
    static constexpr int kColumns = 3;  // code, initials, name

    // One row as the database holds it. Texts are UTF-8 (nullopt for NULL); a column that is
    // not searchable (a BLOB that LIKE refuses) matches nothing. `nameGbk`, when given, is
    // the GBK text that the stored name converts back to.
    struct Row {
        int64_t rowid = 0;
        OptionalText code, name, initials;
        int32_t market = 0;                 // as read back (0 when not a number)
        std::array<bool, 2> inMarket = {};  // whether "Market=0" / "Market=1" holds
        std::array<bool, 3> searchable = {true, true, true};  // code, name, initials
        std::optional<std::string_view> nameGbk;
        // The alternative initials when the caller has them (GetAlternativeInitials of the
        // name); null: worked out from the name here.
        const std::vector<std::string>* alternatives = nullptr;
    };

    struct Block;

    class Builder {
    public:
        explicit Builder(size_t rows = 0);
        void Add(const Row& row);
        size_t Size() const;
        // The copy made of `base`'s blocks (less the rows of market `dropMarket`, when it is
        // 0 or 1) followed by the rows added here.
        std::shared_ptr<const CodeTableSnapshot> Finish(const CodeTableSnapshot* base = nullptr,
                                                        int32_t dropMarket = -1);

    private:
        std::shared_ptr<Block> m_block;
    };

    CodeTableSnapshot();
    ~CodeTableSnapshot();

    size_t Size() const;
    // Rows for which "Market=<market>" holds (market 0 or 1).
    size_t CountInMarket(int32_t market) const;

    // The lookup of CCodeTable::Search on this copy.
    int Search(std::string_view typedGbk, std::vector<CodeMatch>& out) const;

private:
    std::vector<std::shared_ptr<const Block>> m_blocks;  // in rowid order
};
