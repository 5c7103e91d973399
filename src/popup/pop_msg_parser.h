#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "popup/pop_msg_item.h"

// Parses a pop-up message document (GBK XML) into its items, appending them to `items`.
// The root must be PopMsg in any case; the children of each Item are searched forward in
// the order Title, Content, ForMore, OtherLink, AutoClose, so one standing before an element
// already found is not seen. False (and `items` as it was) when the document is not
// well-formed, has another root, or any Item lacks Title or Content.
bool ParsePopMsgDocument(std::string_view text, std::vector<PopMsgItem>& items);

// A decimal integer read the way atoi reads it: leading blanks, an optional sign, digits;
// 0 when no digit follows. Values beyond 32 bits saturate.
int32_t ParseDecimalPrefix(std::string_view text);
