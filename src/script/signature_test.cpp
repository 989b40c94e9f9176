/*
 * Checks base64 coding and RSA signature verification against OpenSSL. Each signature test gets a
 * fresh key from the fixture, signs text through OpenSSL, and passes the base64 signature with a
 * hand-built public key blob to VerifyDataSignature. A match must yield the base64 MD5 of the
 * data; any altered input must yield no value.
 */
#include "script/signature.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>
#include <vector>

namespace script {
namespace {

std::string Encode(std::string_view bytes) {
  std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // A null output buffer asks only for the size, so the string can be allocated before the second
  // call fills it.
  std::string text(Base64Encode(span, nullptr), '?');
  EXPECT_EQ(Base64Encode(span, text.data()), text.size());
  return text;
}

std::string Decode(std::string_view text) {
  std::string bytes(Base64Decode(text, nullptr), '?');
  // Shrinks to the count actually written, so input that ends early, such as "YQ==YWJj", leaves no
  // '?' filler behind.
  bytes.resize(Base64Decode(text, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

TEST(Base64Test, EncodesAndDecodesWithPadding) {
  struct {
    std::string bytes, text;
  } cases[] = {
      {"abc", "YWJj"},
      {"ab", "YWI="},
      {"a", "YQ=="},
      {"", ""},
      {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.bytes), c.text);
    EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(Base64Decode("YWI=", nullptr), 2u);
  EXPECT_EQ(Base64Decode("YWJjZ", nullptr), 0u) << "a length that is not a multiple of 4";
  // Y, !, J, j give the 6-bit values 24, 0, 9, 35, which pack into the bytes 0x60, 0x02, 0x63.
  EXPECT_EQ(Decode("Y!Jj"), std::string("`\x02\x63", 3)) << "an unknown character decodes as 0";
  EXPECT_EQ(Decode("YQ==YWJj"), "a") << "decoding stops at the first padding";
  EXPECT_EQ(Base64CharOf(64 + 1), 'B');

  uint8_t small[2];
  EXPECT_EQ(Base64Decode("YWJj", small, sizeof small), 2u) << "the capacity is never passed";
}

// A key pair and the blob of its public half, made with the library that
// verifies, so the test shows exactly which bytes a script would hold.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = EVP_RSA_gen(1024);
    ASSERT_NE(key_, nullptr);
    // Starting from null makes OpenSSL allocate both numbers; the fixture owns them and frees them
    // below.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n));
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e));
    // Rounds up to whole bytes: 1023 or 1024 significant bits both give 1024, hence a 128-byte
    // modulus.
    const uint32_t bits = static_cast<uint32_t>(BN_num_bits(n) + 7) / 8 * 8;
    auto le32 = [this](uint32_t v) {
      for (int i = 0; i < 4; ++i) blob_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    blob_ = {6, 2, 0, 0};
    le32(0x2400);
    le32(0x31415352);
    le32(bits);
    le32(static_cast<uint32_t>(BN_get_word(e)));
    std::vector<uint8_t> modulus(bits / 8);
    // Writes the least significant byte first and pads with zeros to the full width, so the length
    // always matches the bit count stored in the header.
    BN_bn2lebinpad(n, modulus.data(), static_cast<int>(modulus.size()));
    blob_.insert(blob_.end(), modulus.begin(), modulus.end());
    BN_free(n);
    BN_free(e);
  }
  // Also runs after a failed SetUp; freeing a null key does nothing.
  void TearDown() override { EVP_PKEY_free(key_); }

  std::string Sign(std::string_view data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_md5(), nullptr, key_);
    EVP_DigestSign(ctx, nullptr, &length, Bytes(data).data(), data.size());
    std::string signature(length, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<uint8_t*>(signature.data()), &length, Bytes(data).data(),
                   data.size());
    EVP_MD_CTX_free(ctx);
    // OpenSSL produces the signature most significant byte first; the verifier expects the reverse
    // order, like the modulus in the blob.
    std::reverse(signature.begin(), signature.end());
    return Encode(signature);
  }

  static std::span<const uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
  }

  EVP_PKEY* key_ = nullptr;
  std::vector<uint8_t> blob_;
};

TEST_F(SignatureTest, ValidSignatureGivesTheHashOfTheData) {
  const std::string data = "credits=5000;ship=scout";
  auto hash = VerifyDataSignature(Bytes(data), Sign(data), blob_);
  ASSERT_TRUE(hash.has_value());
  unsigned char md5[16];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), md5, &length, EVP_md5(), nullptr);
  EXPECT_EQ(*hash, Encode({reinterpret_cast<char*>(md5), 16}));
  // 16 bytes fill six groups of three, the last one padded: 6 * 4 = 24 characters.
  EXPECT_EQ(hash->size(), 24u);
}

TEST_F(SignatureTest, AnythingWrongGivesNothing) {
  const std::string data = "credits=5000";
  const std::string signature = Sign(data);
  std::string damaged = signature;
  // Picks a letter that differs from the current one, so the signature always changes yet remains
  // well-formed base64.
  damaged[5] = damaged[5] == 'A' ? 'B' : 'A';
  std::vector<uint8_t> badMagic = blob_;
  // Offset 8 is where the third header field starts, after two 4-byte fields.
  badMagic[8] = 'X';
  std::vector<uint8_t> shortBlob(blob_.begin(), blob_.end() - 1);
  // Each case spoils one input and keeps the other two valid, so a failure points at that input.
  struct {
    const char* name;
    std::string data, signature;
    std::vector<uint8_t> blob;
  } cases[] = {
      {"other data", "credits=9999", signature, blob_},
      {"damaged signature", data, damaged, blob_},
      {"signature of odd length", data, signature.substr(1), blob_},
      {"blob with a bad magic", data, signature, badMagic},
      {"blob shorter than its modulus", data, signature, shortBlob},
      {"no data", "", signature, blob_},
      {"no signature", data, "", blob_},
      {"no key", data, signature, {}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(VerifyDataSignature(Bytes(c.data), c.signature, c.blob).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace script
