/*
 * Loads numbered texts into per-language tables of pages and looks them up again. Page files and
 * XML are both turned into lists of PendingText and meet in MergeTexts, which alone creates pages
 * and fills their entries. Entries are kept sorted by id and lookups take the last of equal ids,
 * so the order in which texts arrive decides which one wins. The heap passed in owns the strings,
 * so merging, reading and FreeAllText must all be given the same one.
 */
#include "script/textdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/file.h"
#include "foundation/memory.h"
#include "script/table.h"
#include "script/value_ops.h"

namespace script {
namespace {

// Nominal sizes for the statistics: a page is a count and a pointer, an
// entry an id and a value padded to 12 bytes.
constexpr uint32_t kTextPageSize = 8;
// Allocations and frees are both counted with these nominal sizes, not with sizeof, so that the
// totals return to zero.
constexpr uint32_t kTextEntrySize = 12;
// More entries than this in one page are refused (and the counted sizes
// then stay within 32 bits).
constexpr int32_t kMaxPageEntries = 1 << 24;

bool ValidLanguage(int32_t language) { return language >= 0 && language < kLanguageSlots; }
bool ValidPage(int32_t page) { return page >= 0 && page <= kMaxTextPage; }

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Collects the characters of one text: escapes decoded, dropped stretches
// left out, and the length held to kMaxTextLength.
struct Unescaper {
  std::string out;
  bool dropping = false;
  bool cut = false;

  void put(char c) {
    if (dropping) return;
    // cut is set only when a character is refused, so a text of exactly kMaxTextLength bytes
    // counts as whole.
    if (out.size() >= static_cast<size_t>(kMaxTextLength)) {
      cut = true;
      return;
    }
    out += c;
  }

  // Takes the character at data[i] (with an escape, the characters that
  // follow it) and returns the index after it.
  size_t step(const char* data, size_t i, size_t end) {
    const char c = data[i++];
    if (c == '(') {
      dropping = true;
    } else if (c == ')') {
      dropping = false;
    } else if (c != '\\') {
      put(c);
    } else if (i < end) {
      // The character after a backslash is consumed here even in a dropped stretch, so an escaped
      // ) does not end the stretch, and an escaped quote does not end the text. A backslash that
      // is the last byte adds nothing.
      const char e = data[i++];
      switch (e) {
        case 'n':
          put('\n');
          break;
        case 'b':
          put('\b');
          break;
        case 't':
          put('\t');
          break;
        case 'r':
          put('\r');
          break;
        default:
          if (IsOctal(e)) {
            // Takes as many octal digits as follow, not just three: \101 is 65, the letter A, but
            // \1012 is 522, whose low 8 bits are 10, a line feed. Wrapping on long runs does not
            // disturb those low bits.
            uint32_t value = static_cast<uint32_t>(e - '0');
            while (i < end && IsOctal(data[i]))
              value = value * 8 + static_cast<uint32_t>(data[i++] - '0');
            put(static_cast<char>(value & 0xFF));
          } else {
            put(e);
          }
      }
    }
    return i;
  }

  // After a cut, drops a character whose bytes were cut apart.
  std::string finish() {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, which tells how many
    // bytes the character needs. If the cut left E2 82 of a three-byte character, 2 is less than 3
    // and both bytes go; a complete last character stays.
    if (cut && !out.empty()) {
      size_t start = out.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80) --start;
      const auto lead = static_cast<unsigned char>(out[start]);
      const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (out.size() - start < needed) out.resize(start);
    }
    return std::move(out);
  }
};

bool IsGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipLine(const char* data, size_t i, size_t end) {
  while (i < end && data[i] != '\n') ++i;
  return i < end ? i + 1 : end;
}

void Warn(TextPageScan& scan, size_t offset, std::string message) {
  // Only the first warning of a page is kept, with its offset; later ones are dropped.
  if (!scan.warning.empty()) return;
  scan.warning = std::move(message);
  scan.warningOffset = offset;
}

// The position of the last entry with `id` among the first `count`, or -1.
int32_t FindEntryIndex(const TextEntry* entries, int32_t count, int32_t id) {
  const TextEntry* end = entries + count;
  // Needs the entries sorted by id. upper_bound gives the first entry beyond id, so the one before
  // it is the last match: among ids 3, 5, 5, 8 a search for 5 stops at position 3 and returns 2.
  const TextEntry* after = std::upper_bound(
      entries, end, id, [](int32_t key, const TextEntry& e) { return key < e.id; });
  if (after == entries || (after - 1)->id != id) return -1;
  return static_cast<int32_t>(after - 1 - entries);
}

}  // namespace

TextPageScan ScanTextPage(const char* data, size_t size) {
  TextPageScan scan;
  const size_t end = size;
  size_t i = 0;
  while (i < end) {
    const char c = data[i];
    if (c == '#' || (c == '/' && i + 1 < end && data[i + 1] == '/')) {
      i = SkipLine(data, i, end);
      continue;
    }
    if (IsGap(c)) {
      ++i;
      continue;
    }
    const size_t lineStart = i;
    uint32_t id = 0;
    while (i < end && data[i] >= '0' && data[i] <= '9') {
      id = id * 10 + static_cast<uint32_t>(data[i++] - '0');
    }
    // Zero means no digits as well as a written 0, so a line that starts with a letter, a minus
    // sign or a stray quote is skipped whole.
    if (id == 0) {
      i = SkipLine(data, i, end);
      continue;
    }
    while (i < end && data[i] != '"' && data[i] != '\n') ++i;
    // The search for the opening quote passes over # like any other character, so 5 # "x" still
    // gives text 5.
    if (i >= end) break;
    if (data[i] == '\n') {
      ++i;
      continue;
    }

    // One or more quoted strings; `i` stands on an opening quote.
    Unescaper text;
    bool closed = true;
    for (;;) {
      ++i;
      // Reset for each joined string. A line feed closes a string just as a quote does, so only
      // the end of the data leaves this false.
      closed = false;
      while (i < end) {
        if (data[i] == '"' || data[i] == '\n') {
          ++i;
          closed = true;
          break;
        }
        i = text.step(data, i, end);
      }
      size_t next = i;
      while (next < end && IsGap(data[next])) ++next;
      // Another quote after nothing but gaps continues the same text: 7 "ab", a line break and
      // "cd" give abcd. Anything else, a comment included, ends the entry, and the outer loop goes
      // on from there, even on the same line.
      if (next < end && data[next] == '"') {
        i = next;
        continue;
      }
      i = next;
      break;
    }
    const auto textId = static_cast<int32_t>(id);
    if (text.cut) {
      Warn(scan, lineStart,
           "text " + std::to_string(textId) + " cut to " + std::to_string(kMaxTextLength) +
               " bytes");
    } else if (!closed) {
      Warn(scan, lineStart, "text " + std::to_string(textId) + " unterminated at the end");
    }
    scan.texts.push_back(PendingText{textId, text.finish()});
  }
  return scan;
}

std::string UnescapeXmlText(const char* text) {
  Unescaper u;
  if (text == nullptr) return {};
  const size_t end = std::strlen(text);
  for (size_t i = 0; i < end;) {
    // A plain line feed becomes a blank, but one after a backslash is taken by step and stays a
    // line feed.
    if (text[i] == '\n') {
      u.put(' ');
      ++i;
    } else {
      i = u.step(text, i, end);
    }
  }
  return u.finish();
}

std::string TextPageFileName(int32_t language, int32_t page) {
  char name[32];
  // Language 44 and page 1 give 44001. The largest number is 998 * 1000 + 999999 = 1997999, so the
  // name needs 14 bytes with its NUL and fits the buffer.
  std::snprintf(name, sizeof name, kTextFilePattern, language * 1000 + page);
  return name;
}

bool MergeTexts(ScriptHeap& heap, TextDatabase& db, int32_t language, int32_t page,
                const std::vector<PendingText>& texts) {
  if (!ValidLanguage(language) || !ValidPage(page)) return false;
  foundation::HashTable*& table = db.languages[language];
  if (table == nullptr) table = foundation::HashCreate();
  if (table == nullptr) return false;
  // Keys are page + 1 because the walk in FreeAllText uses key 0 as its start and end mark; page 0
  // must not be stored under it.
  auto* p = static_cast<TextPage*>(foundation::HashGet(table, page + 1));
  if (p == nullptr) {
    p = static_cast<TextPage*>(VmAllocCounted(heap.stats, SEALLOCTYPE_TEXT, kTextPageSize,
                                              sizeof(TextPage), foundation::kMemClear));
    if (p == nullptr) return false;
    // The page is entered even when texts is empty; LoadTextPage relies on this to make an empty
    // file a loaded page.
    foundation::HashSet(table, page + 1, p);
  }

  // Known ids take the new text in the same dynamic string, so that a text
  // a script already holds reads the new one too; tables keyed by such a
  // text are moved to its new hash.
  const int32_t oldCount = p->count;
  std::vector<const PendingText*> fresh;
  std::vector<uint32_t> shared;
  bool stored = true;
  for (const PendingText& t : texts) {
    // Searches only the entries that were there before this call. A new id given twice in texts
    // therefore lands in fresh twice, while a known id given twice is simply overwritten again.
    const int32_t at = FindEntryIndex(p->entries, oldCount, t.id);
    if (at < 0) {
      fresh.push_back(&t);
      continue;
    }
    ScriptValue& value = p->entries[at].text;
    const auto length = static_cast<uint32_t>(t.text.size());
    if (ScriptDString* s = value.type == VARTYPE_DSTRING ? HeapDString(heap, value.payload())
                                                         : nullptr) {
      if (!HeapReplaceDStringText(heap, s, t.text.data(), length)) {
        // A failed replacement does not stop the merge; the other texts are still taken and the
        // result is false.
        stored = false;
      } else if (HeapRefCount(heap, VARTYPE_DSTRING, s->handle) > 1) {
        // A count above 1 means that something besides this page holds the string, possibly a
        // table using it as a key.
        shared.push_back(s->handle);
      }
    } else {
      SetValueStringN(heap, &value, t.text.data(), static_cast<int32_t>(length));
    }
  }
  // Has to come before the returns below: known texts have already changed by now, even if nothing
  // new is added or the larger array cannot be had.
  TableRekeyStrings(heap, shared);
  if (fresh.empty()) return stored;
  if (fresh.size() > static_cast<size_t>(kMaxPageEntries - oldCount)) return false;

  const auto newCount = static_cast<int32_t>(oldCount + static_cast<int32_t>(fresh.size()));
  auto* entries = static_cast<TextEntry*>(
      VmAllocCounted(heap.stats, SEALLOCTYPE_TEXT, kTextEntrySize * static_cast<uint32_t>(newCount),
                     sizeof(TextEntry) * static_cast<size_t>(newCount), foundation::kMemClear));
  // The page still has its old array and count here, so a failure loses only the new ids.
  if (entries == nullptr) return false;
  // The bytes are moved without touching reference counts: ownership passes to the new array, and
  // the old one is later freed without releasing its values.
  if (oldCount > 0)
    std::memcpy(entries, p->entries, sizeof(TextEntry) * static_cast<size_t>(oldCount));
  for (size_t k = 0; k < fresh.size(); ++k) {
    TextEntry& e = entries[static_cast<size_t>(oldCount) + k];
    e.id = fresh[k]->id;
    e.text = MakeUndefined();
    SetValueStringN(heap, &e.text, fresh[k]->text.data(),
                    static_cast<int32_t>(fresh[k]->text.size()));
  }
  if (p->entries != nullptr) {
    VmFree(heap.stats, SEALLOCTYPE_TEXT, kTextEntrySize * static_cast<uint32_t>(oldCount),
           p->entries);
  }
  // Stable, so that of one id repeated in a file the later stays behind the
  // earlier: lookups find the last of equal ids.
  std::stable_sort(entries, entries + newCount,
                   [](const TextEntry& a, const TextEntry& b) { return a.id < b.id; });
  p->entries = entries;
  p->count = newCount;
  return stored;
}

// Takes page before language, the reverse of MergeTexts; both are int32_t, so a swapped call still
// compiles.
int LoadTextPage(ScriptHeap& heap, TextDatabase& db, int32_t page, int32_t language) {
  if (!ValidLanguage(language) || !ValidPage(page)) return 0;
  const std::string name = TextPageFileName(language, page);
  char* buffer = static_cast<char*>(foundation::LoadFile(name, 0));
  if (buffer == nullptr) {
    // An empty page is a page without texts; a missing one is no page.
    if (foundation::FileSize(name) != 0) return 0;
    MergeTexts(heap, db, language, page, {});
    return 1;
  }
  const size_t size = static_cast<size_t>(foundation::LoadFileSize());
  TextPageScan scan = ScanTextPage(buffer, size);
  // The scan has copied its texts into strings, so the buffer can go before the merge.
  foundation::MemFree(buffer);
  if (!scan.warning.empty()) {
    std::fprintf(stderr, "%s: %s (byte %zu)\n", name.c_str(), scan.warning.c_str(),
                 scan.warningOffset);
  }
  // A failed merge is only reported; the return stays 1 because the file was read.
  if (!MergeTexts(heap, db, language, page, scan.texts)) {
    std::fprintf(stderr, "%s: not all texts could be stored\n", name.c_str());
  }
  return 1;
}

const TextPage* FindTextPage(const TextDatabase& db, int32_t language, int32_t page) {
  if (!ValidLanguage(language) || !ValidPage(page)) return nullptr;
  const foundation::HashTable* table = db.languages[language];
  if (table == nullptr) return nullptr;
  return static_cast<const TextPage*>(foundation::HashGet(table, page + 1));
}

const ScriptValue* FindText(const TextDatabase& db, int32_t language, int32_t page, int32_t id) {
  const TextPage* p = FindTextPage(db, language, page);
  if (p == nullptr) return nullptr;
  const int32_t at = FindEntryIndex(p->entries, p->count, id);
  // The pointer leads into the entry array, which MergeTexts replaces when it adds ids, so it must
  // not be kept across a merge into this page.
  return at < 0 ? nullptr : &p->entries[at].text;
}

const char* GetPageText(const ScriptHeap& heap, const TextDatabase& db, int32_t language,
                        int32_t id, int32_t page) {
  const ScriptValue* v = FindText(db, language, page, id);
  const char* text = v != nullptr ? GetValueString(heap, v) : nullptr;
  return text != nullptr ? text : kTextIdNotFound;
}

const char* GetText(const ScriptHeap& heap, const TextDatabase& db, int32_t language, int32_t id) {
  return GetPageText(heap, db, language, id, 0);
}

int XmlImportRoot(ScriptHeap& heap, TextDatabase& db, const foundation::XmlNode* root) {
  using foundation::XmlNode;
  if (root == nullptr) return 0;
  const XmlNode* top = foundation::XmlFirstChild(root);
  // Passes over nodes in front of the document element that are not elements, such as comments.
  while (top != nullptr && top->kind != foundation::kXmlElement)
    top = foundation::XmlNextSibling(top);
  if (top == nullptr || std::strcmp(top->text, "ROOT") != 0) return 1;
  root = top;
  for (const XmlNode* lang = foundation::XmlFirstChild(root); lang != nullptr;
       lang = foundation::XmlNextSibling(lang)) {
    if (lang->kind != foundation::kXmlElement) continue;
    const char* langId = foundation::XmlAttributeValue(lang, "id");
    if (langId == nullptr) continue;
    const int32_t language = ParseScriptInt(langId, 10);
    if (language <= 0 || !ValidLanguage(language)) continue;
    for (const XmlNode* pg = foundation::XmlFirstChild(lang); pg != nullptr;
         pg = foundation::XmlNextSibling(pg)) {
      if (pg->kind != foundation::kXmlElement) continue;
      const int32_t page = ParseScriptInt(foundation::XmlAttributeValue(pg, "id"), 10);
      if (!ValidPage(page)) continue;
      std::vector<PendingText> texts;
      for (const XmlNode* t = foundation::XmlFirstChild(pg); t != nullptr;
           t = foundation::XmlNextSibling(t)) {
        if (t->kind != foundation::kXmlElement) continue;
        const foundation::XmlAttribute* first = foundation::XmlFirstAttribute(t);
        if (first == nullptr) continue;
        const XmlNode* child = foundation::XmlFirstChild(t);
        const char* raw =
            child != nullptr && child->kind == foundation::kXmlText ? child->text : "";
        // The parsed id is not checked, so an id of 0 is stored here, while ScanTextPage drops it.
        texts.push_back(PendingText{ParseScriptInt(first->value, 10), UnescapeXmlText(raw)});
      }
      // Each page is merged on its own, and a failure neither stops the import nor changes the
      // return value.
      MergeTexts(heap, db, language, page, texts);
    }
  }
  return 1;
}

void FreeAllText(ScriptHeap& heap, TextDatabase& db) {
  for (foundation::HashTable*& table : db.languages) {
    if (table == nullptr) continue;
    for (int32_t key = foundation::HashNextKey(table, 0); key != 0;
         key = foundation::HashNextKey(table, key)) {
      auto* p = static_cast<TextPage*>(foundation::HashGet(table, key));
      // Texts are released first, then the array, then the page, since each is reached through the
      // next.
      for (int32_t i = 0; i < p->count; ++i) ReleaseValue(heap, &p->entries[i].text);
      if (p->entries != nullptr) {
        VmFree(heap.stats, SEALLOCTYPE_TEXT, kTextEntrySize * static_cast<uint32_t>(p->count),
               p->entries);
      }
      VmFree(heap.stats, SEALLOCTYPE_TEXT, kTextPageSize, p);
    }
    foundation::HashFree(table);
    // table refers to the slot itself, so clearing it lets a later MergeTexts create a new table
    // for the language.
    table = nullptr;
  }
}

}  // namespace script
