// Reads arbitrary bytes as XML, rebuilds a script value from it, exports
// the value again and reads the export back, which must give the same
// value: the export escapes its strings, so nothing is lost on the way
// (floats keep the export's "%g", tables may come back in another chain
// order, and values cut at the export's depth limit change). Maps the document
// element onto nested arrays. Every value is released and the heap freed
// at the end, so LeakSanitizer sees any reference the converters lose.
#include "script/value_xml.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml.h"
#include "script/array.h"
#include "script/heap.h"
#include "script/table.h"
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
      // A negative size stands for as many elements.
      const int64_t n = script::ParseScriptInt(a->value, 10);
      total += n < 0 ? -n : n;
    }
  }
  for (const foundation::XmlNode* c = foundation::XmlFirstChild(node); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    total += DeclaredElements(c);
  }
  return total;
}

constexpr int64_t kMostElements = 4096;

// A text that two values share exactly when the export cannot tell them
// apart: floats as "%g", a table's entries sorted, an array not yet
// allocated as its size.
std::string Canonical(script::ScriptHeap& heap, const script::ScriptValue* v) {
  using namespace script;
  char number[64];
  switch (v->type) {
    case VARTYPE_INTEGER:
      return "i" + std::to_string(v->asInt());
    case VARTYPE_STRING:
    case VARTYPE_DSTRING: {
      const char* text = GetValueString(heap, v);
      return "s" + std::string(text != nullptr ? text : "") + "\x01";
    }
    case VARTYPE_FLOAT:
      std::snprintf(number, sizeof number, "f%g", GetValueFloat(heap, v));
      return number;
    case VARTYPE_ARRAY: {
      const ScriptArray* a = ValueArray(heap, v);
      if (a == nullptr) return "a-";
      if (a->size < 0) return "a*" + std::to_string(-a->size);
      std::string out = "a{";
      for (int32_t i = 0; i < a->size; ++i) out += Canonical(heap, &a->elements[i]) + ",";
      return out + "}";
    }
    case VARTYPE_TABLE: {
      // Walked by chain: a key of another kind than integer or string is
      // found by no lookup.
      std::vector<std::string> entries;
      const ScriptTable* t = ValueTable(heap, v);
      if (t != nullptr) TableLinkChains(t);
      for (uint32_t b = 0; t != nullptr && t->buckets != nullptr && b < t->bucketCount; ++b) {
        for (const TableEntry* e = t->buckets[b]; e != nullptr; e = e->next) {
          entries.push_back(Canonical(heap, &e->key) + "=" + Canonical(heap, &e->value));
        }
      }
      std::sort(entries.begin(), entries.end());
      std::string out = "t{";
      for (const std::string& e : entries) out += e + ",";
      return out + "}";
    }
    default:
      return "u" + std::to_string(v->type);
  }
}

// The export's text, or "" when it cannot be made.
std::string ExportText(const script::ScriptHeap& heap, const script::ScriptValue& value) {
  foundation::XmlNode* tree = script::ValueToXml(heap, &value);
  char* text = tree != nullptr ? foundation::XmlToText(tree) : nullptr;
  std::string out = text != nullptr ? text : "";
  foundation::XmlFreeString(text);
  foundation::XmlFreeNode(tree);
  return out;
}

// Whether the export stood in for a too-deep array or table: such a value
// reads back as UNDEFINED, whose export differs.
bool CutByDepth(const std::string& text) {
  for (size_t at = text.find("typeid=\""); at != std::string::npos;
       at = text.find("typeid=\"", at + 1)) {
    if (text.compare(at + 8, 2, "0\"") != 0) return true;
  }
  return false;
}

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
  const std::string text = ExportText(heap, value);
  if (!text.empty()) {
    foundation::XmlNode* again = foundation::XmlParse(text.size(), text.data());
    ScriptValue copy = MakeUndefined();
    XmlToValue(heap, &copy, again);
    if (!CutByDepth(text) && Canonical(heap, &copy) != Canonical(heap, &value)) {
      std::abort();  // lost on the way
    }
    ReleaseValue(heap, &copy);
    foundation::XmlFreeNode(again);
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
