// Reads arbitrary bytes as XML, rebuilds a script value from it, exports
// the value again and reads the export back; maps the document element onto
// nested arrays. Every value is released and the heap freed at the end, so
// LeakSanitizer sees any reference the converters lose.
#include "script/value_xml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/xml.h"
#include "script/heap.h"
#include "script/value_ops.h"

namespace {

// The elements all "size" attributes of the tree ask for together, as the
// importer reads them: an array read back holds as many elements as its
// size says, and exporting a million of them is legitimate but slow, so
// such documents are not worth the fuzzer's time. The reader limits the
// depth, so the walk may recurse.
int64_t DeclaredElements(const foundation::XmlNode* node) {
  int64_t total = 0;
  for (const foundation::XmlAttribute* a = foundation::XmlFirstAttribute(node); a != nullptr;
       a = foundation::XmlNextAttribute(a)) {
    if (std::strcmp(a->name, "size") == 0) {
      total += std::max<int32_t>(0, script::ParseScriptInt(a->value, 10));
    }
  }
  for (const foundation::XmlNode* c = foundation::XmlFirstChild(node); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    total += DeclaredElements(c);
  }
  return total;
}

constexpr int64_t kMostElements = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace script;
  foundation::XmlNode* root = foundation::XmlParse(size, reinterpret_cast<const char*>(data));
  if (root == nullptr) return 0;
  if (DeclaredElements(root) > kMostElements) {
    foundation::XmlFreeNode(root);
    return 0;
  }
  ScriptHeap heap;
  if (!HeapInit(heap)) {
    foundation::XmlFreeNode(root);
    return 0;
  }
  ScriptValue value = MakeUndefined();
  XmlToValue(heap, &value, root);
  if (foundation::XmlNode* exported = ValueToXml(heap, &value)) {
    char* text = foundation::XmlToText(exported);
    if (text != nullptr) {
      foundation::XmlNode* again = foundation::XmlParse(std::strlen(text), text);
      ScriptValue copy = MakeUndefined();
      XmlToValue(heap, &copy, again);
      ReleaseValue(heap, &copy);
      foundation::XmlFreeNode(again);
      foundation::XmlFreeString(text);
    }
    foundation::XmlFreeNode(exported);
  }
  ScriptValue mapped = MakeUndefined();
  XmlElementToArray(heap, &mapped, foundation::XmlFirstChild(root));
  ReleaseValue(heap, &mapped);
  ReleaseValue(heap, &value);
  foundation::XmlFreeNode(root);
  if (HeapLiveSlots(heap) != 0) std::abort();  // a reference was lost
  HeapFree(heap);
  return 0;
}
