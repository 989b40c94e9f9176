#include "foundation/xml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/memory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

  // `expected`: the bytes the tree's records will probably take. The
  // first block is made that large, up to a bound: a block whose untouched
  // pages cost nothing, and one that can take large pages
  // (AdviseLargePages), where many small blocks would each be faulted in
  // page by page.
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

  // A block of `size` bytes of its own, kept with the others but not
  // filled by them: the parsed text, whose texts the records point into.
  char* own(size_t size) {
    auto* block = static_cast<Block*>(MemAlloc(sizeof(Block) + size, 0));
    if (block == nullptr) return nullptr;
    AdviseLargePages(block, sizeof(Block) + size);
    // Behind the first block, so that the one being filled stays first.
    Block** at = blocks != nullptr ? &blocks->next : &blocks;
    block->next = *at;
    *at = block;
    return reinterpret_cast<char*>(block + 1);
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
    const bool first = cursor == nullptr;
    block->next = blocks;
    blocks = block;
    cursor = reinterpret_cast<char*>(block + 1);
    texts = cursor + room;
    nextBlock = std::min(first ? kFirstBlock * 2 : nextBlock * 2, kLargestBlock);
    return true;
  }

  // Records are all multiples of 8 bytes long (checked below), so taking
  // them in order keeps each aligned. A null cursor has null texts: the
  // first request grows.
  [[gnu::always_inline]] void* take(size_t size) {
    if (size > static_cast<size_t>(texts - cursor)) {
      if (!grow(size)) return nullptr;
    }
    void* at = cursor;
    cursor += size;
    return at;
  }

  char* copy(std::string_view text) {
    if (text.size() + 1 > static_cast<size_t>(texts - cursor)) {
      if (!grow(text.size() + 1)) return nullptr;
    }
    texts -= text.size() + 1;
    if (!text.empty()) std::memcpy(texts, text.data(), text.size());
    texts[text.size()] = '\0';
    return texts;
  }

  // A node of `kind` whose text is `text` (nullptr: no node); elements get
  // their attribute and child lists beside them.
  [[gnu::always_inline]] XmlNode* node(int32_t kind, char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = sizeof(XmlNode) + (kind == kXmlElement ? sizeof(XmlElementExt) : 0);
    auto* n = static_cast<XmlNode*>(take(size));
    if (n == nullptr) return nullptr;
    n->next = nullptr;
    n->prev = nullptr;
    n->kind = kind;
    n->text = text;
    n->element = nullptr;
    n->arena = this;
    if (kind == kXmlElement) {
      n->element = reinterpret_cast<XmlElementExt*>(n + 1);
      ListInit(&n->element->attributes);
      ListInit(&n->element->children);
      n->element->spare = 0;
    }
    ++live;
    return n;
  }

  [[gnu::always_inline]] XmlAttribute* attribute() {
    auto* a = static_cast<XmlAttribute*>(take(sizeof(XmlAttribute)));
    if (a == nullptr) return nullptr;
    a->next = nullptr;
    a->prev = nullptr;
    a->name = nullptr;
    a->value = nullptr;
    a->arena = this;
    ++live;
    return a;
  }
};

static_assert(sizeof(XmlNode) % 8 == 0 && sizeof(XmlElementExt) % 8 == 0 &&
              sizeof(XmlAttribute) % 8 == 0 && sizeof(XmlArena::Block) % 8 == 0 &&
              alignof(XmlNode) <= 8 && alignof(XmlAttribute) <= 8);

namespace {

// The reader works on its own copy of the text, held by the tree's arena:
// the texts of the records are cut out of it in place, each ended by a
// NUL byte written over the character that follows it (a "<", a quote, an
// "=", a blank), and decoding only ever shortens a text. The copy is
// followed by a NUL byte and kReadable more bytes, so that the scans may
// read sixteen bytes at a time up to its end.
constexpr size_t kReadable = 64;

// The first `c` in [from, to), or `to`; may read up to kReadable bytes
// beyond `to`. Most spans the reader searches are a few bytes long.
inline char* FindByte(char* from, char* to, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; from < to; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    auto hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
    if (to - from < 16) hits &= (1u << (to - from)) - 1;
    if (hits != 0) return from + __builtin_ctz(hits);
  }
  return to;
#else
  while (from < to && *from != c) ++from;
  return from;
#endif
}

// The first of two characters in [from, to), or `to`.
inline char* FindEither(char* from, char* to, char a, char b) {
  while (from < to && *from != a && *from != b) ++from;
  return from;
}

// The first `stop` in [from, to), or `to`; `seen` becomes true when one of
// `mark1` and `mark2` comes before it. The one scan of every text and tag.
inline char* ScanTo(char* from, char* to, char stop, char mark1, char mark2, bool* seen) {
#if defined(__SSE2__)
  const __m128i s = _mm_set1_epi8(stop), m1 = _mm_set1_epi8(mark1), m2 = _mm_set1_epi8(mark2);
  for (; from < to; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    auto stops = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, s)));
    auto marks = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, m1), _mm_cmpeq_epi8(v, m2))));
    if (to - from < 16) {
      const uint32_t inside = (1u << (to - from)) - 1;
      stops &= inside;
      marks &= inside;
    }
    if (stops != 0) {
      const int at = __builtin_ctz(stops);
      if ((marks & ((1u << at) - 1)) != 0) *seen = true;
      return from + at;
    }
    if (marks != 0) *seen = true;
  }
  return to;
#else
  for (; from < to; ++from) {
    const char c = *from;
    if (c == stop) return from;
    if (c == mark1 || c == mark2) *seen = true;
  }
  return to;
#endif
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

// The predefined entity at the start of `rest` (after the ampersand):
// its length and, in `value`, its character; 0 for none.
size_t PredefinedEntity(std::string_view rest, char& value) {
  auto is = [&rest](std::string_view name, char c, char& out) {
    if (!rest.starts_with(name)) return size_t{0};
    out = c;
    return name.size();
  };
  if (rest.empty()) return 0;
  switch (rest[0]) {
    case 'l':
      return is("lt;", '<', value);
    case 'g':
      return is("gt;", '>', value);
    case 'q':
      return is("quot;", '"', value);
    case 'a':
      return rest.size() > 1 && rest[1] == 'p' ? is("apos;", '\'', value) : is("amp;", '&', value);
    default:
      return 0;
  }
}

// Decodes [text, text + length) in place, the five predefined entities and
// the references of tab, line feed and carriage return; every other
// ampersand stays. Ends the result with a NUL byte (it is at most as long
// as the text, so the byte after the text is the furthest it writes).
char* DecodeInPlace(char* text, size_t length) {
  char* p = text;
  char* const end = text + length;
  char* o = text;
  while (p < end) {
    char* amp = FindByte(p, end, '&');
    if (o != p) std::memmove(o, p, static_cast<size_t>(amp - p));
    o += amp - p;
    if (amp == end) break;
    p = amp + 1;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    char c = '&';
    if (size_t taken = LineCharacterReference(rest, c); taken != 0) {
      p += taken;
    } else {
      p += PredefinedEntity(rest, c);
    }
    *o++ = c;
  }
  *o = '\0';
  return text;
}

// The text [from, to) ended in place, decoded when it holds references.
inline char* Cut(char* from, char* to, bool references) {
  if (references) return DecodeInPlace(from, static_cast<size_t>(to - from));
  *to = '\0';
  return from;
}

// [from, to) without blanks, tabs and line feeds, ended in place.
char* CutName(char* from, char* to) {
  char* o = from;
  for (char* p = from; p < to; ++p) {
    if (!IsTagSpace(*p)) *o++ = *p;
  }
  *o = '\0';
  return from;
}

// The position after `terminator` from `from` on, or the end of the text
// when it never comes: a construct left open runs to the end.
size_t PastOrEnd(std::string_view text, std::string_view terminator, size_t from) {
  const size_t at = text.find(terminator, from);
  return at == npos ? text.size() : at + terminator.size();
}

// Where "<!DOCTYPE" first comes, or npos. Found by its "!", which only
// comments and declarations have: the library's find stops at every "<".
size_t FindDoctype(std::string_view text) {
  constexpr std::string_view kDoctype = "<!DOCTYPE";
  for (size_t from = 1; from < text.size();) {
    const void* mark = std::memchr(text.data() + from, '!', text.size() - from);
    if (mark == nullptr) return npos;
    const size_t at = static_cast<size_t>(static_cast<const char*>(mark) - text.data()) - 1;
    if (text.substr(at).starts_with(kDoctype)) return at;
    from = at + 2;
  }
  return npos;
}

// The text without the declaration and the document type.
std::string_view WithoutProlog(std::string_view text) {
  size_t lt = text.find('<');
  if (text.size() - lt >= 3 && text[lt + 1] == '?' && ToLower(text[lt + 2]) == 'x') {
    text.remove_prefix(PastOrEnd(text, "?>", 0));
  }
  const size_t doctype = FindDoctype(text);
  if (doctype != npos) {
    const size_t gt = text.find('>', doctype);
    // An internal subset opens before the first ">".
    const size_t bracket = text.substr(0, gt).find('[', doctype);
    const bool internal = bracket != npos;
    text.remove_prefix(internal ? PastOrEnd(text, "]>", doctype) : PastOrEnd(text, ">", doctype));
  }
  return text;
}

// Copies the text to `out` with CR LF and lone CR turned into LF; returns
// the length written.
size_t CopyLines(std::string_view text, char* out) {
  size_t written = 0;
  size_t from = 0;
  for (size_t cr = text.find('\r'); cr != npos; cr = text.find('\r', from)) {
    std::memcpy(out + written, text.data() + from, cr - from);
    written += cr - from;
    out[written++] = '\n';
    from = cr + 1;
    if (from < text.size() && text[from] == '\n') ++from;
  }
  std::memcpy(out + written, text.data() + from, text.size() - from);
  return written + text.size() - from;
}

// Whether the tolerant closing-tag rule matches at the "<" at `at`: the
// next name-length + 3 characters, blanks, tabs and line feeds removed,
// begin with "</name". Returns how many characters the tag takes (0: no
// match). The "<" itself is not read: it may already end a text.
size_t LenientClosingTag(const char* at, const char* end, std::string_view name) {
  const size_t window = std::min(name.size() + 3, static_cast<size_t>(end - at));
  size_t matched = 1;  // characters of "</name" seen so far
  for (size_t i = 1; i < window && matched < name.size() + 2; ++i) {
    const char c = at[i];
    if (IsTagSpace(c)) continue;
    const char want = matched == 1 ? '/' : name[matched - 2];
    if (c != want) return 0;
    ++matched;
  }
  return matched == name.size() + 2 ? window : 0;
}

// Appends an attribute of the texts `name` and `value`.
[[gnu::always_inline]] inline bool AddAttribute(XmlArena& arena, XmlNode* element, char* name,
                                                char* value, XmlError* error) {
  XmlAttribute* attribute = arena.attribute();
  if (attribute == nullptr) {
    *error = XmlError::NoMemory;
    return false;
  }
  ListAddTail(&element->element->attributes, attribute);
  attribute->name = name;
  attribute->value = value;
  return true;
}

#if defined(__SSE2__)
// Where a tag's inside holds blanks, "=", quotes and "&": bit i for byte i.
struct TagMarks {
  uint64_t blank, equals, doubleQuote, singleQuote, ampersand;
};

// The marks of the n < 64 bytes at `from`, read sixteen at a time.
TagMarks MarkTag(const char* from, size_t n) {
  TagMarks m{};
  const __m128i blank = _mm_set1_epi8(' '), equals = _mm_set1_epi8('='),
                doubleQuote = _mm_set1_epi8('"'), singleQuote = _mm_set1_epi8('\''),
                ampersand = _mm_set1_epi8('&');
  auto bits = [](__m128i v, __m128i c) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))));
  };
  for (size_t at = 0; at < n; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    m.blank |= bits(v, blank) << at;
    m.equals |= bits(v, equals) << at;
    m.doubleQuote |= bits(v, doubleQuote) << at;
    m.singleQuote |= bits(v, singleQuote) << at;
    m.ampersand |= bits(v, ampersand) << at;
  }
  const uint64_t inside = (uint64_t{1} << n) - 1;
  m.blank &= inside;
  m.equals &= inside;
  m.doubleQuote &= inside;
  m.singleQuote &= inside;
  m.ampersand &= inside;
  return m;
}

// The bits from bit i on, and below bit i (i < 64).
constexpr uint64_t From(size_t i) { return ~uint64_t{0} << i; }
constexpr uint64_t Below(size_t i) { return (uint64_t{1} << i) - 1; }
inline size_t First(uint64_t bits) { return static_cast<size_t>(__builtin_ctzll(bits)); }

// ReadTag for a tag of at most 63 bytes, from the positions of its marks:
// the same splitting without a scan per attribute. The marks are taken
// before any text is cut.
bool ReadMarkedTag(XmlArena& arena, char* from, size_t n, XmlNode* element, size_t* nameLength,
                   XmlError* error) {
  const TagMarks m = MarkTag(from, n);
  const size_t blank = m.blank != 0 ? First(m.blank) : n;
  element->text = Cut(from, from + blank, false);
  *nameLength = blank;
  const uint64_t quotes = m.doubleQuote | m.singleQuote;
  for (size_t rest = blank + 1; rest < n;) {
    const uint64_t equals = m.equals & From(rest);
    if (equals == 0) break;
    const size_t eq = First(equals);
    const uint64_t opens = quotes & From(eq + 1);
    const size_t open = opens != 0 ? First(opens) : n;
    const size_t first = opens != 0 ? open + 1 : eq + 1;
    const uint64_t closes =
        opens == 0 ? 0 : (from[open] == '"' ? m.doubleQuote : m.singleQuote) & From(first);
    const size_t close = closes != 0 ? First(closes) : n;
    // The name usually starts after the blank that ends the last value.
    const uint64_t named = ~m.blank & From(rest) & Below(eq);
    const size_t name = named != 0 ? First(named) : eq;
    char* nameText = (m.blank & From(name) & Below(eq)) != 0 ? CutName(from + name, from + eq)
                                                              : Cut(from + name, from + eq, false);
    char* valueText = Cut(from + first, from + close, (m.ampersand & From(first) & Below(close)) != 0);
    if (!AddAttribute(arena, element, nameText, valueText, error)) return false;
    rest = close + 1;
  }
  return true;
}
#endif

// Splits a tag's inside [from, to), without line feeds and tabs, into the
// element's name and attributes, cutting their texts in place. A value
// whose closing quote never comes, or that has no quote at all, runs to
// the end of the tag. `nameLength` gets the length of the element's name.
bool ReadTag(XmlArena& arena, char* from, char* to, XmlNode* element, size_t* nameLength,
             XmlError* error) {
#if defined(__SSE2__)
  if (to - from < 64) {
    return ReadMarkedTag(arena, from, static_cast<size_t>(to - from), element, nameLength, error);
  }
#endif
  char* blank = FindByte(from, to, ' ');
  // The name is cut last: its NUL byte may fall on the first attribute.
  char* rest = blank + 1;
  while (rest < to) {
    char* eq = FindByte(rest, to, '=');
    if (eq == to) break;
    char* open = FindEither(eq + 1, to, '\'', '"');
    char* first = open == to ? eq + 1 : open + 1;
    char* close = open == to ? to : FindByte(first, to, *open);
    const bool references = FindByte(first, close, '&') != close;
    char* nameText = CutName(rest, eq);
    if (!AddAttribute(arena, element, nameText, Cut(first, close, references), error)) return false;
    rest = close + 1;
  }
  element->text = Cut(from, blank, false);
  *nameLength = static_cast<size_t>(blank - from);
  return true;
}

// Whether the bytes at `at` are those of `name` (names are short).
inline bool SameBytes(const char* at, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (at[i] != name[i]) return false;
  }
  return true;
}

struct OpenElement {
  XmlNode* node;
  std::string_view name;  // "" for the synthetic root
};

// Reads the text [begin, end) as the content of `root`, cutting the
// records' texts out of it; *end is a NUL byte, with kReadable bytes
// after it. An explicit stack of open elements replaces recursion, so
// nesting costs no call stack.
bool ParseContent(XmlArena& arena, char* begin, char* end, XmlNode* root, XmlError* error) {
  std::vector<OpenElement> open;
  open.push_back({root, {}});
  char* p = begin;
  auto append = [&](XmlNode* node) {
    if (node == nullptr) {
      *error = XmlError::NoMemory;
      return false;
    }
    ListAddTail(&open.back().node->element->children, node);
    return true;
  };
  // A construct from p + skip up to `terminator`, or to the end of the
  // text when the terminator never comes.
  auto delimited = [&](size_t skip, std::string_view terminator, int32_t kind) {
    const std::string_view rest(p + skip, static_cast<size_t>(end - p) - skip);
    const size_t found = rest.find(terminator);
    char* text = p + skip;
    char* stop = found == npos ? end : text + found;
    if (!append(arena.node(kind, Cut(text, stop, false)))) return false;
    p = found == npos ? end : stop + terminator.size();
    return true;
  };
  // Whether the text at p goes on with `tail` after its "<".
  auto follows = [&](std::string_view tail) {
    return static_cast<size_t>(end - p) > tail.size() &&
           std::memcmp(p + 1, tail.data(), tail.size()) == 0;
  };

  // A tag starts at p: its "<" may already be the NUL byte of a text.
  bool atTag = false;
  while (p < end && !open.empty()) {
    if (!atTag && *p != '<') {
      bool references = false;
      char* stop = ScanTo(p, end, '<', '&', '&', &references);
      if (!append(arena.node(kXmlText, Cut(p, stop, references)))) return false;
      p = stop;
      atTag = true;
      continue;
    }
    atTag = false;
    const size_t left = static_cast<size_t>(end - p);
    if (left >= 2 && (p[1] == '?' || p[1] == '!')) {
      if (p[1] == '?') {
        if (!delimited(2, "?>", kXmlProcessing)) return false;
        continue;
      }
      if (follows("!--")) {
        if (!delimited(4, "-->", kXmlComment)) return false;
        continue;
      }
      if (follows("![CDATA[")) {
        if (!delimited(9, "]]>", kXmlText)) return false;
        continue;
      }
    }
    const std::string_view name = open.back().name;
    if (left >= name.size() + 3 && p[1] == '/' && SameBytes(p + 2, name) &&
        p[name.size() + 2] == '>') {
      p += name.size() + 3;
      open.pop_back();
      continue;
    }
    // The tolerant rule needs "/" or a blank right after "<".
    if (left >= 2 && (p[1] == '/' || IsTagSpace(p[1]))) {
      if (size_t taken = LenientClosingTag(p, end, name); taken != 0) {
        p += taken;
        open.pop_back();
        continue;
      }
    }

    // A tag without its ">" runs to the end of the text.
    bool lineBreaks = false;
    char* gt = ScanTo(p + 1, end, '>', '\n', '\t', &lineBreaks);
    const bool selfClosing = gt - p >= 2 && gt[-1] == '/';
    XmlNode* element = arena.node(kXmlElement, p + 1);
    if (!append(element)) return false;
    char* from = p + 1;
    char* to = gt - (selfClosing ? 1 : 0);
    // Line feeds and tabs in a tag do not count.
    if (lineBreaks) {
      char* o = from;
      for (char* q = from; q < to; ++q) {
        if (*q != '\n' && *q != '\t') *o++ = *q;
      }
      to = o;
    }
    size_t nameLength;
    if (!ReadTag(arena, from, to, element, &nameLength, error)) return false;
    p = gt == end ? end : gt + 1;
    if (!selfClosing) {
      // The root is not counted: at most kXmlMaxDepth real elements open.
      if (open.size() > static_cast<size_t>(kXmlMaxDepth)) {
        *error = XmlError::TooDeep;
        return false;
      }
      open.push_back({element, std::string_view(element->text, nameLength)});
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
  source = WithoutProlog(source);

  // The records take up to about seven times the text (an element of 120
  // bytes for a tag "<a>", 40 for an attribute " b='c'"): the first block
  // is made large enough, its untouched pages costing nothing.
  XmlArena* arena = XmlArena::Create(source.size() * 8);
  XmlNode* root = arena != nullptr ? arena->node(kXmlElement, arena->copy("ROOT")) : nullptr;
  char* own = root != nullptr ? arena->own(source.size() + 1 + kReadable) : nullptr;
  if (arena != nullptr) arena->root = root;
  if (own == nullptr) {
    if (arena != nullptr) XmlArena::Destroy(arena);
    *error = XmlError::NoMemory;
    return nullptr;
  }
  const size_t prepared = CopyLines(source, own);
  std::memset(own + prepared, 0, 1 + kReadable);
  if (!ParseContent(*arena, own, own + prepared, root, error)) {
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
