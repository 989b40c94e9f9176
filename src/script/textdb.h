#pragma once
// The text database: every displayable text of the game, numbered, grouped
// in pages and loaded per language from text pages "T\%d.txt" (the number
// is language * 1000 + page) or from XML. Texts are ordinary script values
// (dynamic strings of the machine's heap), so a text read by a script is
// handed over like any other string.
//
// The database is a record of the script machine (ScriptVM::text); these
// routines take it and the heap that owns its strings. Its records are
// counted under SEALLOCTYPE_TEXT, the texts under SEALLOCTYPE_STRING and
// SEALLOCTYPE_STR2. The language number is the configuration's (the
// telephone country code of the language, 44 by default) and comes in as a
// parameter.
//
// Ranges: languages 0 to 998 and pages 0 to 999,999; any other number
// names no page: nothing is loaded for it and nothing found. A page's file
// is "T\%d.txt" with language x 1000 + page, so pages from 1000 on share
// numbers with another language's pages (the setup dialogs' pages 1910 to
// 1918 are such pages), as they always have. A text holds at most
// kMaxTextLength bytes; a longer one is cut at a character boundary.
//
// Text page syntax, scanned byte by byte (no header):
//   # comment to the end of the line        // the same
//   blanks, tabs, CR and LF between entries are skipped
//   <digits> ... "text" "more"   one entry: the id (no sign), anything up
//       to the first quote on the same line, then one or more quoted
//       strings joined into one text (blanks and line breaks between them
//       are skipped). Lines with no id, id 0, or no quote give no entry.
//   Inside a text: \n \b \t \r, \ and octal digits (low 8 bits), \ and any
//   other character gives that character; "(" ... ")" is a dropped stretch
//   (not nested; a stretch stays open across joined strings); an
//   unterminated text ends at its line feed (a CR before it stays) or at
//   the end of the data. Several entries may share a line; a comment may
//   follow a text.
// A NUL byte is scanned like any other byte, so the entries after it are
// read; a text holding one is stored up to it (texts end at their NUL).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/xml.h"
#include "script/heap.h"
#include "script/value.h"

namespace script {

inline constexpr int32_t kLanguageSlots = 999;
inline constexpr int32_t kMaxTextPage = 999999;
inline constexpr int32_t kDefaultLanguage = 44;
inline constexpr int32_t kMaxTextLength = 32767;
// The program description's text-file pattern; "%d" is language * 1000 + page.
inline constexpr const char* kTextFilePattern = "T\\%d.txt";
inline constexpr const char* kTextIdNotFound = "=TextIDNotFound=";

struct TextEntry {
  int32_t id;
  ScriptValue text;  // DSTRING as loaded; a STRING is read too
};

// A loaded page: its entries sorted by id (signed). An id repeated within
// one file is stored twice; lookups and later loads see the later one.
struct TextPage {
  int32_t count;
  TextEntry* entries;  // count entries, SEALLOCTYPE_TEXT; nullptr when 0
};

// Per language slot (indexed by the language number) a table of TextPage
// records keyed by page + 1, made on the first load for that language.
struct TextDatabase {
  foundation::HashTable* languages[kLanguageSlots] = {};
};

// One text of a scanned page: its id and its unescaped characters.
struct PendingText {
  int32_t id;
  std::string text;
};

struct TextPageScan {
  std::vector<PendingText> texts;  // in file order
  // Why the scan stopped early or a text was changed, with the offset of
  // the first such byte; empty when the page was clean.
  std::string warning;
  size_t warningOffset = 0;
};

// Scans the bytes of a text page (see the syntax above).
TextPageScan ScanTextPage(const char* data, size_t size);

// The file name of a page: kTextFilePattern with language * 1000 + page.
std::string TextPageFileName(int32_t language, int32_t page);

// Reads the page's file whole (catalogs first, then the disk) and merges its
// texts into the page: known ids get the new text in their same dynamic
// string (a text a script holds changes with it), new ids are added. 1
// when the file was read; 0 when it is missing or the numbers are out of
// range (nothing changes). Warnings about the file go to the standard error.
int LoadTextPage(ScriptHeap& heap, TextDatabase& db, int32_t page, int32_t language);

// Merges texts into a page as a loaded file does. False without memory,
// the texts merged so far then kept, or for numbers out of range.
bool MergeTexts(ScriptHeap& heap, TextDatabase& db, int32_t language, int32_t page,
                const std::vector<PendingText>& texts);

// The stored value of a text; nullptr when the language has no table, the
// page is not loaded or the id is absent.
const ScriptValue* FindText(const TextDatabase& db, int32_t language, int32_t page, int32_t id);
inline const ScriptValue* TextExists(const TextDatabase& db, int32_t language, int32_t page,
                                     int32_t id) {
  return FindText(db, language, page, id);
}
// The page, nullptr when not loaded.
const TextPage* FindTextPage(const TextDatabase& db, int32_t language, int32_t page);

// The characters of a text in the given language (the configuration's):
// the pool text of a STRING, the characters of a DSTRING, kTextIdNotFound
// when missing or of any other type. Valid until the page is next changed.
const char* GetPageText(const ScriptHeap& heap, const TextDatabase& db, int32_t language,
                        int32_t id, int32_t page);
// GetPageText of page 0.
const char* GetText(const ScriptHeap& heap, const TextDatabase& db, int32_t language, int32_t id);

// Imports text pages from a parsed document (the tree XmlParse returns),
// whose document element must be named "ROOT":
//   <ROOT><lang id="44"><page id="1"><t id="5">text</t>...</page></lang></ROOT>
// Element names below ROOT are not looked at. A language element needs an
// "id" of 1 to 998; a page's "id" (0 when absent) must be 0 to 999,999; a text
// element's first attribute is its id and its first child, when it is
// text, its text (otherwise the text is empty); elements without an
// attribute give no text. Texts are unescaped as in a page, without quotes,
// a line feed becoming a blank. 1 for any document (imported or not), 0 for
// nullptr.
int XmlImportRoot(ScriptHeap& heap, TextDatabase& db, const foundation::XmlNode* root);

// Unescapes one XML text as XmlImportRoot does.
std::string UnescapeXmlText(const char* text);

// Releases every text and frees every page and table; the database is then
// empty.
void FreeAllText(ScriptHeap& heap, TextDatabase& db);

}  // namespace script
