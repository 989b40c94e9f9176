#pragma once
// Script values as XML: the "sval" form that exports a value and reads it
// back, the generic mapping of any element onto nested arrays, and the XML
// form of an object's variables. The trees are those of foundation/xml.h
// and belong to the caller (XmlFreeNode, XmlFreeString).
//
// The "sval" form, one element per value, "type" always the first
// attribute:
//   <sval type="int" val="7"/>          INTEGER
//   <sval type="string" val="abc"/>     STRING and DSTRING (the writer escapes
//                                       the text, so every byte comes back)
//   <sval type="float" val="1.5"/>      FLOAT, "%g"
//   <sval type="array" size="n">...     one child per element; a lazy array
//                                       has no children and a negative size
//   <sval type="table" size="n">...     key, value, key, value... in the
//                                       table's iteration order
//   <sval type="unknown" typeid="t"/>   every other type
// The readable text form of values (ValueToText) is in script/format.h.

#include <cstdint>
#include <functional>

#include "foundation/xml.h"
#include "script/heap.h"
#include "script/image.h"
#include "script/value.h"

namespace script {

// Containers nested deeper than this export as "unknown" (a value that
// holds itself thus ends instead of recursing without end), and elements
// nested deeper are not read back (the parser's own limit is deeper still).
inline constexpr int kValueXmlDepth = 64;
// The most elements one export may make; a value that would need more
// (shared sub-arrays multiply) is not exported at all.
inline constexpr int32_t kValueXmlMaxNodes = 1 << 20;

// A new "sval" tree for the value; nullptr without memory or beyond
// kValueXmlMaxNodes.
foundation::XmlNode* ValueToXml(const ScriptHeap& heap, const ScriptValue* value);

// Releases `dest` and rebuilds it from an "sval" element (for "ROOT", a
// parsed document, from its first element child). Attributes other than
// type, val and size are ignored. A missing element, a missing or unknown
// type gives UNDEFINED. An array of size 0 reads as an empty array, one of
// size -n (an array exported before its elements were touched) as an array
// of n elements; element i is read from the i-th element child, and
// elements without a child stay INTEGER 0. A table reads its element children in
// (key, value) pairs, a lone last child ignored. Text, comments and
// processing instructions between the children are skipped.
void XmlToValue(ScriptHeap& heap, ScriptValue* dest, const foundation::XmlNode* element);

// Releases `dest` and makes it an array describing the element:
//   [name, attributes, child, child, ...]
// name a DSTRING; attributes a table from each name to its value (INTEGER
// when the value is decimal digits only, "" giving 0, else a DSTRING) or
// INTEGER 0 without attributes; each element child as such an array in
// turn, each text child (CDATA included) as a DSTRING; comments and
// processing instructions are left out. INTEGER 0 for a missing element or
// one that is not an element. Children deeper than kXmlMaxDepth below the
// element read as INTEGER 0.
void XmlElementToArray(ScriptHeap& heap, ScriptValue* dest, const foundation::XmlNode* element);

// The name of the object variable at `index`, nullptr when there is none.
using VarNameFn = std::function<const char*(uint32_t index)>;

// The XML text of an object's variables:
//   <obj id="-3"><var name="x"><sval .../></var>...</obj>
// one "var" per value in index order, named by `nameOf` ("" when it gives
// nullptr). A counted heap text for foundation::XmlFreeString; nullptr
// without memory.
char* ObjectToXml(const ScriptHeap& heap, int32_t id, const ScriptValue* variables, uint32_t count,
                  const VarNameFn& nameOf);

// The name of variable `index` of the class (or an instance of it): the
// declaration of the class level that holds the index, walking up the
// fathers; nullptr for an index beyond the class's variables.
const char* ImageVariableName(const ScriptImage& image, const ImageClass& cls, uint32_t index);

}  // namespace script
