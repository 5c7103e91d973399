#pragma once

#include <optional>
#include <string>

#include "client_documents.h"

namespace qvdemo {

// Documents no honest service pushes, so that tests can watch the client refuse them:
//   big     a node of the largest size the wire carries (64 MiB with its packet head)
//   deep    elements nested 100,000 deep
//   entity  a document type declaration whose entities would expand to gigabytes
//   badgbk  bytes that are no GBK text (an unmapped pair, a lone lead byte)
// A settings document is otherwise a good one for this service (it names its quote server),
// so that only the hostile part can be why it is refused; a pop-up document holds one message.
// Nothing for an unknown kind.
std::optional<std::string> BuildHostileDocument(const std::string& kind, bool settings,
                                                const ServiceAddresses& addresses);

} // namespace qvdemo
