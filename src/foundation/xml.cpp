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

// Decodes the five predefined entities; every other ampersand stays.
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
      for (const auto& entity : kEntities) {
        if (rest.starts_with(entity.name)) {
          c = entity.value;
          i += entity.name.size();
          break;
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

// Drops the declaration and the document type, and turns CR LF and lone CR
// into LF. The result is empty with `error` set when a construct there
// never ends.
std::string Prepare(std::string_view text, XmlError* error) {
  size_t lt = text.find('<');
  if (text.size() - lt >= 3 && text[lt + 1] == '?' && ToLower(text[lt + 2]) == 'x') {
    size_t end = text.find("?>");
    if (end == npos) {
      *error = XmlError::UnterminatedProcessing;
      return {};
    }
    text.remove_prefix(end + 2);
  }
  size_t doctype = text.find("<!DOCTYPE");
  if (doctype != npos) {
    size_t gt = text.find('>', doctype);
    if (gt == npos) {
      *error = XmlError::UnterminatedTag;
      return {};
    }
    size_t bracket = text.find('[', doctype);
    if (bracket != npos && bracket < gt) {
      gt = text.find("]>", doctype);
      if (gt == npos) {
        *error = XmlError::UnterminatedTag;
        return {};
      }
      ++gt;
    }
    text.remove_prefix(gt + 1);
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

// Splits a tag's inside into the element's name and attributes.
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
    size_t open = rest.find_first_of("'\"", eq + 1);
    size_t close = open == npos ? npos : rest.find(rest[open], open + 1);
    if (close == npos) {
      *error = XmlError::UnterminatedQuote;
      return false;
    }
    XmlAttribute* attribute = XmlNewAttribute();
    if (attribute == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
    ListAddTail(&element->element->attributes, attribute);
    attribute->name = CopyText(WithoutChars(rest.substr(0, eq), true));
    attribute->value = CopyDecoded(rest.substr(open + 1, close - open - 1));
    if (attribute->name == nullptr || attribute->value == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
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
  // A construct from `pos` + `skip` up to `terminator`; false when the
  // terminator never comes.
  auto delimited = [&](size_t skip, std::string_view terminator, int32_t kind, XmlError failure) {
    size_t end = buf.find(terminator, pos + skip);
    if (end == npos) {
      *error = failure;
      return false;
    }
    if (!append(NewNodeWithText(kind, CopyText(buf.substr(pos + skip, end - pos - skip))))) {
      return false;
    }
    pos = end + terminator.size();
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
      if (!delimited(2, "?>", kXmlProcessing, XmlError::UnterminatedProcessing)) return false;
      continue;
    }
    if (rest.starts_with("<!--")) {
      if (!delimited(4, "-->", kXmlComment, XmlError::UnterminatedComment)) return false;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!delimited(9, "]]>", kXmlText, XmlError::UnterminatedCdata)) return false;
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

    size_t gt = buf.find('>', pos);
    if (gt == npos) {
      *error = XmlError::UnterminatedTag;
      return false;
    }
    bool selfClosing = gt - pos >= 2 && buf[gt - 1] == '/';
    XmlNode* element = XmlNewNode(kXmlElement);
    if (!append(element)) return false;
    if (!ReadTag(buf.substr(pos + 1, gt - pos - 1 - (selfClosing ? 1 : 0)), element, error)) {
      return false;
    }
    pos = gt + 1;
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
  std::string prepared = Prepare(source, error);
  if (*error != XmlError::None) return nullptr;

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
      out += text(a->value);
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
