// Reads arbitrary bytes as XML, rebuilds a script value from it, exports
// the value again and reads the export back; maps the document element onto
// nested arrays. Every value is released and the heap freed at the end, so
// LeakSanitizer sees any reference the converters lose.
#include "script/value_xml.h"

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

// Whether any "size" attribute asks for more elements than the fuzzer
// should spend its time on: an array read back holds as many elements as
// its size says, and exporting a million of them is legitimate but slow.
bool AsksForHugeArrays(const char* text, size_t size) {
  const std::string_view all(text, size);
  for (size_t at = all.find("size="); at != std::string_view::npos;
       at = all.find("size=", at + 1)) {
    const size_t digits = at + 6;
    if (digits >= size) break;
    std::string value(all.substr(digits, 12));
    if (script::ParseScriptInt(value.c_str(), 10) > 4096) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace script;
  if (AsksForHugeArrays(reinterpret_cast<const char*>(data), size)) return 0;
  foundation::XmlNode* root = foundation::XmlParse(size, reinterpret_cast<const char*>(data));
  if (root == nullptr) return 0;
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
