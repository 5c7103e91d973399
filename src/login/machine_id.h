#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The id an anonymous login is made with: the first network adapter's hardware address as
// 12 upper-case hex digits; when that is all zeros, the computer name cut or padded with "0"
// to 12 characters; empty when no adapter list could be read.
std::string GetMachineId();

// The rule itself, given what the system reported (no adapter list: nullopt).
std::string MachineIdFrom(const std::optional<std::array<uint8_t, 6>>& firstAdapter,
                          const std::string& computerName);
