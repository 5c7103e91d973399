#pragma once

#include <cstdint>
#include <string>

namespace qvdemo {

// A 24-bit uncompressed bitmap file of a soft two-colour gradient with a band across it:
// the service's login background picture. `version` shifts the colours, so a new version
// is a visibly different picture.
std::string MakeBackgroundBitmap(int32_t width, int32_t height, const std::string& version);

} // namespace qvdemo
