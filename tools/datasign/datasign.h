#pragma once
// Test-data signer: a fresh RSA key, its public half as the key blob
// VerifyDataSignature reads, and signatures over MD5 in the byte order and
// Base64 form scripts hand to SE_VerifyData.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace datasign {

struct SigningKey {
  std::shared_ptr<void> key;          // the OpenSSL key pair
  std::vector<uint8_t> publicBlob;    // type 6, version 2, "RSA1", bits, exponent, modulus (LE)
};

// A new key of `bits` bits (512 to 4096, a multiple of 8) with exponent
// 65537; an empty key (null `key`) when generation fails.
SigningKey GenerateSigningKey(int bits);

// Reads a private key in PEM form, or writes one; empty / false on failure.
SigningKey ReadSigningKey(const std::string& pem);
std::string WriteSigningKey(const SigningKey& key);

// The Base64 signature of the data (little-endian signature bytes); empty
// on failure.
std::string SignBase64(const SigningKey& key, std::string_view data);

}  // namespace datasign
