#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The signed fields that bound what an update list may ask of a client: each file's Size and
// SHA256, the list's Expires and Serial. A list is trusted only with all of them; each reader
// takes exactly one strict form and gives nothing for anything else.

// Bytes of a file: decimal digits only, at most 2^50 (a petabyte: no update is near it, and
// sums of many sizes stay far from overflowing).
std::optional<int64_t> ParseSignedSize(std::string_view text);

// 64 hexadecimal digits, either case.
bool IsSha256Hex(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) as seconds since 1970.
std::optional<int64_t> ParseExpiresUtc(std::string_view text);

// The publisher's serial: decimal digits only, at most 2^53.
std::optional<uint64_t> ParseSerial(std::string_view text);

// Time allowed for one transfer of `bytes`: a base for the exchange and the body at a floor rate.
int64_t TransferDeadlineMs(int64_t bytes, int32_t baseMs, int32_t bytesPerSecond);
