// The GBK conversions and the GBK-safe cut. Both decoders agree, a cut at any length ends
// where the decoder ends a character, the validity test agrees with the decoder, and text
// that came out of the decoder goes back to the same GBK bytes wherever the input was valid.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.h"
#include "link/packets.h"
#include "platform/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const size_t limit = in.ConsumeIntegral<uint8_t>();
    const std::string text = in.ConsumeRemainingBytesAsString();

    const std::string utf8 = GbkToUtf8(text);
    const std::u16string utf16 = GbkToUtf16(text);
    FUZZ_CHECK(Utf8ToUtf16(utf8) == utf16);
    FUZZ_CHECK(Utf16ToUtf8(utf16) == utf8);
    FUZZ_CHECK(IsValidUtf8(utf8));

    const bool valid = IsValidGbk(text);
    FUZZ_CHECK(valid == (utf16.find(u'\xFFFD') == std::u16string::npos));
    if (valid)
        FUZZ_CHECK(Utf8ToGbk(utf8) == text);

    // Character widths walk the text exactly as the decoder does.
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) {
        const size_t w = GbkCharWidth(text, i);
        FUZZ_CHECK(w == 1 || w == 2);
        i += w;
    }
    FUZZ_CHECK(chars == utf16.size());

    const std::string_view cut = CutGbk(text, limit);
    FUZZ_CHECK(cut.size() <= limit || text.size() <= limit);
    FUZZ_CHECK(text.size() <= limit ? cut == text : cut.size() + 1 >= limit);
    const std::u16string part = GbkToUtf16(cut);
    FUZZ_CHECK(utf16.compare(0, part.size(), part) == 0);

    // Any UTF-8 (the input read as UTF-8) converts without failing, to text that decodes again.
    const std::string gbk = Utf8ToGbk(text);
    FUZZ_CHECK(IsValidGbk(gbk));
    return 0;
}
