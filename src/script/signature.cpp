/*
 * Checks an RSA signature over a block of data and hands back the data's MD5 hash as Base64 text,
 * which doubles as the sign of success. VerifyDataSignature first turns the key blob into an
 * OpenSSL key, then decodes the signature text and reverses its bytes, lets OpenSSL verify it, and
 * only then hashes the data for the result. The Base64 functions share one calling pattern: a call
 * with a null destination gives the size, a second one fills the buffer. Nothing is kept between
 * calls.
 */
#include "script/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/byte_reader.h"

namespace script {
namespace {

// The position of a character is its 6-bit value. Base64CharValue computes the reverse from
// character ranges, so the two must be changed together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// This and the following deleters let unique_ptr free the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

constexpr uint8_t kPublicKeyBlob = 6;
constexpr uint8_t kBlobVersion = 2;
constexpr uint32_t kRsa1Magic = 0x31415352;  // "RSA1"
// Bounds the modulus to 2048 bytes, so its size also fits the int that BN_lebin2bn takes.
constexpr uint32_t kMaxModulusBits = 16384;

// An RSA public key from a key blob; null when the blob is not one.
std::unique_ptr<EVP_PKEY, PkeyFree> ImportPublicKeyBlob(std::span<const uint8_t> blob) {
  foundation::ByteReader r(blob);
  const uint8_t type = r.u8();
  const uint8_t version = r.u8();
  r.le16();  // reserved
  r.le32();  // algorithm id: signing and key-exchange keys both verify
  const uint32_t magic = r.le32();
  const uint32_t bits = r.le32();
  const uint32_t exponent = r.le32();
  // One check covers all header reads, before any field is used. The bit count must be a multiple
  // of 8 because the modulus is taken in whole bytes: 1024 bits are 128 bytes.
  if (r.failed() || type != kPublicKeyBlob || version != kBlobVersion || magic != kRsa1Magic ||
      bits == 0 || bits % 8 != 0 || bits > kMaxModulusBits || exponent == 0) {
    return nullptr;
  }
  std::span<const uint8_t> modulus = r.take(bits / 8, "modulus");
  if (r.failed()) return nullptr;

  std::unique_ptr<BIGNUM, BnFree> n(BN_lebin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(BN_new());
  if (!n || !e || !BN_set_word(e.get(), exponent)) return nullptr;

  // The builder refers to the pushed numbers until OSSL_PARAM_BLD_to_param has run, so n and e
  // must live at least that long.
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
  if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return std::unique_ptr<EVP_PKEY, PkeyFree>(key);
}

}  // namespace

// '=' gives 0 as well, which lets Base64Decode build a padded group without a special case.
uint8_t Base64CharValue(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// The mask lets Base64Encode pass a shifted group without cutting off the higher bits first.
char Base64CharOf(uint32_t value) { return kAlphabet[value & 63]; }

size_t Base64Encode(std::span<const uint8_t> bytes, char* destination) {
  const size_t length = 4 * ((bytes.size() + 2) / 3);
  if (destination == nullptr) return length;
  char* out = destination;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    // Bytes missing from the last group count as zero bits. The single byte 0x4D gives 0x4D0000,
    // whose upper two values are 19 and 16, so the text is "TQ==".
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? bytes[i + 2] : 0);
    *out++ = Base64CharOf(group >> 18);
    *out++ = Base64CharOf(group >> 12);
    *out++ = left > 1 ? Base64CharOf(group >> 6) : '=';
    *out++ = left > 2 ? Base64CharOf(group) : '=';
  }
  return length;
}

size_t Base64Decode(std::string_view text, uint8_t* destination, size_t capacity) {
  if (text.size() % 4 != 0) return 0;
  if (destination == nullptr) {
    size_t size = 3 * text.size() / 4;
    // The place before the last is tested first, since a '=' there means two padding characters:
    // "TQ==" gives 3 - 2 = 1 byte.
    if (text.size() >= 2 && text[text.size() - 2] == '=') {
      size -= 2;
    } else if (!text.empty() && text.back() == '=') {
      size -= 1;
    }
    return size;
  }
  size_t written = 0;
  auto put = [&](uint32_t byte) {
    if (written >= capacity) return false;
    destination[written++] = static_cast<uint8_t>(byte);
    return true;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    const uint32_t group = (uint32_t{Base64CharValue(text[i])} << 18) |
                           (uint32_t{Base64CharValue(text[i + 1])} << 12) |
                           (uint32_t{Base64CharValue(text[i + 2])} << 6) | Base64CharValue(text[i + 3]);
    if (!put(group >> 16)) break;
    // With '=' in the third place only the first byte of the group is real, with '=' in the fourth
    // only the first two.
    if (text[i + 2] == '=') break;
    if (!put(group >> 8)) break;
    if (text[i + 3] == '=') break;
    if (!put(group)) break;
  }
  return written;
}

std::optional<std::string> VerifyDataSignature(std::span<const uint8_t> data,
                                               std::string_view signature,
                                               std::span<const uint8_t> keyBlob) {
  if (data.empty() || signature.empty() || keyBlob.empty()) return std::nullopt;
  auto key = ImportPublicKeyBlob(keyBlob);
  if (!key) return std::nullopt;

  std::vector<uint8_t> decoded(Base64Decode(signature, nullptr));
  if (decoded.empty()) return std::nullopt;
  // The first call only estimates from the length and the final padding. A '=' in an earlier group
  // stops decoding sooner, so the buffer is cut to the bytes really written.
  decoded.resize(Base64Decode(signature, decoded.data(), decoded.size()));
  // Stored little-endian; the verifier wants the big-endian integer.
  std::reverse(decoded.begin(), decoded.end());

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> verify(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative value for an
  // error, so only 1 may pass.
  if (!verify || EVP_DigestVerifyInit(verify.get(), nullptr, EVP_md5(), nullptr, key.get()) <= 0 ||
      EVP_DigestVerify(verify.get(), decoded.data(), decoded.size(), data.data(), data.size()) != 1) {
    return std::nullopt;
  }

  // The verification does not hand out the hash it computed, so it is made once more for the
  // result.
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashLength = 0;
  if (EVP_Digest(data.data(), data.size(), hash, &hashLength, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  // Sized before it is filled: 16 hash bytes give 4 * ((16 + 2) / 3) = 24 characters, and the
  // encoder adds no terminator.
  std::string text(Base64Encode({hash, hashLength}, nullptr), '\0');
  Base64Encode({hash, hashLength}, text.data());
  return text;
}

}  // namespace script
