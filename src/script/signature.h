#pragma once
// Verification of data signed with a private RSA key whose public half a
// script holds, and the Base64 codec (standard alphabet, "=" padding) that
// carries signatures and hashes as text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace script {

// 4 x ceil(n / 3) with a null destination; otherwise writes the encoding
// (padded, unterminated, no line breaks) and returns its length.
size_t Base64Encode(std::span<const uint8_t> bytes, char* destination);

// 0 when the length is not a multiple of 4. With a null destination: the
// decoded size, 3 x length / 4 less the trailing padding. Otherwise decodes
// group by group into at most `capacity` bytes, stopping at the first "=" in
// the third or fourth place of a group, and returns the bytes written. A
// character outside the alphabet decodes as 0.
size_t Base64Decode(std::string_view text, uint8_t* destination, size_t capacity = SIZE_MAX);

// The 6-bit value of a character (0 outside the alphabet), and the
// character of a value's low 6 bits.
uint8_t Base64CharValue(char c);
char Base64CharOf(uint32_t value);

// The Base64 text of the data's MD5 hash (24 characters) when `signature`
// (Base64, bytes in little-endian order as such signatures are stored) is a
// valid PKCS #1 v1.5 signature of the MD5 hash of `data` under the public
// key blob; nullopt for any missing input, a malformed blob or signature,
// or a signature that does not verify.
//
// The key blob: type 6, version 2, a 16-bit reserved word and a 32-bit
// algorithm id; then "RSA1", the modulus length in bits and the public
// exponent (32-bit little-endian each); then the modulus, little-endian.
std::optional<std::string> VerifyDataSignature(std::span<const uint8_t> data,
                                               std::string_view signature,
                                               std::span<const uint8_t> keyBlob);

}  // namespace script
