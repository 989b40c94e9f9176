/*
 * Turns OpenSSL RSA keys into SigningKey values and signs data with them. Generated and parsed
 * keys both pass through Wrap, which takes ownership and derives the public blob, so the two
 * halves match. Failures come back as empty keys or strings, and an empty key passed on gives an
 * empty string in turn. Signing hashes with MD5, reverses the signature bytes and then encodes
 * them as text.
 */
#include "datasign/datasign.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

#include "script/signature.h"

namespace datasign {
namespace {

// Borrows the pointer without taking ownership; null for an empty key.
EVP_PKEY* Raw(const SigningKey& key) { return static_cast<EVP_PKEY*>(key.key.get()); }

// Takes ownership of `pkey`, null included. A key without RSA parameters gives an empty result,
// and the shared pointer then frees it.
SigningKey Wrap(EVP_PKEY* pkey) {
  SigningKey out;
  if (pkey == nullptr) return out;
  out.key = std::shared_ptr<void>(pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    return {};
  }
  // Rounds up to whole bytes: a modulus of 1023 bits counts as 1024.
  const auto bits = static_cast<uint32_t>(BN_num_bits(n) + 7) / 8 * 8;
  auto le32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.publicBlob.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // This assignment replaces the vector, so it must precede the le32 calls that append to it. A
  // 1024-bit key gives 4 + 16 + 128 = 148 bytes.
  out.publicBlob = {6, 2, 0, 0};
  le32(0x2400);      // the RSA signature algorithm id
  le32(0x31415352);  // "RSA1"
  le32(bits);
  le32(static_cast<uint32_t>(BN_get_word(e)));
  std::vector<uint8_t> modulus(bits / 8);
  BN_bn2lebinpad(n, modulus.data(), static_cast<int>(modulus.size()));
  out.publicBlob.insert(out.publicBlob.end(), modulus.begin(), modulus.end());
  BN_free(n);
  BN_free(e);
  return out;
}

}  // namespace

SigningKey GenerateSigningKey(int bits) {
  if (bits < 512 || bits > 4096 || bits % 8 != 0) return {};
  return Wrap(EVP_RSA_gen(static_cast<unsigned>(bits)));
}

SigningKey ReadSigningKey(const std::string& pem) {
  // The BIO reads straight from the string's memory, so `pem` must outlive it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return {};
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return Wrap(pkey);
}

std::string WriteSigningKey(const SigningKey& key) {
  if (Raw(key) == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio != nullptr &&
      PEM_write_bio_PrivateKey(bio, Raw(key), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer and must be copied before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return out;
}

std::string SignBase64(const SigningKey& key, std::string_view data) {
  if (Raw(key) == nullptr) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return {};
  std::string signature;
  size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSignInit(ctx, nullptr, EVP_md5(), nullptr, Raw(key)) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, bytes, data.size()) == 1) {
    signature.resize(length);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                       data.size()) == 1) {
      signature.resize(length);
    } else {
      signature.clear();
    }
  }
  EVP_MD_CTX_free(ctx);
  if (signature.empty()) return {};
  // Stored signatures keep the least significant byte first.
  std::reverse(signature.begin(), signature.end());
  const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(signature.data()),
                                     signature.size());
  // The first call only measures, the second fills the buffer.
  std::string text(script::Base64Encode(raw, nullptr), '\0');
  text.resize(script::Base64Encode(raw, text.data()));
  return text;
}

}  // namespace datasign
