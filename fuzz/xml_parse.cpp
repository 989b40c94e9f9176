// Parses arbitrary bytes as an XML document, writes the tree back and reads
// the written text again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace foundation;
  XmlNode* root = XmlParse(size, reinterpret_cast<const char*>(data));
  if (root == nullptr) return 0;
  char* text = XmlToText(root);
  if (text != nullptr) {
    XmlNode* again = XmlParse(std::strlen(text), text);
    XmlFreeNode(again);
    XmlFreeString(text);
  }
  XmlFreeNode(root);
  return 0;
}
