/*
 * Converts one code-table record between its packed byte layout and CodeRecord. Decoding and
 * encoding follow the same field order, and the texts keep the encoding they arrive in.
 */
#include "market/code_record.h"

namespace {

std::string FieldText(std::string_view field)
{
    size_t nul = field.find('\0');
    // With no NUL in the field, nul is npos and substr takes the whole field.
    return std::string(field.substr(0, nul));
}

void PutField(std::string& out, std::string_view text, size_t width)
{
    // The cut comes first so that width - text.size() below cannot wrap around.
    text = text.substr(0, width);
    out.append(text);
    out.append(width - text.size(), '\0');
}

} // namespace

CodeRecord DecodeCodeRecord(std::string_view bytes)
{
    CodeRecord r;
    r.code = FieldText(bytes.substr(0, kCodeFieldSize));
    r.name = FieldText(bytes.substr(kCodeFieldSize, kNameFieldSize));
    const auto* t = reinterpret_cast<const unsigned char*>(bytes.data() + kCodeFieldSize
                                                           + kNameFieldSize);
    // Shifting unsigned bytes gives the same value on any host: 01 02 00 00 reads as 513.
    uint32_t v = static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8
        | static_cast<uint32_t>(t[2]) << 16 | static_cast<uint32_t>(t[3]) << 24;
    r.type = static_cast<int32_t>(v);
    return r;
}

std::string EncodeCodeRecord(const CodeRecord& record)
{
    std::string out;
    out.reserve(kCodeRecordSize);
    PutField(out, record.code, kCodeFieldSize);
    PutField(out, record.name, kNameFieldSize);
    uint32_t v = static_cast<uint32_t>(record.type);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}
