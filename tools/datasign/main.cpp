// q7sign: makes signing keys and signs data files for script tests.
//   q7sign --new-key KEY.pem BLOB.bin [BITS]   a new key and its public blob
//   q7sign KEY.pem DATA                         prints DATA's Base64 signature
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "datasign/datasign.h"

namespace {

bool ReadAll(const char* path, std::string& out) {
  // Binary mode keeps the bytes exact, which matters because the signature covers them. An empty
  // file is read as an empty string and counts as success.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const char* path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open also ends here as false, since the write then does nothing and the stream stays
  // in its failed state.
  return static_cast<bool>(out);
}

// Exit status 2 marks wrong usage, against 1 for a failed operation.
int Usage() {
  std::fputs("usage: q7sign --new-key KEY.pem BLOB.bin [BITS]\n"
             "       q7sign KEY.pem DATA\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--new-key") {
    // Text that is no number becomes 0, which GenerateSigningKey refuses.
    const int bits = argc >= 5 ? std::atoi(argv[4]) : 1024;
    const datasign::SigningKey key = datasign::GenerateSigningKey(bits);
    const std::string pem = datasign::WriteSigningKey(key);
    // An empty PEM stands for failed generation too, so it is tested before either file is opened.
    if (pem.empty() || !WriteAll(argv[2], pem.data(), pem.size()) ||
        !WriteAll(argv[3], key.publicBlob.data(), key.publicBlob.size())) {
      std::fputs("q7sign: cannot make the key\n", stderr);
      return 1;
    }
    return 0;
  }
  if (argc != 3) return Usage();
  std::string pem, data;
  if (!ReadAll(argv[1], pem) || !ReadAll(argv[2], data)) {
    std::fputs("q7sign: cannot read the key or the data\n", stderr);
    return 1;
  }
  // An unreadable key arrives as an empty one and yields an empty signature, so the single check
  // below covers both failures.
  const std::string signature = datasign::SignBase64(datasign::ReadSigningKey(pem), data);
  if (signature.empty()) {
    std::fputs("q7sign: cannot sign\n", stderr);
    return 1;
  }
  std::cout << signature << '\n';
  return 0;
}
