// The own engine's text pages, strings, formatting and time natives.
// Strings are bytes; lengths and offsets count bytes.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "foundation/config.h"
#include "foundation/text_helpers.h"
#include "script/array.h"
#include "script/format.h"
#include "script/se_common.h"
#include "script/se_engine.h"
#include "script/textdb.h"

namespace script {
namespace {

using se::Argc;
using se::ArgInt;
using se::ArgText;

// The configuration is read again on each call and no language is cached here, so a changed
// setting counts from the next text lookup on. Without a configuration the fallback is
// kDefaultLanguage.
int32_t Language() {
  const foundation::GeneralConfig* config = foundation::Config();
  return config != nullptr ? config->language : kDefaultLanguage;
}

// ---- Text pages ----

// The (page, language, id) of the one-, two- and three-argument forms;
// false for any other count.
bool TextAddress(const SeCall& call, int32_t* page, int32_t* language, int32_t* id) {
  *page = 0;
  *language = Language();
  // Page 0 and the configured language are already in place as defaults, so each form overwrites
  // only what it names. The id has no default: after a false return it is unset and must not be
  // read.
  switch (Argc(call)) {
    case 1:
      *id = ArgInt(call, 0);
      return true;
    case 2:
      *page = ArgInt(call, 0);
      *id = ArgInt(call, 1);
      return true;
    case 3:
      *page = ArgInt(call, 0);
      *language = ArgInt(call, 1);
      *id = ArgInt(call, 2);
      return true;
  }
  return false;
}

// A missing text is no error for the script: it gets a placeholder made from the arguments it
// passed, so a lookup of page 30, id 5 that fails yields "ReadText30-5". Only a wrong argument
// count gives 0.
int ReadText(SeCall& call) {
  int32_t page, language, id;
  if (!TextAddress(call, &page, &language, &id)) return se::Int(call, 0);
  if (const ScriptValue* text = FindText(call.vm->text, language, page, id)) {
    ReturnValueToTask(call.task, call.vm, text);
    return 1;
  }
  // Large enough for the longest form: 8 letters, three numbers of up to 11 characters, two dashes
  // and the NUL make 44 bytes.
  char name[48];
  switch (Argc(call)) {
    case 1:
      std::snprintf(name, sizeof name, "ReadText%d", ArgInt(call, 0));
      break;
    case 2:
      std::snprintf(name, sizeof name, "ReadText%d-%d", ArgInt(call, 0), ArgInt(call, 1));
      break;
    // This can only be the three-argument form, since TextAddress has turned away every other
    // count.
    default:
      std::snprintf(name, sizeof name, "ReadText%d-%d-%d", ArgInt(call, 0), ArgInt(call, 1),
                    ArgInt(call, 2));
      break;
  }
  return se::Text(call, name);
}

// Answers with the text itself, not with 1, so a script can test and use the result in one call. A
// missing text and a wrong argument count both give 0.
int ExistsText(SeCall& call) {
  int32_t page, language, id;
  const ScriptValue* text = TextAddress(call, &page, &language, &id)
                                ? FindText(call.vm->text, language, page, id)
                                : nullptr;
  if (text == nullptr) return se::Int(call, 0);
  ReturnValueToTask(call.task, call.vm, text);
  return 1;
}

// The argument carries the language in its thousands: 44123 / 1000 loads language 44, and the last
// three digits are dropped. The page is 0, the same page the one-argument ReadText searches.
int LoadText(SeCall& call) {
  if (Argc(call) < 1) return se::Int(call, 0);
  return se::Int(call, LoadTextPage(call.vm->heap, call.vm->text, 0, ArgInt(call, 0) / 1000));
}

// LoadTextPage takes the page before the language, while FindText takes the language first; both
// are plain integers, so a swap would compile unnoticed.
int LoadTextPageNative(SeCall& call) {
  if (Argc(call) < 1) return se::Int(call, 0);
  const int32_t language = Argc(call) >= 2 ? ArgInt(call, 1) : Language();
  return se::Int(call, LoadTextPage(call.vm->heap, call.vm->text, ArgInt(call, 0), language));
}

int GetLanguage(SeCall& call) { return se::Int(call, Language()); }

// Arguments are ignored: the call is for the VM's whole text store, not for a single page or
// language.
int FreeText(SeCall& call) {
  FreeAllText(call.vm->heap, call.vm->text);
  return se::Int(call, 0);
}

// ---- Strings ----

int StringLen(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  return se::Int(call, s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0);
}

// Length without escape sequences: byte 27 and the one byte after it count nothing, so ESC, 'R',
// "abc" gives 3. Other bytes count one each, also those within a multi-byte character.
int FilteredStringLen(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  if (s == nullptr) return se::Int(call, 0);
  int32_t n = 0;
  for (; *s != '\0'; ++s) {
    if (*s == 27) {
      // An escape byte at the very end has no partner; stepping over one would carry s past the
      // terminator.
      if (s[1] == '\0') break;
      ++s;
    } else {
      ++n;
    }
  }
  return se::Int(call, n);
}

// An index outside the text gives 0, which no byte inside it can have, so a script can read upward
// until it meets 0.
int StringReadChar(SeCall& call) {
  const char* s = ArgText(call, 0);
  if (s == nullptr) return se::Int(call, 0);
  const int32_t index = Argc(call) >= 2 ? ArgInt(call, 1) : 0;
  const size_t length = std::strlen(s);
  if (index < 0 || static_cast<size_t>(index) >= length) return se::Int(call, 0);
  // Read as unsigned: byte 0xE9 gives 233 and not a negative number.
  return se::Int(call, static_cast<uint8_t>(s[index]));
}

// The argument order is text, byte, index, with index 0 when it is left out. The change is made in
// a copy that becomes the result; an index outside the text returns it unchanged.
int StringWriteChar(SeCall& call) {
  const char* s = Argc(call) >= 2 ? ArgText(call, 0) : nullptr;
  if (s == nullptr) return se::Int(call, 0);
  const int32_t index = Argc(call) >= 3 ? ArgInt(call, 2) : 0;
  std::string copy(s);
  if (index >= 0 && static_cast<size_t>(index) < copy.size()) {
    // A NUL would shorten the text; the byte is written as it is asked.
    copy[static_cast<size_t>(index)] = static_cast<char>(ArgInt(call, 1) & 0xFF);
  }
  // Going through c_str() ends the result at the first NUL: writing 0 at index 2 of "abcd" gives
  // "ab".
  return se::Text(call, std::string_view(copy.c_str()));
}

// Gives the byte offset of the first hit and -1 for none. An empty search text is found at 0, and
// unusable arguments give 0 as well.
int StringStr(SeCall& call) {
  const char* s = Argc(call) == 2 ? ArgText(call, 0) : nullptr;
  const char* part = Argc(call) == 2 ? ArgText(call, 1) : nullptr;
  if (s == nullptr || part == nullptr) return se::Int(call, 0);
  const char* hit = std::strstr(s, part);
  return se::Int(call, hit != nullptr ? static_cast<int32_t>(hit - s) : -1);
}

// In UTF-8 every byte after a character's first has the form 10xxxxxx, that is 0x80 to 0xBF.
bool IsContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Only the end of the piece is moved to a character boundary; the start is taken as given. With
// "aé" (61 C3 A9), start 0 and length 2, the byte behind the piece is A9, a continuation, so the
// length drops to 1 and the result is "a".
int StringSub(SeCall& call) {
  const int32_t argc = Argc(call);
  if ((argc != 2 && argc != 3) || call.args[1].type != VARTYPE_INTEGER) return se::Int(call, 0);
  const char* s = ArgText(call, 0);
  if (s == nullptr) return se::Int(call, 0);
  const std::string_view text(s);
  // The detour over uint32_t turns a negative start into a huge one, which the next check answers
  // with an empty text. The 64-bit type keeps start plus length from wrapping further down.
  const uint64_t start = static_cast<uint32_t>(ArgInt(call, 1));
  if (start >= text.size()) return se::Text(call, "");
  if (argc == 2) return se::Text(call, text.substr(start));
  int32_t length = ArgInt(call, 2);
  // Both taken as unsigned, so a negative length reaches the end too.
  if (start + static_cast<uint32_t>(length) >= text.size()) return se::Text(call, text.substr(start));
  // Never end inside a multi-byte character.
  while (length > 0 && IsContinuation(text[start + static_cast<uint32_t>(length)])) --length;
  return se::Text(call, text.substr(start, static_cast<uint32_t>(length)));
}

int StringToInt(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  return se::Int(call, s != nullptr ? foundation::ParseDecimal(s) : 0);
}

// Works in two passes, because the array is created with its final size: the first counts the
// separators, the second cuts the pieces. Neighbouring separators give empty pieces: "a,,b" split
// at "," becomes "a", "" and "b", and "a," becomes "a" and "".
int StringSplit(SeCall& call) {
  const char* s = Argc(call) == 2 ? ArgText(call, 0) : nullptr;
  const char* sep = Argc(call) == 2 ? ArgText(call, 1) : nullptr;
  if (s == nullptr || sep == nullptr) return se::Int(call, 0);
  const std::string_view text(s), separator(sep);
  ScriptHeap& heap = call.vm->heap;
  // An empty separator occurs nowhere: the whole text is the one piece.
  int32_t pieces = 1;
  // This guard also keeps the loop finite: an empty separator would be found at the same position
  // again and again.
  if (!separator.empty()) {
    for (size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, at + separator.size())) {
      ++pieces;
    }
  }
  ScriptValue array = MakeUndefined();
  NewArray(heap, &array, pieces);
  // A size other than the one asked for means the array could not be made; what there is of it is
  // released before giving up.
  if (ArraySize(heap, &array) != pieces) {
    ReleaseValue(heap, &array);
    return se::Int(call, 0);
  }
  size_t from = 0;
  for (int32_t i = 0; i < pieces; ++i) {
    // The search repeats the steps of the counting pass, so it finds a separator for all pieces
    // but the last, which runs to the end of the text.
    size_t end = i + 1 < pieces ? text.find(separator, from) : text.size();
    ArraySetStringN(heap, &array, i, text.data() + from, static_cast<int32_t>(end - from));
    from = end + separator.size();
  }
  return se::Give(call, &array);
}

// Replaces all occurrences from left to right. The search goes on behind the match in the source
// text, so a replacement is never searched itself: "aaa" with "aa" replaced by "b" gives "ba".
int StringSubst(SeCall& call) {
  const char* s = Argc(call) == 3 ? ArgText(call, 0) : nullptr;
  const char* search = Argc(call) == 3 ? ArgText(call, 1) : nullptr;
  const char* replacement = Argc(call) == 3 ? ArgText(call, 2) : nullptr;
  if (s == nullptr || search == nullptr || replacement == nullptr) return se::Int(call, 0);
  const std::string_view text(s), from(search);
  // An empty search text counts as not found; otherwise it would match everywhere without moving
  // on.
  size_t at = from.empty() ? std::string_view::npos : text.find(from);
  if (at == std::string_view::npos) {
    // The value itself: a pool string stays a pool string.
    ReturnValueToTask(call.task, call.vm, &call.args[0]);
    return 1;
  }
  std::string out;
  size_t done = 0;
  for (; at != std::string_view::npos; at = text.find(from, done)) {
    out.append(text.substr(done, at - done)).append(replacement);
    done = at + from.size();
  }
  out.append(text.substr(done));
  return se::Text(call, std::string_view(out));
}

// An unusable first argument gives -2 and an unusable second 2; the first is tested first, so two
// of them give -2. The case-sensitive form otherwise gives exactly -1, 0 or 1, while strcasecmp
// promises no more than the sign.
int Compare(SeCall& call, bool ignoreCase) {
  if (Argc(call) != 2) return se::Int(call, 0);
  const char* a = ArgText(call, 0);
  if (a == nullptr) return se::Int(call, -2);
  const char* b = ArgText(call, 1);
  if (b == nullptr) return se::Int(call, 2);
  if (ignoreCase) return se::Int(call, strcasecmp(a, b));
  const int c = std::strcmp(a, b);
  return se::Int(call, c < 0 ? -1 : c > 0 ? 1 : 0);
}
int Strcmp(SeCall& call) { return Compare(call, false); }
int Stricmp(SeCall& call) { return Compare(call, true); }

// The terminating NUL gives -1 like any other non-digit. PercentU and QueryDecode depend on that
// to stop at the end of the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of "%uXXXX" at s (s[0] == '%'), or -1.
int32_t PercentU(const char* s) {
  if (s[1] != 'u') return -1;
  int32_t cp = 0;
  // Leaves at the first character that is no hex digit, so a text cut short, such as "%u00", is
  // not read beyond its NUL. "%u00e9" gives 233.
  for (int i = 2; i < 6; ++i) {
    const int d = HexDigit(s[i]);
    if (d < 0) return -1;
    cp = cp * 16 + d;
  }
  return cp;
}

// Three bytes are enough, as callers pass four hex digits (at most 0xFFFF) or a single byte. 0xE9
// becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The predefined entity of an XML special character, nullptr for others.
const char* Entity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
  }
  return nullptr;
}

int StringXMLEncode(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  if (s == nullptr) return se::Int(call, 0);
  std::string out;
  while (*s != '\0') {
    if (*s == '%') {
      const int32_t cp = PercentU(s);
      if (cp >= 0) {
        AppendUtf8(out, static_cast<uint32_t>(cp));
        // The length of "%uXXXX"; a '%' that starts no such sequence is copied like an ordinary
        // character.
        s += 6;
        continue;
      }
    }
    const auto byte = static_cast<uint8_t>(*s);
    if (const char* entity = Entity(*s)) {
      out += entity;
    } else if (byte < 32 || byte >= 128) {
      char ref[8];
      // At least two digits are written, so a tab becomes "&#09;" and byte 233 "&#233;". The
      // longest reference takes 7 bytes with its NUL.
      std::snprintf(ref, sizeof ref, byte < 100 ? "&#%02u;" : "&#%03u;", byte);
      out += ref;
    } else {
      out += *s;
    }
    ++s;
  }
  return se::Text(call, std::string_view(out));
}

// Unlike StringXMLEncode, this leaves "%uXXXX" and all bytes without an entity as they are, so
// UTF-8 text passes through intact.
int StringXMLEscape(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  if (s == nullptr) return se::Int(call, 0);
  std::string out;
  for (; *s != '\0'; ++s) {
    const char* entity = Entity(*s);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += *s;
    }
  }
  return se::Text(call, std::string_view(out));
}

// Query-string decoding; `utf8` also turns "%uXXXX" into UTF-8 and bytes
// from 128 up (decoded or literal, read as Latin-1) into two-byte UTF-8.
std::string QueryDecode(const char* s, bool utf8) {
  std::string out;
  // A Latin-1 byte has the same number as its code point, so it can go to AppendUtf8 unconverted.
  auto put = [&](uint8_t byte) {
    if (utf8 && byte >= 128) {
      AppendUtf8(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  };
  while (*s != '\0') {
    if (*s == '%') {
      if (s[1] == '%') {
        out += '%';
        s += 2;
        continue;
      }
      // Without utf8, "%u00e9" is no sequence: 'u' is no hex digit, so the '%' is copied below and
      // "u00e9" follows as plain text.
      if (utf8) {
        const int32_t cp = PercentU(s);
        if (cp >= 0) {
          AppendUtf8(out, static_cast<uint32_t>(cp));
          s += 6;
          continue;
        }
      }
      const int high = HexDigit(s[1]);
      // The second digit is looked at only after a valid first one, so a '%' at the end of the
      // text is not read past its NUL.
      const int low = high >= 0 ? HexDigit(s[2]) : -1;
      if (low >= 0) {
        const auto byte = static_cast<uint8_t>(high * 16 + low);
        // A decoded NUL would end the text early; it is dropped.
        if (byte != 0) put(byte);
        s += 3;
        continue;
      }
      // A '%' that starts nothing valid stands for itself, and decoding resumes right behind it:
      // "5%+x" gives "5% x".
      out += '%';
      ++s;
      continue;
    }
    put(*s == '+' ? ' ' : static_cast<uint8_t>(*s));
    ++s;
  }
  return out;
}

// Decoded bytes are kept as they are: "%E9" gives the single byte 0xE9, where StringXMLQueryToUTF8
// gives C3 A9.
int StringXMLQueryDecode(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  if (s == nullptr) return se::Int(call, 0);
  return se::Text(call, std::string_view(QueryDecode(s, false)));
}

int StringXMLQueryToUTF8(SeCall& call) {
  const char* s = Argc(call) == 1 ? ArgText(call, 0) : nullptr;
  if (s == nullptr) return se::Int(call, 0);
  return se::Text(call, std::string_view(QueryDecode(s, true)));
}

// ---- Formatting and time ----

int SPrintf(SeCall& call) {
  int32_t length = 0;
  bool noMemory = false;
  char* text = se::FormatArgs(call, 0, &length, &noMemory);
  // Two failures are kept apart: running out of memory gives an empty text, any other one 0.
  if (text == nullptr) return noMemory ? se::Text(call, "") : se::Int(call, 0);
  se::Text(call, std::string_view(text, static_cast<size_t>(length)));
  // Released only now, since the view passed to se::Text points into this buffer.
  se::FreeScratch(call.vm->heap, text, length);
  return 1;
}

// SPrintf with the values taken from an array. An empty array is valid and formats with no values;
// a missing format or a second argument that is no array gives 0.
int VSPrintf(SeCall& call) {
  ScriptHeap& heap = call.vm->heap;
  const char* format = ArgText(call, 0);
  if (format == nullptr || Argc(call) < 2 || call.args[1].type != VARTYPE_ARRAY) {
    return se::Int(call, 0);
  }
  const ScriptValue* array = &call.args[1];
  const int32_t count = ArraySize(heap, array);
  // Lazy storage is made real so that the elements lie side by side.
  const ScriptValue* values = count > 0 ? GetArrayElement(heap, array, 0) : nullptr;
  if (count > 0 && values == nullptr) return se::Text(call, "");
  int32_t length = 0;
  char* text = se::FormatValues(heap, format, values, values != nullptr ? count : 0, &length);
  if (text == nullptr) return se::Text(call, "");
  se::Text(call, std::string_view(text, static_cast<size_t>(length)));
  se::FreeScratch(heap, text, length);
  return 1;
}

int Time(SeCall& call) { return se::Int(call, static_cast<int32_t>(std::time(nullptr))); }

int CTime(SeCall& call) {
  const time_t t = Argc(call) >= 1 ? static_cast<time_t>(ArgInt(call, 0)) : std::time(nullptr);
  // ctime_r asks for at least 26 bytes.
  char buffer[64];
  // Times the library cannot show give an empty text.
  if (ctime_r(&t, buffer) == nullptr) return se::Text(call, "");
  std::string_view text(buffer);
  // ctime_r ends its text with a newline, which the script is not given.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return se::Text(call, text);
}

int TimeString(SeCall& call) {
  const char* format = ArgText(call, 0);
  if (format == nullptr) return se::Int(call, 0);
  const time_t t = Argc(call) >= 2 ? static_cast<time_t>(ArgInt(call, 1)) : std::time(nullptr);
  std::tm local{};
  char buffer[49];
  // A text that does not fit (or a time without a calendar date) is empty.
  if (localtime_r(&t, &local) == nullptr) return se::Text(call, "");
  // strftime returns 0 when text and NUL exceed the 49 bytes, so n is 0 and the buffer, whose
  // content is then unspecified, is not read.
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return se::Text(call, std::string_view(buffer, n));
}

}  // namespace

// A native is reached only through its slot here, so a new one needs its line as well as its
// function.
void InstallSeTextNatives(SeNativeTable& table) {
  table[kSE_ReadText] = ReadText;
  table[kSE_ExistsText] = ExistsText;
  table[kSE_LoadText] = LoadText;
  table[kSE_LoadTextPage] = LoadTextPageNative;
  table[kSE_GetLanguage] = GetLanguage;
  table[kSE_FreeText] = FreeText;
  table[kSE_StringLen] = StringLen;
  table[kSE_FilteredStringLen] = FilteredStringLen;
  table[kSE_StringReadChar] = StringReadChar;
  table[kSE_StringWriteChar] = StringWriteChar;
  table[kSE_StringStr] = StringStr;
  table[kSE_StringSub] = StringSub;
  table[kSE_StringToInt] = StringToInt;
  table[kSE_StringSplit] = StringSplit;
  table[kSE_StringSubst] = StringSubst;
  table[kSE_SPrintf] = SPrintf;
  table[kSE_VSPrintf] = VSPrintf;
  table[kSE_strcmp] = Strcmp;
  table[kSE_stricmp] = Stricmp;
  table[kSE_CTime] = CTime;
  table[kSE_TimeString] = TimeString;
  table[kSE_StringXMLEncode] = StringXMLEncode;
  table[kSE_StringXMLEscape] = StringXMLEscape;
  table[kSE_StringXMLQueryDecode] = StringXMLQueryDecode;
  table[kSE_StringXMLQueryToUTF8] = StringXMLQueryToUTF8;
  table[kSE_Time] = Time;
}

}  // namespace script
