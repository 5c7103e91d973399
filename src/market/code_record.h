#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One entry of a code-table report: 34 packed bytes, a NUL-padded ASCII code in 10 bytes, a
// NUL-padded GBK name in 20 bytes and the type flags as a little-endian signed 32-bit integer.
constexpr size_t kCodeRecordSize = 34;
constexpr size_t kCodeFieldSize = 10;
constexpr size_t kNameFieldSize = 20;

struct CodeRecord {
    std::string code;  // up to the field's first NUL
    std::string name;  // GBK, up to the field's first NUL
    int32_t type = 0;
};

// Reads one record from the first kCodeRecordSize bytes of `bytes` (which must hold them).
CodeRecord DecodeCodeRecord(std::string_view bytes);

// Writes one record: each text is cut to its field and padded with NULs (a text that fills
// its field has no terminator, as a careless sender may send it).
std::string EncodeCodeRecord(const CodeRecord& record);
