/*
 * Turns script values into "sval" element trees and back, and builds two further forms: nested
 * arrays describing an arbitrary element, and the text of an object's variables. On the way out,
 * ValueToXml first walks the value with FitsBudget and only then lets Export build the tree, while
 * ObjectToXml goes straight to AppendExport with one budget for all variables. On the way in,
 * Import and ElementToArray rebuild a released destination recursively, creating children in
 * locals and moving them into place. Export and FitsBudget must visit the same values under the
 * same depth rule, or the count no longer matches the tree.
 */
#include "script/value_xml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/array.h"
#include "script/table.h"
#include "script/value_ops.h"

namespace script {
namespace {

using foundation::XmlAttribute;
using foundation::XmlNode;

// State shared by reference through one whole export. Each NewSval call takes one from nodesLeft,
// so sibling subtrees draw on the same allowance.
struct Exporter {
  const ScriptHeap& heap;
  int32_t nodesLeft;
};

// The longest int32_t text, "-2147483648", needs 12 bytes with its terminator, so 16 are enough.
bool AddIntAttribute(XmlNode* element, const char* name, int32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", n);
  return foundation::XmlAddAttribute(element, name, text);
}

// A nullptr result means either a spent budget or no memory; callers treat both alike and give up
// the whole export. The budget is charged before the allocation and not given back on failure.
XmlNode* NewSval(Exporter& ex, const char* type) {
  if (ex.nodesLeft <= 0) return nullptr;
  --ex.nodesLeft;
  XmlNode* node = foundation::XmlNewElement("sval");
  if (node == nullptr) return nullptr;
  if (!foundation::XmlAddAttribute(node, "type", type)) {
    foundation::XmlFreeNode(node);
    return nullptr;
  }
  return node;
}

// Used for types without an XML form and also for containers at the depth limit, where typeid
// still tells an array from a table.
XmlNode* UnknownSval(Exporter& ex, uint8_t type) {
  XmlNode* node = NewSval(ex, "unknown");
  if (node != nullptr && !AddIntAttribute(node, "typeid", type)) {
    foundation::XmlFreeNode(node);
    return nullptr;
  }
  return node;
}

// Appends the child's export; false (and `parent` to be freed by the
// caller) when it could not be made.
bool AppendExport(Exporter& ex, XmlNode* parent, const ScriptValue* value, int depth);

// An "sval" of a scalar type with its "val" attribute.
XmlNode* ScalarSval(Exporter& ex, const char* type, const char* val) {
  XmlNode* node = NewSval(ex, type);
  if (node != nullptr && !foundation::XmlAddAttribute(node, "val", val)) {
    foundation::XmlFreeNode(node);
    return nullptr;
  }
  return node;
}

// Returns a complete tree that the caller owns, or nullptr; a partly built tree never leaves this
// function. Scalars return from inside the switch, so only arrays and tables get past it.
XmlNode* Export(Exporter& ex, const ScriptValue* value, int depth) {
  char text[32];
  switch (value->type) {
    case VARTYPE_INTEGER:
      std::snprintf(text, sizeof text, "%d", value->asInt());
      return ScalarSval(ex, "int", text);
    case VARTYPE_STRING:
    case VARTYPE_DSTRING: {
      const char* s = GetValueString(ex.heap, value);
      return ScalarSval(ex, "string", s != nullptr ? s : "");
    }
    case VARTYPE_FLOAT:
      // "%g" keeps six significant digits, so 3.14159265 is written as 3.14159 and the rest is
      // lost on reading back.
      std::snprintf(text, sizeof text, "%g", GetValueFloat(ex.heap, value));
      return ScalarSval(ex, "float", text);
    case VARTYPE_ARRAY:
    case VARTYPE_TABLE:
      break;
    default:
      return UnknownSval(ex, value->type);
  }
  // The top value has depth 0, so containers at depths 0 to 63 are written out and one at depth 64
  // becomes "unknown". Scalars at depth 64 have already returned above and keep their normal form.
  if (depth >= kValueXmlDepth) return UnknownSval(ex, value->type);

  const bool isArray = value->type == VARTYPE_ARRAY;
  XmlNode* node = NewSval(ex, isArray ? "array" : "table");
  if (node == nullptr) return nullptr;
  bool ok = true;
  if (isArray) {
    const ScriptArray* a = ValueArray(ex.heap, value);
    // The size of an untouched array is negative and is written as it stands, for example -3. The
    // loop below then ends at once, because 0 < -3 is false, and the elements are not accessed.
    const int32_t size = a != nullptr ? a->size : 0;
    ok = AddIntAttribute(node, "size", size);
    for (int32_t i = 0; ok && a != nullptr && i < a->size; ++i) {
      ok = AppendExport(ex, node, &a->elements[i], depth + 1);
    }
  } else {
    const ScriptTable* t = ValueTable(ex.heap, value);
    // The size counts entries, not children: a table of 2 entries has size 2 and 4 child elements.
    ok = AddIntAttribute(node, "size", t != nullptr ? t->entryCount : 0);
    // The walk below follows e->next, so the chains are linked first. FitsBudget does the same
    // before its own walk.
    if (t != nullptr) TableLinkChains(t);
    for (uint32_t b = 0; ok && t != nullptr && t->buckets != nullptr && b < t->bucketCount; ++b) {
      for (const TableEntry* e = t->buckets[b]; ok && e != nullptr; e = e->next) {
        // The key must go directly before its value, since Import pairs children purely by
        // position.
        ok = AppendExport(ex, node, &e->key, depth + 1) &&
             AppendExport(ex, node, &e->value, depth + 1);
      }
    }
  }
  // Freeing the node also drops the children appended so far, so one failed descendant makes each
  // enclosing Export return nullptr in turn.
  if (!ok) {
    foundation::XmlFreeNode(node);
    return nullptr;
  }
  return node;
}

bool AppendExport(Exporter& ex, XmlNode* parent, const ScriptValue* value, int depth) {
  XmlNode* child = Export(ex, value, depth);
  if (child == nullptr) return false;
  // Until the append succeeds the child belongs to no tree, so a failure has to free it here;
  // afterwards the parent owns it.
  if (!foundation::XmlAppendChild(parent, child)) {
    foundation::XmlFreeNode(child);
    return false;
  }
  return true;
}

// Counts the elements an export would make, stopping once over budget, so
// that a refused export costs no allocation.
bool FitsBudget(const ScriptHeap& heap, const ScriptValue* value, int depth, int32_t& left) {
  // `left` is shared by the whole recursion. Starting from 1048576, the value that brings it to 0
  // still fits and the next one, at -1, is refused.
  if (--left < 0) return false;
  // Mirrors the limit in Export: a container at this depth counts as one element and its contents
  // are not visited. This also ends the walk of a value that holds itself.
  if (depth >= kValueXmlDepth) return true;
  if (const ScriptArray* a = value->type == VARTYPE_ARRAY ? ValueArray(heap, value) : nullptr) {
    for (int32_t i = 0; i < a->size; ++i) {
      if (!FitsBudget(heap, &a->elements[i], depth + 1, left)) return false;
    }
  } else if (const ScriptTable* t =
                 value->type == VARTYPE_TABLE ? ValueTable(heap, value) : nullptr) {
    TableLinkChains(t);
    for (uint32_t b = 0; t->buckets != nullptr && b < t->bucketCount; ++b) {
      for (const TableEntry* e = t->buckets[b]; e != nullptr; e = e->next) {
        if (!FitsBudget(heap, &e->key, depth + 1, left) ||
            !FitsBudget(heap, &e->value, depth + 1, left)) {
          return false;
        }
      }
    }
  }
  return true;
}

const XmlNode* FirstElementChild(const XmlNode* node) {
  const XmlNode* c = foundation::XmlFirstChild(node);
  while (c != nullptr && c->kind != foundation::kXmlElement) c = foundation::XmlNextSibling(c);
  return c;
}

const XmlNode* NextElementSibling(const XmlNode* node) {
  const XmlNode* c = foundation::XmlNextSibling(node);
  while (c != nullptr && c->kind != foundation::kXmlElement) c = foundation::XmlNextSibling(c);
  return c;
}

// `dest` is released before anything is checked, so each early return leaves it UNDEFINED. Depth
// 64 is still accepted, because Export places the children of its deepest containers there.
void Import(ScriptHeap& heap, ScriptValue* dest, const XmlNode* element, int depth) {
  ReleaseValue(heap, dest);
  if (element == nullptr || element->kind != foundation::kXmlElement || depth > kValueXmlDepth) {
    return;
  }
  const char* type = nullptr;
  const char* val = nullptr;
  const char* size = nullptr;
  // Attributes are collected before the type is looked at, so their order in the element does not
  // matter.
  for (const XmlAttribute* a = foundation::XmlFirstAttribute(element); a != nullptr;
       a = foundation::XmlNextAttribute(a)) {
    if (std::strcmp(a->name, "type") == 0) {
      type = a->value;
    } else if (std::strcmp(a->name, "val") == 0) {
      val = a->value;
    } else if (std::strcmp(a->name, "size") == 0) {
      size = a->value;
    }
  }
  if (type == nullptr) return;

  if (std::strcmp(type, "int") == 0) {
    SetValueInt(heap, dest, ParseScriptInt(val, 10));
  } else if (std::strcmp(type, "string") == 0) {
    SetValueCString(heap, dest, val != nullptr ? val : "");
  } else if (std::strcmp(type, "float") == 0) {
    SetValueFloat(heap, dest, val != nullptr ? std::strtod(val, nullptr) : 0.0);
  } else if (std::strcmp(type, "array") == 0) {
    // A negative size is an array whose elements were never touched, as
    // the export writes one: it comes back with as many elements.
    const int32_t stored = ParseScriptInt(size, 10);
    // A size of -4 gives 4 elements. INT32_MIN has no positive counterpart in int32_t, and
    // negating it would overflow, so it is mapped to INT32_MAX instead.
    const int32_t n = stored == INT32_MIN ? INT32_MAX : stored < 0 ? -stored : stored;
    NewArray(heap, dest, n);
    // Stops for an empty array, and also when NewArray did not leave an array in `dest`.
    if (n < 1 || dest->type != VARTYPE_ARRAY) return;
    // Only as many elements as there are children are read: a size larger
    // than the children leaves the rest at INTEGER 0.
    int32_t i = 0;
    // Children beyond the declared size are ignored, as the loop ends when either the children or
    // the n elements run out.
    for (const XmlNode* c = FirstElementChild(element); c != nullptr && i < n;
         c = NextElementSibling(c), ++i) {
      ScriptValue item = MakeUndefined();
      Import(heap, &item, c, depth + 1);
      ScriptValue* slot = GetArrayElement(heap, dest, i);
      if (slot != nullptr) {
        // The move hands the item over to the array. Without a slot it still belongs to this loop
        // and has to be released.
        MoveValue(heap, &item, slot);
      } else {
        ReleaseValue(heap, &item);
      }
    }
  } else if (std::strcmp(type, "table") == 0) {
    SetValueTable(heap, dest, 0);
    // The size only decides whether children are read at all; a missing one counts as 0. How many
    // entries follow depends on the children, not on the number.
    if (ParseScriptInt(size, 10) < 1) return;
    const XmlNode* c = FirstElementChild(element);
    // Takes two element children per round: children 1, 2, 3 give the entry 1:2, and 3 is dropped
    // because it has no partner.
    while (c != nullptr) {
      const XmlNode* valueNode = NextElementSibling(c);
      if (valueNode == nullptr) break;
      ScriptValue key = MakeUndefined();
      ScriptValue item = MakeUndefined();
      Import(heap, &key, c, depth + 1);
      Import(heap, &item, valueNode, depth + 1);
      TableAdd(heap, dest, &key, &item);
      ReleaseValue(heap, &key);
      ReleaseValue(heap, &item);
      c = NextElementSibling(valueNode);
    }
  }
}

// An empty text passes as digits, while a sign does not, so "-3" stays a string.
bool IsDecimalDigits(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Works in two passes: the first counts the children that will be kept, the second fills the array
// in the same order. Both must select the same node kinds, or the indices no longer fit the size.
void ElementToArray(ScriptHeap& heap, ScriptValue* dest, const XmlNode* element, int depth) {
  ReleaseValue(heap, dest);
  if (element == nullptr || element->kind != foundation::kXmlElement ||
      depth > foundation::kXmlMaxDepth) {
    SetValueInt(heap, dest, 0);
    return;
  }
  int32_t k = 0;
  for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    if (c->kind == foundation::kXmlElement || c->kind == foundation::kXmlText) ++k;
  }
  // Two slots come before the children, for the name and the attributes, so an element with 3 kept
  // children gives an array of 5.
  NewArray(heap, dest, k + 2);
  if (dest->type != VARTYPE_ARRAY) {
    SetValueInt(heap, dest, 0);
    return;
  }
  ArraySetString(heap, dest, 0, element->text != nullptr ? element->text : "");

  // Stays INTEGER 0 unless the loop meets an attribute; the first one turns it into a table.
  ScriptValue attributes = MakeInt(0);
  for (const XmlAttribute* a = foundation::XmlFirstAttribute(element); a != nullptr;
       a = foundation::XmlNextAttribute(a)) {
    if (attributes.type != VARTYPE_TABLE) SetValueTable(heap, &attributes, 0);
    ScriptValue name = MakeUndefined();
    ScriptValue value = MakeUndefined();
    SetValueCString(heap, &name, a->name);
    if (IsDecimalDigits(a->value)) {
      SetValueInt(heap, &value, ParseScriptInt(a->value, 10));
    } else {
      SetValueCString(heap, &value, a->value);
    }
    TableAdd(heap, &attributes, &name, &value);
    ReleaseValue(heap, &name);
    ReleaseValue(heap, &value);
  }
  ScriptValue* slot = GetArrayElement(heap, dest, 1);
  if (slot != nullptr) {
    MoveValue(heap, &attributes, slot);
  } else {
    ReleaseValue(heap, &attributes);
  }

  // `i` advances once per kept child, even if the slot lookup fails, so later children keep their
  // positions.
  int32_t i = 2;
  for (const XmlNode* c = foundation::XmlFirstChild(element); c != nullptr;
       c = foundation::XmlNextSibling(c)) {
    if (c->kind == foundation::kXmlText) {
      ArraySetString(heap, dest, i++, c->text != nullptr ? c->text : "");
    } else if (c->kind == foundation::kXmlElement) {
      ScriptValue child = MakeUndefined();
      ElementToArray(heap, &child, c, depth + 1);
      ScriptValue* target = GetArrayElement(heap, dest, i++);
      if (target != nullptr) {
        MoveValue(heap, &child, target);
      } else {
        ReleaseValue(heap, &child);
      }
    }
  }
}

}  // namespace

XmlNode* ValueToXml(const ScriptHeap& heap, const ScriptValue* value) {
  if (value == nullptr) return nullptr;
  int32_t budget = kValueXmlMaxNodes;
  if (!FitsBudget(heap, value, 0, budget)) return nullptr;
  // The dry run has used up its own counter, so the real export starts with a full one.
  Exporter ex{heap, kValueXmlMaxNodes};
  return Export(ex, value, 0);
}

// The name "ROOT" marks a parsed document, whose first element child is the one to read. If it has
// none, Import receives nullptr and leaves UNDEFINED.
void XmlToValue(ScriptHeap& heap, ScriptValue* dest, const XmlNode* element) {
  if (element != nullptr && element->kind == foundation::kXmlElement && element->text != nullptr &&
      std::strcmp(element->text, "ROOT") == 0) {
    element = FirstElementChild(element);
  }
  Import(heap, dest, element, 0);
}

void XmlElementToArray(ScriptHeap& heap, ScriptValue* dest, const XmlNode* element) {
  ElementToArray(heap, dest, element, 0);
}

char* ObjectToXml(const ScriptHeap& heap, int32_t id, const ScriptValue* variables, uint32_t count,
                  const VarNameFn& nameOf) {
  XmlNode* obj = foundation::XmlNewElement("obj");
  if (obj == nullptr) return nullptr;
  bool ok = AddIntAttribute(obj, "id", id);
  // One budget covers all variables together, so they fail as a whole once their values need more
  // than kValueXmlMaxNodes elements. The "obj" and "var" elements are not counted, as they are not
  // made by NewSval.
  Exporter ex{heap, kValueXmlMaxNodes};
  for (uint32_t i = 0; ok && i < count; ++i) {
    XmlNode* var = foundation::XmlNewElement("var");
    const char* name = nameOf ? nameOf(i) : nullptr;
    ok = var != nullptr && foundation::XmlAddAttribute(var, "name", name != nullptr ? name : "") &&
         AppendExport(ex, var, &variables[i], 0);
    // A "var" joins the object only once its value is complete; otherwise it is freed here and the
    // loop ends without any text.
    if (ok) ok = foundation::XmlAppendChild(obj, var);
    if (!ok) foundation::XmlFreeNode(var);
  }
  // The tree is only needed to produce the text and is freed on success and failure alike.
  char* text = ok ? foundation::XmlToText(obj) : nullptr;
  foundation::XmlFreeNode(obj);
  return text;
}

// Indices run through the inherited variables first, and each level's own start at firstOwnVar.
// With firstOwnVar 2 in a class and 0 in its father, index 1 moves up to the father and picks its
// ownVars[1].
const char* ImageVariableName(const ScriptImage& image, const ImageClass& cls, uint32_t index) {
  if (index >= cls.varCount) return nullptr;
  const ImageClass* level = &cls;
  // Fathers are resolved and acyclic, so the walk ends at the root.
  while (index < level->firstOwnVar && level->father >= 0) {
    level = &image.classes[static_cast<size_t>(level->father)];
  }
  // Reached when the walk ends at a level without a father and the index still lies below that
  // level's own variables.
  if (index < level->firstOwnVar) return nullptr;
  const size_t own = index - level->firstOwnVar;
  if (own >= level->ownVars.size()) return nullptr;
  return image.text(level->ownVars[own].name);
}

}  // namespace script
