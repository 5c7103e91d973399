#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QByteArray>

namespace qvdemo {

// The quote server's node tree: path -> body. Each node keeps its data packet framed for the
// wire, built once per content and shared by every connection that receives it (QByteArray
// shares the bytes). A lazy node builds its body only when someone asks for it after it was
// marked stale, so a large report that nobody requests costs nothing per tick.
class NodeStore {
public:
    using Builder = std::function<std::string()>;

    void Set(const std::string& path, std::string body);
    void SetLazy(const std::string& path, Builder builder);
    void MarkStale(const std::string& path);
    bool Exists(const std::string& path) const { return m_nodes.count(path) != 0; }

    // The framed data packet of a node; nothing for an unknown path.
    std::optional<QByteArray> Frame(const std::string& path);
    // The body (built if needed); nothing for an unknown path.
    std::optional<std::string> Body(const std::string& path);

    // How many frames were encoded, for the benchmark's baseline and the tests.
    uint64_t FramesBuilt() const { return m_framesBuilt; }

private:
    struct Node {
        std::string body;
        Builder builder;
        bool stale = false;
        QByteArray frame;
    };

    void Refresh(const std::string& path, Node& node);

    std::map<std::string, Node> m_nodes;
    uint64_t m_framesBuilt = 0;
};

} // namespace qvdemo
