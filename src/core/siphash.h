#pragma once
// SipHash-1-3: one compression round per 8-byte block and three finalisation rounds,
// 64-bit output. Used where a short, stable name must be derived from untrusted text
// (the attachment cache's file names); with fixed keys it is a fingerprint, not a MAC.

#include <cstdint>
#include <string_view>

namespace core::siphash {

std::uint64_t hash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace core::siphash
