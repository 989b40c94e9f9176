#include "foundation/xml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory.h"

namespace foundation {
namespace {

constexpr size_t npos = std::string_view::npos;

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

char* CopyText(std::string_view text) {
  auto* copy = static_cast<char*>(MemAlloc(text.size() + 1, 0));
  if (copy == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The character reference "&#N;" (decimal) at the start of `rest` (after
// the ampersand) when N is 9, 10 or 13: the characters that line-break
// handling and tags would otherwise lose, which the writer escapes so.
// Returns the reference's length after the ampersand, 0 for none.
size_t LineCharacterReference(std::string_view rest, char& value) {
  if (rest.size() < 3 || rest[0] != '#') return 0;
  int n = 0;
  size_t i = 1;
  for (; i < rest.size() && i <= 4 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    n = n * 10 + (rest[i] - '0');
  }
  if (i == 1 || i >= rest.size() || rest[i] != ';' || (n != 9 && n != 10 && n != 13)) return 0;
  value = static_cast<char>(n);
  return i + 1;
}

// Decodes the five predefined entities and the references of tab, line
// feed and carriage return; every other ampersand stays.
char* CopyDecoded(std::string_view text) {
  auto* copy = static_cast<char*>(MemAlloc(text.size() + 1, 0));
  if (copy == nullptr) return nullptr;
  static constexpr struct {
    std::string_view name;
    char value;
  } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"amp;", '&'}};
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      std::string_view rest = text.substr(i + 1);
      if (size_t taken = LineCharacterReference(rest, c); taken != 0) {
        i += taken;
      } else {
        for (const auto& entity : kEntities) {
          if (rest.starts_with(entity.name)) {
            c = entity.value;
            i += entity.name.size();
            break;
          }
        }
      }
    }
    copy[out++] = c;
  }
  copy[out] = '\0';
  return copy;
}

std::string WithoutChars(std::string_view text, bool dropBlanks) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\t' || (dropBlanks && c == ' ')) continue;
    out.push_back(c);
  }
  return out;
}

// The position after `terminator` from `from` on, or the end of the text
// when it never comes: a construct left open runs to the end.
size_t PastOrEnd(std::string_view text, std::string_view terminator, size_t from) {
  const size_t at = text.find(terminator, from);
  return at == npos ? text.size() : at + terminator.size();
}

// Drops the declaration and the document type, and turns CR LF and lone CR
// into LF.
std::string Prepare(std::string_view text) {
  size_t lt = text.find('<');
  if (text.size() - lt >= 3 && text[lt + 1] == '?' && ToLower(text[lt + 2]) == 'x') {
    text.remove_prefix(PastOrEnd(text, "?>", 0));
  }
  size_t doctype = text.find("<!DOCTYPE");
  if (doctype != npos) {
    size_t gt = text.find('>', doctype);
    size_t bracket = text.find('[', doctype);
    const bool internal = bracket != npos && (gt == npos || bracket < gt);
    text.remove_prefix(internal ? PastOrEnd(text, "]>", doctype) : PastOrEnd(text, ">", doctype));
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

XmlNode* NewNodeWithText(int32_t kind, char* text) {
  if (text == nullptr) return nullptr;
  XmlNode* node = XmlNewNode(kind);
  if (node == nullptr) {
    MemFree(text);
    return nullptr;
  }
  node->text = text;
  return node;
}

// Whether the tolerant closing-tag rule matches at `pos`: the next
// name-length + 3 characters, blanks, tabs and line feeds removed, begin
// with "</name". Returns how many characters the tag takes (0: no match).
size_t LenientClosingTag(std::string_view buf, size_t pos, std::string_view name) {
  size_t window = std::min(name.size() + 3, buf.size() - pos);
  size_t matched = 0;  // characters of "</name" seen so far
  for (size_t i = 0; i < window && matched < name.size() + 2; ++i) {
    char c = buf[pos + i];
    if (IsTagSpace(c)) continue;
    char want = matched == 0 ? '<' : matched == 1 ? '/' : name[matched - 2];
    if (c != want) return 0;
    ++matched;
  }
  return matched == name.size() + 2 ? window : 0;
}

// Splits a tag's inside into the element's name and attributes. A value
// whose closing quote never comes, or that has no quote at all, runs to
// the end of the tag.
bool ReadTag(std::string_view inside, XmlNode* element, XmlError* error) {
  std::string tag = WithoutChars(inside, false);
  std::string_view view = tag;
  size_t blank = view.find(' ');
  std::string_view name = view.substr(0, blank);
  element->text = CopyText(name);
  if (element->text == nullptr) {
    *error = XmlError::NoMemory;
    return false;
  }
  if (blank == npos) return true;
  std::string_view rest = view.substr(blank + 1);
  for (;;) {
    size_t eq = rest.find('=');
    if (eq == npos) return true;
    const size_t open = rest.find_first_of("'\"", eq + 1);
    const size_t first = open == npos ? eq + 1 : open + 1;
    const size_t close = open == npos ? npos : rest.find(rest[open], first);
    const size_t last = close == npos ? rest.size() : close;
    XmlAttribute* attribute = XmlNewAttribute();
    if (attribute == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
    ListAddTail(&element->element->attributes, attribute);
    attribute->name = CopyText(WithoutChars(rest.substr(0, eq), true));
    attribute->value = CopyDecoded(rest.substr(first, last - first));
    if (attribute->name == nullptr || attribute->value == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
    if (close == npos) return true;
    rest.remove_prefix(close + 1);
  }
}

struct OpenElement {
  XmlNode* node;
  std::string_view name;  // "" for the synthetic root
};

// Reads the prepared text as the content of `root`. An explicit stack of
// open elements replaces recursion, so nesting costs no call stack.
bool ParseContent(std::string_view buf, XmlNode* root, XmlError* error) {
  std::vector<OpenElement> open;
  open.push_back({root, {}});
  size_t pos = 0;
  auto append = [&](XmlNode* node) {
    if (node == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
    ListAddTail(&open.back().node->element->children, node);
    return true;
  };
  // A construct from `pos` + `skip` up to `terminator`, or to the end of
  // the text when the terminator never comes.
  auto delimited = [&](size_t skip, std::string_view terminator, int32_t kind) {
    const size_t start = std::min(pos + skip, buf.size());
    const size_t found = buf.find(terminator, start);
    const size_t end = found == npos ? buf.size() : found;
    if (!append(NewNodeWithText(kind, CopyText(buf.substr(start, end - start))))) return false;
    pos = found == npos ? buf.size() : found + terminator.size();
    return true;
  };

  while (pos < buf.size() && !open.empty()) {
    std::string_view rest = buf.substr(pos);
    if (rest[0] != '<') {
      size_t end = std::min(buf.find('<', pos), buf.size());
      if (!append(NewNodeWithText(kXmlText, CopyDecoded(buf.substr(pos, end - pos))))) return false;
      pos = end;
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!delimited(2, "?>", kXmlProcessing)) return false;
      continue;
    }
    if (rest.starts_with("<!--")) {
      if (!delimited(4, "-->", kXmlComment)) return false;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!delimited(9, "]]>", kXmlText)) return false;
      continue;
    }
    std::string_view name = open.back().name;
    if (rest.size() >= name.size() + 3 && rest.starts_with("</") &&
        rest.substr(2, name.size()) == name && rest[name.size() + 2] == '>') {
      pos += name.size() + 3;
      open.pop_back();
      continue;
    }
    if (size_t taken = LenientClosingTag(buf, pos, name); taken != 0) {
      pos += taken;
      open.pop_back();
      continue;
    }

    // A tag without its ">" runs to the end of the text.
    const size_t found = buf.find('>', pos);
    const size_t gt = found == npos ? buf.size() : found;
    bool selfClosing = gt - pos >= 2 && buf[gt - 1] == '/';
    XmlNode* element = XmlNewNode(kXmlElement);
    if (!append(element)) return false;
    if (!ReadTag(buf.substr(pos + 1, gt - pos - 1 - (selfClosing ? 1 : 0)), element, error)) {
      return false;
    }
    pos = found == npos ? buf.size() : gt + 1;
    if (!selfClosing) {
      // The root is not counted: at most kXmlMaxDepth real elements open.
      if (open.size() > static_cast<size_t>(kXmlMaxDepth)) {
        *error = XmlError::TooDeep;
        return false;
      }
      open.push_back({element, element->text});
    }
  }
  return true;
}

}  // namespace

XmlNode* XmlParse(size_t length, const char* text, XmlError* error) {
  XmlError ignored;
  if (error == nullptr) error = &ignored;
  *error = XmlError::None;
  if (text == nullptr) {
    *error = XmlError::NoMarkup;
    return nullptr;
  }
  if (const void* nul = std::memchr(text, '\0', length); nul != nullptr) {
    length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  }
  std::string_view source(text, length);
  if (source.find('<') == npos) {
    *error = XmlError::NoMarkup;
    return nullptr;
  }
  std::string prepared = Prepare(source);

  XmlNode* root = XmlNewElement("ROOT");
  if (root == nullptr) {
    *error = XmlError::NoMemory;
    return nullptr;
  }
  if (!ParseContent(prepared, root, error)) {
    XmlFreeNode(root);
    return nullptr;
  }
  return root;
}

XmlNode* XmlParseString(const char* text, XmlError* error) {
  return XmlParse(text == nullptr ? 0 : std::strlen(text), text, error);
}

char* XmlToText(const XmlNode* node) {
  if (node == nullptr || node->kind != kXmlElement || node->element == nullptr) return nullptr;
  std::string out;
  auto firstElement = [](const XmlNode* from) {
    while (from != nullptr && from->kind != kXmlElement) from = XmlNextSibling(from);
    return from;
  };
  auto text = [](const char* s) { return s == nullptr ? "" : s; };
  // Attribute values are escaped so that the reader gives back every byte:
  // the markup characters as entities, tab, line feed and carriage return
  // (which tags and line-break handling would drop or change) as
  // character references.
  auto value = [&out](const char* s) {
    for (; s != nullptr && *s != '\0'; ++s) {
      switch (*s) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#09;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += *s;
      }
    }
  };
  // Each entry is an element whose start tag is written and the next child
  // of it still to write.
  struct Writing {
    const XmlNode* element;
    const XmlNode* next;
  };
  std::vector<Writing> stack;
  auto writeStart = [&](const XmlNode* element) {
    out += '<';
    out += text(element->text);
    for (const XmlAttribute* a = XmlFirstAttribute(element); a != nullptr;
         a = XmlNextAttribute(a)) {
      out += ' ';
      out += text(a->name);
      out += "=\"";
      value(a->value);
      out += '"';
    }
    const XmlNode* child = firstElement(XmlFirstChild(element));
    if (child == nullptr) {
      out += " />";
    } else {
      out += '>';
      stack.push_back({element, child});
    }
  };
  writeStart(node);
  while (!stack.empty()) {
    Writing& top = stack.back();
    if (top.next == nullptr) {
      out += "</";
      out += text(top.element->text);
      out += '>';
      stack.pop_back();
      continue;
    }
    const XmlNode* child = top.next;
    top.next = firstElement(XmlNextSibling(child));
    writeStart(child);  // may grow the stack: `top` is not used after this
  }
  return CopyText(out);
}

void XmlFreeString(char* text) { MemFree(text); }

void XmlFreeNode(XmlNode* node) {
  if (node == nullptr) return;
  if (node->next != nullptr) ListRemove(node);
  // Nodes still to free are chained through their `next` link, so freeing
  // needs neither recursion nor extra memory.
  node->next = nullptr;
  XmlNode* pending = node;
  while (pending != nullptr) {
    XmlNode* current = pending;
    pending = static_cast<XmlNode*>(current->next);
    if (XmlElementExt* ext = current->element; ext != nullptr) {
      for (ListNode* a = ext->attributes.head(); !ListHead::isEnd(a);) {
        auto* attribute = static_cast<XmlAttribute*>(a);
        a = a->next;
        MemFree(attribute->name);
        MemFree(attribute->value);
        MemFree(attribute);
      }
      for (ListNode* c = ext->children.head(); !ListHead::isEnd(c);) {
        ListNode* following = c->next;
        c->next = pending;
        pending = static_cast<XmlNode*>(c);
        c = following;
      }
      MemFree(ext);
    }
    MemFree(current->text);
    MemFree(current);
  }
}

XmlNode* XmlNewNode(int32_t kind) {
  if (kind < kXmlElement || kind > kXmlProcessing) return nullptr;
  auto* node = static_cast<XmlNode*>(MemAlloc(sizeof(XmlNode), kMemClear));
  if (node == nullptr) return nullptr;
  node->kind = kind;
  if (kind == kXmlElement) {
    node->element = static_cast<XmlElementExt*>(MemAlloc(sizeof(XmlElementExt), kMemClear));
    if (node->element == nullptr) {
      MemFree(node);
      return nullptr;
    }
    ListInit(&node->element->attributes);
    ListInit(&node->element->children);
  }
  return node;
}

XmlAttribute* XmlNewAttribute() {
  return static_cast<XmlAttribute*>(MemAlloc(sizeof(XmlAttribute), kMemClear));
}

void XmlFreeAttribute(XmlAttribute* attribute) {
  if (attribute == nullptr) return;
  if (attribute->next != nullptr) ListRemove(attribute);
  MemFree(attribute->name);
  MemFree(attribute->value);
  MemFree(attribute);
}

char* ReplaceStringN(char* old, size_t n, const char* text) {
  MemFree(old);
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (length < n && text[length] != '\0') ++length;
  return CopyText(std::string_view(text, length));
}

XmlNode* XmlNewElement(const char* name) {
  return NewNodeWithText(kXmlElement, CopyText(name == nullptr ? "" : name));
}

XmlNode* XmlNewTextNode(int32_t kind, const char* text) {
  if (kind == kXmlElement) return nullptr;
  return NewNodeWithText(kind, CopyText(text == nullptr ? "" : text));
}

bool XmlAppendChild(XmlNode* element, XmlNode* child) {
  if (element == nullptr || element->element == nullptr || child == nullptr) return false;
  if (child->next != nullptr) ListRemove(child);
  ListAddTail(&element->element->children, child);
  return true;
}

bool XmlAddAttribute(XmlNode* element, const char* name, const char* value) {
  if (element == nullptr || element->element == nullptr) return false;
  XmlAttribute* attribute = XmlNewAttribute();
  if (attribute == nullptr) return false;
  attribute->name = CopyText(name == nullptr ? "" : name);
  attribute->value = CopyText(value == nullptr ? "" : value);
  if (attribute->name == nullptr || attribute->value == nullptr) {
    XmlFreeAttribute(attribute);
    return false;
  }
  ListAddTail(&element->element->attributes, attribute);
  return true;
}

XmlAttribute* XmlFirstAttribute(const XmlNode* element) {
  if (element == nullptr || element->element == nullptr) return nullptr;
  ListNode* first = element->element->attributes.head();
  return ListHead::isEnd(first) ? nullptr : static_cast<XmlAttribute*>(first);
}

XmlAttribute* XmlNextAttribute(const XmlAttribute* attribute) {
  if (attribute == nullptr || attribute->next == nullptr) return nullptr;
  ListNode* next = attribute->next;
  return ListHead::isEnd(next) ? nullptr : static_cast<XmlAttribute*>(next);
}

XmlNode* XmlFirstChild(const XmlNode* element) {
  if (element == nullptr || element->element == nullptr) return nullptr;
  ListNode* first = element->element->children.head();
  return ListHead::isEnd(first) ? nullptr : static_cast<XmlNode*>(first);
}

XmlNode* XmlNextSibling(const XmlNode* node) {
  if (node == nullptr || node->next == nullptr) return nullptr;
  ListNode* next = node->next;
  return ListHead::isEnd(next) ? nullptr : static_cast<XmlNode*>(next);
}

const char* XmlAttributeValue(const XmlNode* element, const char* name) {
  if (name == nullptr) return nullptr;
  for (const XmlAttribute* a = XmlFirstAttribute(element); a != nullptr; a = XmlNextAttribute(a)) {
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->value;
  }
  return nullptr;
}

}  // namespace foundation
