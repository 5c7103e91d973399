/*
 * Builds a complete BMP file in memory, header first and then the pixel rows, with colours derived
 * from a hash of the version text.
 */
#include "bmp_image.h"

#include <functional>

namespace qvdemo {

namespace {

// Appends the low bytes of v, least significant first, as BMP fields require: 54 in 4 bytes
// becomes 36 00 00 00 in hex.
void Put(std::string& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

std::string MakeBackgroundBitmap(int32_t width, int32_t height, const std::string& version)
{
    uint32_t hue = static_cast<uint32_t>(std::hash<std::string>{}(version));
    // Red starts at 150 to 229, green at 20 to 59 and blue at 10 to 49.
    int r0 = 150 + static_cast<int>(hue % 80), g0 = 20 + static_cast<int>((hue >> 8) % 40),
        b0 = 10 + static_cast<int>((hue >> 16) % 40);
    // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16.
    uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);

    std::string out;
    out.reserve(54 + pixelBytes);
    out += "BM";
    Put(out, 54 + pixelBytes, 4);
    Put(out, 0, 4);
    Put(out, 54, 4);
    Put(out, 40, 4);
    Put(out, static_cast<uint32_t>(width), 4);
    Put(out, static_cast<uint32_t>(height), 4);
    Put(out, 1, 2);
    Put(out, 24, 2);
    Put(out, 0, 4);
    Put(out, pixelBytes, 4);
    Put(out, 2835, 4);
    Put(out, 2835, 4);
    Put(out, 0, 4);
    Put(out, 0, 4);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up.
        int32_t top = height - 1 - y;
        // For height 100 the band covers rows 41 to 59 from the top.
        bool band = top > height * 2 / 5 && top < height * 3 / 5;
        for (int32_t x = 0; x < width; ++x) {
            int t = width > 1 ? x * 255 / (width - 1) : 0;
            // Dividing by 512 stops the fade about halfway to white: 150 ends at 202.
            int r = band ? 245 : r0 + (255 - r0) * t / 512;
            int g = band ? 245 : g0 + (255 - g0) * t / 512;
            int b = band ? 245 : b0 + (255 - b0) * t / 512;
            out += static_cast<char>(b);
            out += static_cast<char>(g);
            out += static_cast<char>(r);
        }
        for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < rowBytes; ++pad)
            out += '\0';
    }
    return out;
}

} // namespace qvdemo
