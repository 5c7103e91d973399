#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Conversions between code page 936 (GBK) byte strings and Unicode. They never fail:
// a byte sequence that is not valid in the source encoding becomes U+FFFD (or '?' when the
// target is GBK, which has no replacement character), and the conversion goes on after it.

std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
std::u16string GbkToUtf16(std::string_view gbk);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// The width in bytes of the character that starts at text[at] as the decoders above read it:
// 2 for a double-byte character, 1 for a single byte and for a byte where no character starts
// (decoding goes on with the next byte, so a lead byte before a byte that makes no character
// with it stands alone). 0 when `at` is past the end. Byte-wise cuts use it so that they end
// where the decoders see a character end.
size_t GbkCharWidth(std::string_view text, size_t at);

// True when every byte is part of a character: no byte where the GBK decoders would put a
// replacement character.
bool IsValidGbk(std::string_view bytes);
// True for well-formed UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// True when every byte is below 0x80: such text is the same in GBK and UTF-8.
bool IsAscii(std::string_view bytes);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end inside a GBK
// double-byte character.
std::string_view CutGbk(std::string_view text, size_t maxBytes);
