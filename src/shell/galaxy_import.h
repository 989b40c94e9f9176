#pragma once
// The universe description: an XML text that the galaxy scripts hand to
// Q7_XMLImportGalaxy and get back as nested script arrays of integers.
//
//   <universe>
//     <o t="5" x="1" y="2" z="3" s="4" r="0" id="7">
//       <o t="23" s="3"> <o t="8" s="1" i="2"/> </o>
//     </o>
//   </universe>
//
// "universe" becomes an array with one element per element child. An "o"
// becomes an array of integers laid out by its type "t" (see the table in
// galaxy_import.cpp), followed by its children where the type has any. A
// group ("o" with t=23) becomes an array of its children and reports a
// negative code chosen by its "s"; objects of types 5, 6 and 7 precede each
// group child with that "s" as a marker so that scripts can tell the
// groups apart.

#include <cstdint>

#include "foundation/xml.h"
#include "script/heap.h"
#include "script/value.h"
#include "shell/native_call.h"

namespace shell {

// The type value of an "o" without "t"; such an "o" gives no value.
inline constexpr int32_t kGalaxyNoType = -99;
inline constexpr int32_t kGalaxyGroupType = 23;

// The code a group of marker `s` (1..10) reports to its parent, and back;
// 0 when `s` (or the code) names no group.
int32_t GalaxyGroupCode(int32_t s);
int32_t GalaxyGroupMarker(int32_t code);

// Converts `element` into `*out`: "ROOT" converts its first element child,
// "universe" and "o" as above; any other node leaves `*out` as it is.
// Returns "t" for an "o" (kGalaxyNoType without one), the group code for a
// group, and 0 for anything else. `withFlag` adds each object's "f..."
// attribute to the layouts that carry it. The previous content of `*out` is
// released when a value is stored. Elements nest at most kXmlMaxDepth deep
// in parsed trees, which bounds the recursion.
int32_t ImportGalaxyNode(script::ScriptHeap& heap, script::ScriptValue* out,
                         const foundation::XmlNode* element, bool withFlag);

// The whole import: parses `length` bytes of `text`; returns false (and
// leaves `*out` alone) when the text does not parse, else converts the
// document into `*out`.
bool ImportGalaxyText(script::ScriptHeap& heap, script::ScriptValue* out, const char* text,
                      size_t length, bool withFlag);

// The native: argument 0 is the XML text, argument 1 the optional flag
// (set when given and not 0). Returns the converted universe; INTEGER 0
// when the text does not parse, is not a text, or converts to nothing.
void ImportGalaxyNative(NativeCall& call);

}  // namespace shell
