#include "foundation/xml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace foundation {
namespace {

constexpr size_t npos = std::string_view::npos;

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Most texts of a document are a few bytes long: copied inline, they cost
// less than the call of memcpy.
inline void CopyBytes(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// The first of two characters from `from` on, or npos. A plain loop: the
// library's find_first_of searches its set once per character.
size_t FindEither(std::string_view text, size_t from, char a, char b) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return npos;
}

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

// Writes `text` to `out` with the five predefined entities and the
// references of tab, line feed and carriage return decoded; every other
// ampersand stays. Returns the length written (at most text.size()).
size_t Decode(std::string_view text, char* out) {
  static constexpr struct {
    std::string_view name;
    char value;
  } kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}, {"amp;", '&'}};
  size_t written = 0;
  size_t i = 0;
  while (i < text.size()) {
    const void* amp = std::memchr(text.data() + i, '&', text.size() - i);
    const size_t at = amp == nullptr ? text.size() : static_cast<const char*>(amp) - text.data();
    CopyBytes(out + written, text.data() + i, at - i);
    written += at - i;
    if (at == text.size()) break;
    char c = '&';
    i = at + 1;
    std::string_view rest = text.substr(i);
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
    out[written++] = c;
  }
  return written;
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
// into LF. The result views `text` itself when it has no CR, else
// `storage`.
std::string_view Prepare(std::string_view text, std::string& storage) {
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
  size_t cr = text.find('\r');
  if (cr == npos) return text;
  storage.reserve(text.size());
  size_t from = 0;
  while (cr != npos) {
    storage.append(text.data() + from, cr - from);
    storage.push_back('\n');
    from = cr + 1;
    if (from < text.size() && text[from] == '\n') ++from;
    cr = text.find('\r', from);
  }
  storage.append(text.data() + from, text.size() - from);
  return storage;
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

// A large first block is filled page by page, and each first touch of a
// small page costs a fault: large pages, where the system offers them on
// request, take a few hundred times fewer.
void AdviseLargePages(void* block, size_t size) {
#if defined(__linux__)
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (size < 2 * kLargePage) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

}  // namespace

// Blocks of memory handed out in order and given back all at once, when
// the last record placed in them is freed.
struct XmlArena {
  struct Block {
    Block* next;
  };
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kLargestBlock = size_t{64} << 10;
  static constexpr size_t kLargestFirstBlock = (size_t{96} << 20) - 4096;

  // Records fill a block upwards from `cursor`, texts downwards from
  // `texts`, so that neither pads the other.
  Block* blocks;
  char* cursor;
  char* texts;
  size_t nextBlock;
  size_t live;  // records placed here and not yet freed
  XmlNode* root;
  // Set once a record of another origin joined the tree or one of ours
  // left it: freeing the root must then walk the tree.
  bool mixed;

  // `expected`: the bytes the tree will probably take. The first block
  // is made that large, up to a bound: a block whose untouched pages cost
  // nothing, and one that can take large pages (AdviseLargePages), where
  // many small blocks would each be faulted in page by page.
  static XmlArena* Create(size_t expected) {
    auto* arena = static_cast<XmlArena*>(MemAlloc(sizeof(XmlArena), kMemClear));
    if (arena != nullptr) arena->nextBlock = std::clamp(expected, kFirstBlock, kLargestFirstBlock);
    return arena;
  }

  static void Destroy(XmlArena* arena) {
    for (Block* b = arena->blocks; b != nullptr;) {
      Block* next = b->next;
      MemFree(b);
      b = next;
    }
    MemFree(arena);
  }

  // A record of this arena is gone; the last one takes the arena along.
  static void Release(XmlArena* arena) {
    if (--arena->live == 0) Destroy(arena);
  }

  bool grow(size_t size) {
    // A request larger than a block gets a block of its own size.
    size_t room = std::max(nextBlock, size + 16);
    auto* block = static_cast<Block*>(MemAlloc(sizeof(Block) + room, 0));
    if (block == nullptr && room > std::max(kLargestBlock, size + 16)) {
      // No room for a large block: carry on with ordinary ones.
      nextBlock = kFirstBlock;
      room = std::max(kFirstBlock, size + 16);
      block = static_cast<Block*>(MemAlloc(sizeof(Block) + room, 0));
    }
    if (block == nullptr) return false;
    AdviseLargePages(block, sizeof(Block) + room);
    block->next = blocks;
    blocks = block;
    cursor = reinterpret_cast<char*>(block + 1);
    texts = cursor + room;
    nextBlock = std::min(block->next == nullptr ? kFirstBlock * 2 : nextBlock * 2, kLargestBlock);
    return true;
  }

  void* take(size_t size, size_t align) {
    auto at = (reinterpret_cast<uintptr_t>(cursor) + align - 1) & ~(uintptr_t{align} - 1);
    if (cursor == nullptr || at + size > reinterpret_cast<uintptr_t>(texts)) {
      if (!grow(size)) return nullptr;
      at = (reinterpret_cast<uintptr_t>(cursor) + align - 1) & ~(uintptr_t{align} - 1);
    }
    cursor = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
  }

  char* takeText(size_t size) {
    if (cursor == nullptr || size > static_cast<size_t>(texts - cursor)) {
      if (!grow(size)) return nullptr;
    }
    texts -= size;
    return texts;
  }

  char* copy(std::string_view text) {
    char* out = takeText(text.size() + 1);
    if (out == nullptr) return nullptr;
    CopyBytes(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
  }

  // A text of `written` characters at the start of the `taken` bytes at
  // `out`, moved to their end so that the rest goes back to the block.
  char* keep(char* out, size_t written, size_t taken) {
    out[written] = '\0';
    if (written + 1 == taken) return out;
    std::memmove(out + taken - written - 1, out, written + 1);
    texts = out + taken - written - 1;
    return texts;
  }

  char* copyDecoded(std::string_view text) {
    char* out = takeText(text.size() + 1);
    if (out == nullptr) return nullptr;
    return keep(out, Decode(text, out), text.size() + 1);
  }

  // An attribute name without blanks, tabs and line feeds.
  char* copyName(std::string_view text) {
    char* out = takeText(text.size() + 1);
    if (out == nullptr) return nullptr;
    size_t length = 0;
    for (char c : text) {
      if (!IsTagSpace(c)) out[length++] = c;
    }
    return keep(out, length, text.size() + 1);
  }

  // A node of `kind` whose text is `text` copied (decoded for character
  // data); elements get their attribute and child lists beside them.
  XmlNode* node(int32_t kind, char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = sizeof(XmlNode) + (kind == kXmlElement ? sizeof(XmlElementExt) : 0);
    auto* n = static_cast<XmlNode*>(take(size, alignof(XmlNode)));
    if (n == nullptr) return nullptr;
    std::memset(static_cast<void*>(n), 0, size);
    n->kind = kind;
    n->text = text;
    n->arena = this;
    if (kind == kXmlElement) {
      n->element = reinterpret_cast<XmlElementExt*>(n + 1);
      ListInit(&n->element->attributes);
      ListInit(&n->element->children);
    }
    ++live;
    return n;
  }

  XmlAttribute* attribute() {
    auto* a = static_cast<XmlAttribute*>(take(sizeof(XmlAttribute), alignof(XmlAttribute)));
    if (a == nullptr) return nullptr;
    std::memset(static_cast<void*>(a), 0, sizeof(XmlAttribute));
    a->arena = this;
    ++live;
    return a;
  }
};

namespace {

// Splits a tag's inside into the element's name and attributes. A value
// whose closing quote never comes, or that has no quote at all, runs to
// the end of the tag. Line feeds and tabs inside a tag do not count.
bool ReadTag(XmlArena& arena, std::string_view inside, XmlNode* element, XmlError* error) {
  std::string storage;
  std::string_view view = inside;
  if (FindEither(view, 0, '\n', '\t') != npos) {
    storage = WithoutChars(inside, false);
    view = storage;
  }
  size_t blank = view.find(' ');
  std::string_view name = view.substr(0, blank);
  element->text = arena.copy(name);
  if (element->text == nullptr) {
    *error = XmlError::NoMemory;
    return false;
  }
  if (blank == npos) return true;
  std::string_view rest = view.substr(blank + 1);
  for (;;) {
    size_t eq = rest.find('=');
    if (eq == npos) return true;
    const size_t open = FindEither(rest, eq + 1, '\'', '"');
    const size_t first = open == npos ? eq + 1 : open + 1;
    const size_t close = open == npos ? npos : rest.find(rest[open], first);
    const size_t last = close == npos ? rest.size() : close;
    XmlAttribute* attribute = arena.attribute();
    if (attribute == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
    ListAddTail(&element->element->attributes, attribute);
    attribute->name = arena.copyName(rest.substr(0, eq));
    attribute->value = arena.copyDecoded(rest.substr(first, last - first));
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
bool ParseContent(XmlArena& arena, std::string_view buf, XmlNode* root, XmlError* error) {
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
    if (!append(arena.node(kind, arena.copy(buf.substr(start, end - start))))) return false;
    pos = found == npos ? buf.size() : found + terminator.size();
    return true;
  };

  while (pos < buf.size() && !open.empty()) {
    std::string_view rest = buf.substr(pos);
    if (rest[0] != '<') {
      size_t end = std::min(buf.find('<', pos), buf.size());
      if (!append(arena.node(kXmlText, arena.copyDecoded(buf.substr(pos, end - pos))))) {
        return false;
      }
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

    // A tag without its ">" runs to the end of the text. The name is
    // filled in by ReadTag; until then the node has an empty text.
    const size_t found = buf.find('>', pos);
    const size_t gt = found == npos ? buf.size() : found;
    bool selfClosing = gt - pos >= 2 && buf[gt - 1] == '/';
    static char kNoName[] = "";
    XmlNode* element = arena.node(kXmlElement, kNoName);
    if (!append(element)) return false;
    if (!ReadTag(arena, buf.substr(pos + 1, gt - pos - 1 - (selfClosing ? 1 : 0)), element,
                 error)) {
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
  std::string storage;
  const std::string_view prepared = Prepare(source, storage);

  // Trees take about six times their text (records, lists and texts).
  XmlArena* arena = XmlArena::Create(prepared.size() * 6);
  XmlNode* root = arena != nullptr ? arena->node(kXmlElement, arena->copy("ROOT")) : nullptr;
  if (arena != nullptr) arena->root = root;
  if (root == nullptr) {
    if (arena != nullptr) XmlArena::Destroy(arena);
    *error = XmlError::NoMemory;
    return nullptr;
  }
  if (!ParseContent(*arena, prepared, root, error)) {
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
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\t':
          out += "&#09;";
          break;
        case '\n':
          out += "&#10;";
          break;
        case '\r':
          out += "&#13;";
          break;
        default:
          out += *s;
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
  // A parsed tree that kept to itself goes with its blocks, unwalked.
  if (XmlArena* arena = node->arena; arena != nullptr && arena->root == node && !arena->mixed) {
    XmlArena::Destroy(arena);
    return;
  }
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
        if (attribute->arena != nullptr) {
          XmlArena::Release(attribute->arena);
        } else {
          MemFree(attribute->name);
          MemFree(attribute->value);
          MemFree(attribute);
        }
      }
      for (ListNode* c = ext->children.head(); !ListHead::isEnd(c);) {
        ListNode* following = c->next;
        c->next = pending;
        pending = static_cast<XmlNode*>(c);
        c = following;
      }
    }
    // A parsed node holds its lists and text in its arena.
    if (current->arena != nullptr) {
      XmlArena::Release(current->arena);
    } else {
      MemFree(current->element);
      MemFree(current->text);
      MemFree(current);
    }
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
  if (attribute->arena != nullptr) {
    XmlArena::Release(attribute->arena);
    return;
  }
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
  if (element->arena != nullptr) element->arena->mixed = true;
  if (child->arena != nullptr) child->arena->mixed = true;
  if (child->next != nullptr) ListRemove(child);
  ListAddTail(&element->element->children, child);
  return true;
}

bool XmlAddAttribute(XmlNode* element, const char* name, const char* value) {
  if (element == nullptr || element->element == nullptr) return false;
  if (element->arena != nullptr) element->arena->mixed = true;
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
