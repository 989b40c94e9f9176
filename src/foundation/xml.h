#pragma once
// XML trees: a small, tolerant reader and a compact writer for the system's
// own XML (exported script values and objects, text pages, the galaxy
// description, voice timing files). The reader does not validate: it reads
// malformed markup as far as its rules carry it, so a construct that never
// ends (tag, quote, comment, processing instruction, CDATA section,
// declaration, document type) runs to the end of the text. It refuses only
// a text without any "<" and nesting deeper than kXmlMaxDepth. Parsing
// takes time linear in the text and no stack that grows with the nesting.
//
// Every record and text of a tree comes from the counted allocator
// (foundation/memory.h) and is owned by the tree: freeing a node frees its
// attributes, its subtree and its texts. A parsed tree keeps its records
// and texts in a few large blocks of its own (its arena), so that reading
// a large document costs a handful of allocations instead of several per
// node; the blocks go when the last of their records is freed, so records
// may still be moved to other trees and freed one at a time. The texts of
// a parsed record belong to those blocks: never pass them to
// ReplaceStringN or MemFree.

#include <cstddef>
#include <cstdint>

#include "foundation/list.h"

namespace foundation {

enum XmlKind : int32_t {
  kXmlElement = 1,
  kXmlText = 2,  // character data, CDATA sections included
  kXmlComment = 3,
  kXmlProcessing = 4,  // processing instruction
};

struct XmlElementExt;
struct XmlArena;

// One node of a tree. `text` is the element's name or the node's text (a
// counted heap text, never null in a parsed tree); `element` is set for
// elements only.
struct XmlNode : ListNode {
  int32_t kind;
  char* text;
  XmlElementExt* element;
  XmlArena* arena;  // the parsed tree's blocks holding the record and its texts, or null
};

struct XmlAttribute : ListNode {
  char* name;       // counted heap text
  char* value;      // counted heap text
  XmlArena* arena;  // as for XmlNode
};

// Attribute and child lists of an element, in document order. The lists
// hold XmlAttribute and XmlNode records; the record must not move.
struct XmlElementExt {
  ListHead attributes;
  ListHead children;
  uint32_t spare;
};

// Deepest element nesting the reader accepts (the synthetic root not
// counted). Trees from the reader can therefore be walked recursively.
inline constexpr int kXmlMaxDepth = 1000;

enum class XmlError : int32_t {
  None,
  NoMarkup,  // the text holds no "<" at all
  TooDeep,   // more than kXmlMaxDepth open elements
  NoMemory,
};

// Parses `length` bytes of `text` (the text also ends at a NUL byte, if one
// comes first). Returns the synthetic element "ROOT", whose children are
// the top-level nodes of the text, or nullptr when the text cannot be read
// (see XmlError; `error` may be null). The caller frees the tree with
// XmlFreeNode.
//
// The reading rules, kept because stored files rely on them:
// - a leading "<?xml ... ?>" declaration (any case) and a "<!DOCTYPE ...>"
//   with everything before it are dropped; CR LF and lone CR become LF;
// - text between tags is kept as it stands, white space included, with
//   "&lt;", "&gt;", "&quot;", "&apos;" and "&amp;" decoded, and the
//   references "&#9;", "&#10;" and "&#13;" (leading zeros allowed) of the
//   characters the writer escapes so; nothing else;
// - a tag runs to the first ">"; line feeds and tabs inside it are dropped;
//   the name ends at the first blank; each attribute is a name, "=" and a
//   value in single or double quotes (without its closing quote, or
//   without quotes, the value runs to the end of the tag);
// - "</name>" closes the open element, also with blanks inside; any other
//   closing tag opens an element whose name begins with "/"; a closing tag
//   at the top level ends the document; the end of the text closes every
//   open element.
XmlNode* XmlParse(size_t length, const char* text, XmlError* error = nullptr);
// The same for a NUL-terminated text.
XmlNode* XmlParseString(const char* text, XmlError* error = nullptr);

// The element and its subtree as compact text: <name a="v" b="w">...</name>,
// or <name a="v" /> without element children. In attribute values "&",
// "<", ">" and '"' are written as entities and tab, line feed and carriage
// return as "&#09;", "&#10;" and "&#13;", so that XmlParse reads every
// value back as it was; names are written as they are and no white space
// is added. Children that are not elements are not written.
// Returns a counted heap text for XmlFreeString, or nullptr when `node` is
// not an element or memory runs out. Works at any depth.
char* XmlToText(const XmlNode* node);
void XmlFreeString(char* text);

// Frees a node with everything it owns, first unlinking it from the list
// that holds it. nullptr is fine. Works at any depth.
void XmlFreeNode(XmlNode* node);

// A new zero-filled node of `kind` (1 to 4) with a null text; an element
// gets empty attribute and child lists. nullptr for another kind or
// without memory.
XmlNode* XmlNewNode(int32_t kind);
// A new unlinked attribute with null texts; nullptr without memory.
XmlAttribute* XmlNewAttribute();
// Unlinks the attribute (when linked) and frees it with its texts.
void XmlFreeAttribute(XmlAttribute* attribute);

// Frees `old` and returns a counted copy of the first `n` characters of
// `text` (fewer when it ends sooner), NUL-terminated; nullptr when `text`
// is null or memory runs out.
char* ReplaceStringN(char* old, size_t n, const char* text);

// Building and walking trees. These compose the operations above for the
// value and object converters; all return nullptr (or false) without
// memory or on a node of the wrong kind, leaving the tree unchanged.
XmlNode* XmlNewElement(const char* name);
XmlNode* XmlNewTextNode(int32_t kind, const char* text);
// Appends `child` to the element's children (the tree takes ownership).
bool XmlAppendChild(XmlNode* element, XmlNode* child);
// Appends an attribute; the texts are copied.
bool XmlAddAttribute(XmlNode* element, const char* name, const char* value);
// First attribute or child, and the one after; nullptr at the end or for a
// node that is not an element.
XmlAttribute* XmlFirstAttribute(const XmlNode* element);
XmlAttribute* XmlNextAttribute(const XmlAttribute* attribute);
XmlNode* XmlFirstChild(const XmlNode* element);
XmlNode* XmlNextSibling(const XmlNode* node);
// The value of the first attribute named exactly `name`, or nullptr.
const char* XmlAttributeValue(const XmlNode* element, const char* name);

}  // namespace foundation
