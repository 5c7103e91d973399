/*
 * Holds node bodies by path and turns them into wire frames on demand. Changes only replace or
 * invalidate content; the work happens in Body and Frame, which first let Refresh rebuild a stale
 * lazy node. An empty frame means it has to be encoded again, so whatever changes a body must
 * clear the frame.
 */
#include "node_store.h"

#include "link/packet_codec.h"
#include "link/packets.h"
#include "platform/diag_log.h"

namespace qvdemo {

void NodeStore::Set(const std::string& path, std::string body)
{
    Node& node = m_nodes[path];
    node.body = std::move(body);
    // Without a builder, MarkStale passes this node by and the fixed body stays.
    node.builder = nullptr;
    node.stale = false;
    node.frame.clear();
}

void NodeStore::SetLazy(const std::string& path, Builder builder)
{
    Node& node = m_nodes[path];
    node.body.clear();
    node.builder = std::move(builder);
    node.stale = true;
    node.frame.clear();
}

void NodeStore::MarkStale(const std::string& path)
{
    auto it = m_nodes.find(path);
    if (it == m_nodes.end() || !it->second.builder)
        return;
    it->second.stale = true;
    it->second.frame.clear();
}

void NodeStore::Refresh(const std::string& /*path*/, Node& node)
{
    if (node.stale && node.builder) {
        // Stale is cleared only after the builder returns, so a builder that throws leaves the
        // node to be rebuilt at the next read.
        node.body = node.builder();
        node.stale = false;
        node.frame.clear();
    }
}

std::optional<std::string> NodeStore::Body(const std::string& path)
{
    auto it = m_nodes.find(path);
    if (it == m_nodes.end())
        return std::nullopt;
    Refresh(path, it->second);
    return it->second.body;
}

std::optional<QByteArray> NodeStore::Frame(const std::string& path)
{
    auto it = m_nodes.find(path);
    if (it == m_nodes.end())
        return std::nullopt;
    Node& node = it->second;
    Refresh(path, node);
    if (node.frame.isEmpty()) {
        std::string frame;
        // A failure is not remembered: the next call tries to encode again.
        if (!FramePacket(BuildNodeData(path, node.body), frame)) {
            DiagLogf("node %s cannot be framed (%zu bytes)\n", path.c_str(), node.body.size());
            return std::nullopt;
        }
        node.frame = QByteArray(frame.data(), static_cast<qsizetype>(frame.size()));
        ++m_framesBuilt;
    }
    return node.frame;
}

} // namespace qvdemo
