#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

// One link of a pop-up message (GBK bytes, as the document had them).
struct PopMsgLink {
    std::string Text;
    std::string Url;
};

// The further links of a message (OtherLink/Link), carried along and never shown. A pushed
// document may hold thousands of them, so a message keeps its links in one block instead of
// two strings each: one allocation per message rather than three or more.
class PopMsgLinks {
public:
    struct View {
        std::string_view Text;
        std::string_view Url;
    };

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = View;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = View;

        Iterator() = default;
        explicit Iterator(const char* at) : m_at(at) {}
        View operator*() const
        {
            const char* p = m_at;
            const std::string_view text = Take(p);
            return {text, Take(p)};
        }
        Iterator& operator++()
        {
            Take(m_at);
            Take(m_at);
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iterator&) const = default;

    private:
        const char* m_at = nullptr;
    };

    // Room for `links` links of `textBytes` bytes in all, so that appending them allocates once.
    void Reserve(size_t links, size_t textBytes) { m_block.reserve(links * 2 * sizeof(size_t) + textBytes); }
    void Append(std::string_view text, std::string_view url)
    {
        Put(text);
        Put(url);
        ++m_count;
    }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Iterator begin() const { return Iterator(m_block.data()); }
    Iterator end() const { return Iterator(m_block.data() + m_block.size()); }
    // Same links, in the same order.
    bool operator==(const PopMsgLinks&) const = default;

private:
    // Each text as its length (a size_t) followed by its bytes.
    void Put(std::string_view s)
    {
        const size_t n = s.size();
        m_block.append(reinterpret_cast<const char*>(&n), sizeof n);
        m_block.append(s);
    }
    static std::string_view Take(const char*& p)
    {
        size_t n;
        std::memcpy(&n, p, sizeof n);
        const std::string_view s(p + sizeof n, n);
        p += sizeof n + n;
        return s;
    }

    std::string m_block;
    size_t m_count = 0;
};

// One parsed pop-up message. Texts are GBK byte strings.
struct PopMsgItem {
    std::string Title;
    std::string Content;  // may hold "@#$": subtitle before, body after
    PopMsgLink ForMore;   // both empty when absent; an empty Url means no link
    PopMsgLinks OtherLinks; // carried along, never shown
    int32_t AutoClose = 0;
    int32_t Timer = 0;    // milliseconds; used only when AutoClose != 0 and Timer > 0
};
