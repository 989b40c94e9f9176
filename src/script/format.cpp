/*
 * Turns script values into text in two ways: a printf-like formatter driven by a format string,
 * and a text form that shows numbers, quoted texts and nested containers. Both write through a
 * Sink, which counts characters with or without a buffer, so one code path serves measuring and
 * writing. ScriptFormat and TextForm set up the sink and terminate the buffer; the formatter's %a
 * conversion uses the text form for its value. A caller that measures first must leave the values
 * unchanged until it writes, and must provide one byte more than the measured length.
 */
#include "script/format.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "script/array.h"
#include "script/table.h"
#include "script/value_ops.h"

namespace script {
namespace {

// Limits width and precision of numeric conversions only; texts, characters and text forms may be
// padded up to the sink's cap.
constexpr int kNumericCap = 20;

// Where characters go: a buffer or nowhere (measuring); characters beyond
// `cap` are dropped.
struct Sink {
  // Null while measuring; length grows in the same way in both modes. No put writes a terminator,
  // that is left to whoever made the sink.
  char* buffer;
  int64_t length;
  int64_t cap;

  bool full() const { return length >= cap; }
  void put(char c) {
    if (length >= cap) return;
    if (buffer != nullptr) buffer[length] = c;
    ++length;
  }
  void put(const char* text, int64_t n) {
    // Cuts to the room left, so length never passes cap and a text may be written in part.
    if (n > cap - length) n = cap - length;
    if (n <= 0) return;
    if (buffer != nullptr) std::memcpy(buffer + length, text, static_cast<size_t>(n));
    length += n;
  }
  void put(const char* text) { put(text, static_cast<int64_t>(std::strlen(text))); }
  void repeat(char c, int64_t n) {
    if (n > cap - length) n = cap - length;
    if (n <= 0) return;
    if (buffer != nullptr) std::memset(buffer + length, c, static_cast<size_t>(n));
    length += n;
  }
  // A sink writing at the current position, taking at most `limit` more.
  Sink tail(int64_t limit) const {
    const int64_t room = cap - length;
    // The new sink counts from 0, so its user has to add its length back to this one.
    return Sink{buffer != nullptr ? buffer + length : nullptr, 0, limit < room ? limit : room};
  }
};

// The containers on the path from the outermost value, for cycle checks.
struct Path {
  // Entries at depth and above are stale. Writers test depth against kTextFormDepth before they
  // add a handle, which keeps the index in range.
  uint32_t handles[kTextFormDepth];
  int depth;

  bool contains(uint32_t handle) const {
    for (int i = 0; i < depth; ++i) {
      if (handles[i] == handle) return true;
    }
    return false;
  }
};

// The attribute lets the compiler check the arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
void PutFormatted(Sink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PutFormatted(Sink& sink, const char* format, ...) {
  // Enough for the numbers written here: an int64 takes at most 20 characters. vsnprintf would cut
  // anything longer.
  char text[64];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sink.put(text);
}

void WriteTextForm(const ScriptHeap& heap, Sink& sink, const ScriptValue* value, Path& path) {
  // Ends the recursion early once nothing more can be written; what is still put after that is
  // dropped by the sink.
  if (sink.full()) return;
  switch (value->type) {
    case VARTYPE_INTEGER:
      PutFormatted(sink, "%d", value->asInt());
      return;
    case VARTYPE_STRING:
      sink.put('\'');
      sink.put(GetValueString(heap, value));
      sink.put('\'');
      return;
    case VARTYPE_DSTRING: {
      const char* text = GetValueString(heap, value);
      sink.put('"');
      sink.put(text != nullptr ? text : "");
      sink.put('"');
      return;
    }
    case VARTYPE_FLOAT:
      // %g keeps six significant digits, so 0.1234567 becomes 0.123457, and 3.0 reads 3 like an
      // INTEGER.
      PutFormatted(sink, "%g", GetValueFloat(heap, value));
      return;
    case VARTYPE_QUAD: {
      const int64_t* x = HeapQuad(heap, value->payload());
      PutFormatted(sink, "%" PRId64, x != nullptr ? *x : 0);
      return;
    }
    case VARTYPE_ARRAY: {
      const ScriptArray* a = ValueArray(heap, value);
      if (a == nullptr) {
        sink.put("NULLa");
        return;
      }
      // A negative size marks lazy storage without elements to visit; size -4 is written as "{
      // 4*0}".
      if (a->size < 0) {
        PutFormatted(sink, "{%4d*0}", -a->size);
        return;
      }
      // Only containers still being written count as a cycle. An array holding 1 and itself gives
      // "{1,{...}}", while the same inner array placed twice side by side is written out both
      // times.
      if (path.contains(a->handle)) {
        sink.put("{...}");
        return;
      }
      if (path.depth >= kTextFormDepth) {
        sink.put("...");
        return;
      }
      // Paired with the decrement after the loop; without that, later siblings would be taken for
      // cycles or reach the depth limit too soon.
      path.handles[path.depth++] = a->handle;
      sink.put('{');
      for (int32_t i = 0; i < a->size && !sink.full(); ++i) {
        if (i > 0) sink.put(',');
        WriteTextForm(heap, sink, &a->elements[i], path);
      }
      sink.put('}');
      --path.depth;
      return;
    }
    case VARTYPE_TABLE: {
      const ScriptTable* t = ValueTable(heap, value);
      if (t != nullptr && path.contains(t->handle)) {
        sink.put("[...]");
        return;
      }
      if (path.depth >= kTextFormDepth) {
        sink.put("...");
        return;
      }
      sink.put('[');
      // Has to run before the walk below, which follows the buckets and the next links.
      if (t != nullptr) TableLinkChains(t);
      // A missing table or one without buckets is written as "[]".
      if (t != nullptr && t->buckets != nullptr) {
        path.handles[path.depth++] = t->handle;
        // A comma depends on whether an entry was written before in any bucket, so the flag lives
        // outside both loops. Entries appear in bucket order.
        bool first = true;
        for (uint32_t b = 0; b < t->bucketCount && !sink.full(); ++b) {
          for (const TableEntry* e = t->buckets[b]; e != nullptr && !sink.full(); e = e->next) {
            if (!first) sink.put(',');
            first = false;
            WriteTextForm(heap, sink, &e->key, path);
            sink.put(':');
            WriteTextForm(heap, sink, &e->value, path);
          }
        }
        --path.depth;
      }
      sink.put(']');
      return;
    }
    case VARTYPE_OBJECT:
      if (HeapRefCount(heap, VARTYPE_OBJECT, value->payload()) < 0) {
        sink.put("<object null>");
      } else {
        PutFormatted(sink, "<object %d>", ValueRecordId(heap, value, -1));
      }
      return;
    default:
      // A type without a case of its own is shown by its type number, not by its payload.
      PutFormatted(sink, "<object %d>", value->type);
      return;
  }
}

// One parsed conversion. A width of 0 means none, and width is never negative, because a negative
// * argument turns into left alignment. hasPrecision tells an explicit precision of 0 from a
// missing one.
struct Directive {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool alternate = false;
  bool zero = false;
  bool hasPrecision = false;
  bool shortInt = false;
  int64_t width = 0;
  int64_t precision = 0;
};

// Pads `length` characters of content to the directive's width with blanks.
template <typename Emit>
void Padded(Sink& sink, const Directive& d, int64_t length, Emit emit) {
  // emit has to write exactly `length` characters for the field to come out right: width 5 and
  // length 3 give two blanks, before or after the content.
  const int64_t pad = d.width > length ? d.width - length : 0;
  if (!d.left) sink.repeat(' ', pad);
  emit();
  if (d.left) sink.repeat(' ', pad);
}

void PutText(Sink& sink, const Directive& d, const char* text) {
  int64_t length = static_cast<int64_t>(std::strlen(text));
  // Precision cuts the text, so %5.2s of "abc" gives three blanks and "ab". A precision of 0
  // leaves the text whole, unlike in C.
  if (d.hasPrecision && d.precision > 0 && d.precision < length) length = d.precision;
  Padded(sink, d, length, [&] { sink.put(text, length); });
}

// The directive is taken by value because its width and precision are capped here for this
// conversion alone.
void PutInteger(Sink& sink, Directive d, char conversion, uint32_t bits) {
  const bool isSigned = conversion == 'd' || conversion == 'i';
  if (d.shortInt) {
    // Keeps the low 16 bits: 0xFFFF becomes -1 for d and i, and 65535 for the unsigned
    // conversions.
    bits = isSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(bits)))
                    : (bits & 0xFFFFu);
  }
  if (d.width > kNumericCap) d.width = kNumericCap;
  if (d.precision > kNumericCap) d.precision = kNumericCap;

  const char* sign = "";
  uint32_t magnitude = bits;
  if (isSigned) {
    if (static_cast<int32_t>(bits) < 0) {
      sign = "-";
      // Unsigned subtraction also covers the smallest int32, whose magnitude 2147483648 does not
      // fit a signed int.
      magnitude = 0u - bits;
    } else if (d.plus) {
      sign = "+";
    } else if (d.blank) {
      sign = " ";
    }
  }
  const uint32_t base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[40];
  int count = 0;
  // Runs at least once, so 0 gets a digit. Digits come out lowest first and are written backwards
  // at the end; 32 bits need at most 11 of them, in octal.
  do {
    reversed[count++] = digitSet[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const int64_t minDigits = d.hasPrecision && d.precision > 1 ? d.precision : 1;
  const int64_t leadingZeros = minDigits > count ? minDigits - count : 0;

  const char* prefix = "";
  if (d.alternate) {
    // The prefix is a lowercase 0x for X as well, and a zero value gets it too.
    if (base == 16) prefix = "0x";
    // Octal gets its 0 only if the digits do not start with one already: 8 gives 010, but with
    // precision 4 it gives 0010.
    if (base == 8 && leadingZeros == 0 && reversed[count - 1] != '0') prefix = "0";
  }
  const int64_t body =
      static_cast<int64_t>(std::strlen(sign) + std::strlen(prefix)) + leadingZeros + count;
  const int64_t pad = d.width > body ? d.width - body : 0;
  if (!d.left && !d.zero) sink.repeat(' ', pad);
  sink.put(sign);
  sink.put(prefix);
  // Zero padding goes between sign or prefix and the digits: %05d of -42 has a body of 3, so two
  // zeros make -0042.
  if (!d.left && d.zero) sink.repeat('0', pad);
  sink.repeat('0', leadingZeros);
  while (count > 0) sink.put(reversed[--count]);
  if (d.left) sink.repeat(' ', pad);
}

// Builds a C directive for snprintf from the parsed fields. Only #, -, width and precision are
// passed on; the other flags do not affect these conversions.
void PutDouble(Sink& sink, const Directive& d, char conversion, double x) {
  char directive[32];
  int n = 0;
  directive[n++] = '%';
  if (d.alternate) directive[n++] = '#';
  if (d.left) directive[n++] = '-';
  const int width = static_cast<int>(d.width > kNumericCap ? kNumericCap : d.width);
  const int precision = static_cast<int>(d.precision > kNumericCap ? kNumericCap : d.precision);
  // A width of 0 is left out, because snprintf would read that 0 as a flag.
  if (width > 0) n += std::snprintf(directive + n, sizeof directive - n, "%d", width);
  if (d.hasPrecision) n += std::snprintf(directive + n, sizeof directive - n, ".%d", precision);
  directive[n++] = conversion;
  directive[n] = '\0';
  // 309 integer digits of the largest double, 20 decimals, sign and point.
  char text[400];
  std::snprintf(text, sizeof text, directive, x);
  sink.put(text);
}

// Saturating accumulation of a decimal field.
int64_t ReadDigits(const char*& f) {
  int64_t n = 0;
  while (*f >= '0' && *f <= '9') {
    // Stops growing once the limit is reached, so a long row of digits cannot overflow, while f
    // still moves past all of them. Without a digit the result is 0.
    if (n < kScriptFormatLimit) n = n * 10 + (*f - '0');
    ++f;
  }
  return n;
}

int32_t RunFormat(const ScriptHeap& heap, Sink& sink, const char* f, const ScriptValue* values,
                  int32_t count) {
  // A negative count stands for a single value, the same rule that FormatArgText applies.
  if (count < 0) count = 1;
  int32_t sequence = 0;
  auto at = [&](int32_t index) -> const ScriptValue* {
    // An index out of range gives nullptr, which the conversions turn into 0 or into a placeholder
    // text.
    return index >= 0 && index < count ? &values[index] : nullptr;
  };
  auto intOf = [](const ScriptValue* v) { return v != nullptr ? GetValueInt(v) : 0; };

  while (*f != '\0' && !sink.full()) {
    const char c = *f++;
    if (c != '%') {
      sink.put(c);
      continue;
    }
    Directive d;
    int32_t position = -1;
    if (*f == '!') {
      // One digit after ! picks the value by index from 0: %!1d takes values[1]. A second digit
      // already belongs to the width, so %!12d is value 1 in width 2.
      if (f[1] >= '0' && f[1] <= '9') {
        position = f[1] - '0';
        f += 2;
      } else {
        ++f;
      }
    }
    for (;; ++f) {
      if (*f == '-') {
        d.left = true;
      } else if (*f == '+') {
        d.plus = true;
      } else if (*f == ' ') {
        d.blank = true;
      } else if (*f == '#') {
        d.alternate = true;
      } else if (*f == '0') {
        d.zero = true;
      } else {
        break;
      }
    }
    if (*f == '*') {
      ++f;
      // Each * takes its value from the running sequence, even in a directive with a position.
      // Width comes before precision and both before the value, so %*.*f reads three values in
      // that order.
      int64_t w = intOf(at(sequence++));
      if (w < 0) {
        d.left = true;
        // w is 64 bits wide, so even the smallest int32 can be negated.
        w = -w;
      }
      d.width = w;
    } else {
      d.width = ReadDigits(f);
    }
    // Follows the width because a negative * argument may have set left alignment, which rules out
    // zero padding.
    if (d.left) d.zero = false;
    if (*f == '.') {
      ++f;
      d.hasPrecision = true;
      if (*f == '*') {
        ++f;
        const int64_t p = intOf(at(sequence++));
        d.precision = p < 0 ? 0 : p;
      } else {
        d.precision = ReadDigits(f);
      }
    }
    while (*f == 'h' || *f == 'l' || *f == 'L') {
      if (*f == 'h') d.shortInt = true;
      ++f;
    }
    const char conversion = *f;
    // The format ended inside a directive: a lone % is written, and the break leaves the main
    // loop, so the buffer is still terminated below.
    if (conversion == '\0') {
      sink.put('%');
      break;
    }
    ++f;
    // Has to be called once per conversion, since without a position each call moves on to the
    // following value.
    auto next = [&]() -> int32_t { return position >= 0 ? position : sequence++; };
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        PutInteger(sink, d, conversion, static_cast<uint32_t>(intOf(at(next()))));
        break;
      case 'c': {
        const char ch = static_cast<char>(intOf(at(next())) & 0xFF);
        Padded(sink, d, 1, [&] { sink.put(ch); });
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        const ScriptValue* v = at(next());
        PutDouble(sink, d, conversion, v != nullptr ? GetValueFloat(heap, v) : 0.0);
        break;
      }
      case 's':
        PutText(sink, d, FormatArgText(heap, count, next(), values));
        break;
      case 'a': {
        const ScriptValue* v = at(next());
        if (v == nullptr) {
          PutText(sink, d, "[NULL]");
          break;
        }
        // Padded needs the length before anything is written, so the form is measured first and
        // written by a second walk. With %6.4a, "{1,2,3}" is cut to "{1,2" and gets two blanks.
        int64_t length = TextForm(heap, nullptr, v);
        if (d.hasPrecision && d.precision > 0 && d.precision < length) length = d.precision;
        Padded(sink, d, length, [&] {
          // Limiting the tail to `length` makes the writer stop at the precision, even inside a
          // nested container.
          Sink part = sink.tail(length);
          Path path{};
          WriteTextForm(heap, part, v, path);
          sink.length += part.length;
        });
        break;
      }
      case '%':
        sink.put('%');
        break;
      default:
        // An unknown conversion takes no value and loses its flags and width: %5q is written as
        // %q.
        sink.put('%');
        sink.put(conversion);
        break;
    }
  }
  // The terminator is not counted in the result. A buffer for the longest output needs
  // kScriptFormatLimit + 1 bytes.
  if (sink.buffer != nullptr) sink.buffer[sink.length] = '\0';
  return static_cast<int32_t>(sink.length);
}

}  // namespace

int32_t ScriptFormat(const ScriptHeap& heap, char* buffer, const char* format,
                     const ScriptValue* values, int32_t count) {
  if (format == nullptr) {
    if (buffer != nullptr) buffer[0] = '\0';
    return 0;
  }
  // Set to 0 even when negative, because RunFormat would take a negative count for one value and
  // read through the null pointer.
  if (values == nullptr) count = 0;
  Sink sink{buffer, 0, kScriptFormatLimit};
  return RunFormat(heap, sink, format, values, count);
}

// Never returns null, so PutText can measure the result directly. The caller does not own the
// text.
const char* FormatArgText(const ScriptHeap& heap, int32_t count, int32_t index,
                          const ScriptValue* values) {
  if (values == nullptr || index < 0 || (count >= 0 && index >= count) ||
      (count < 0 && index > 0)) {
    return "<invalid>";
  }
  const ScriptValue* v = &values[index];
  if (v->type != VARTYPE_STRING && v->type != VARTYPE_DSTRING) return "<invalid>";
  const char* text = GetValueString(heap, v);
  return text != nullptr ? text : "<invalid>";
}

int32_t TextForm(const ScriptHeap& heap, char* buffer, const ScriptValue* value) {
  Sink sink{buffer, 0, kScriptFormatLimit};
  Path path{};
  WriteTextForm(heap, sink, value, path);
  if (buffer != nullptr) buffer[sink.length] = '\0';
  return static_cast<int32_t>(sink.length);
}

// Measures, writes to a scratch block and stores that text in dest. INTEGER -42 measures 3 and
// takes 4 bytes. The value is not read again once dest is set.
const char* ValueToText(ScriptHeap& heap, ScriptValue* dest, const ScriptValue* value) {
  const int32_t length = TextForm(heap, nullptr, value);
  auto* scratch = static_cast<char*>(
      VmAlloc(heap.stats, SEALLOCTYPE_STRING, static_cast<size_t>(length) + 1, 0));
  // On a failed allocation dest keeps its old value, and the caller gets an empty text.
  if (scratch == nullptr) return "";
  TextForm(heap, scratch, value);
  SetValueCString(heap, dest, scratch);
  // The size has to match the one given to VmAlloc, terminator included.
  VmFree(heap.stats, SEALLOCTYPE_STRING, static_cast<uint32_t>(length) + 1, scratch);
  // Read back from dest because scratch is gone; the pointer belongs to dest's text.
  const char* text = GetValueString(heap, dest);
  return text != nullptr ? text : "";
}

}  // namespace script
