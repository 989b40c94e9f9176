#pragma once
// The script machine's printf over script values, and the readable text
// form of any value.
//
// ScriptFormat directives: '%', then optionally "!n" (use value n, one
// digit, without advancing the sequence), flags "-+ #0", a width (digits or
// '*' taking the next value), a precision ('.' then digits or '*'), length
// modifiers h/l/L (h truncates integers to 16 bits), and a conversion:
//   d i u o x X   integers (width and precision capped at 20)
//   c             the low byte of an INTEGER
//   e E f F g G   the double of a FLOAT, by the C library with the '#' and
//                 '-' flags, width and precision passed on (each capped at 20)
//   s             the text of a STRING or DSTRING, "<invalid>" otherwise
//   a             the text form of any value (ValueToText), "[NULL]" beyond
//                 the values
//   %             a percent sign; any other character c gives "%c"
// Values beyond the count read as INTEGER 0. Each directive (and each '*')
// takes the next value unless positioned; "%%" and unknown conversions take
// none.
//
// No output exceeds kScriptFormatLimit characters: the rest is dropped, in
// measuring and in writing alike, so hostile widths or enormous nested
// values cannot overflow the measured size or run without end.

#include <cstdint>

#include "script/heap.h"
#include "script/value.h"

namespace script {

inline constexpr int32_t kScriptFormatLimit = 1 << 24;

// Formats into `buffer` (nullptr: only measures) and returns the number of
// characters, not counting the NUL that follows them in the buffer. The
// buffer must hold the measured count plus one. A negative count means the
// single value at `values`; a null format gives 0.
int32_t ScriptFormat(const ScriptHeap& heap, char* buffer, const char* format,
                     const ScriptValue* values, int32_t count);

// The text of values[index] when it is a STRING or DSTRING within the
// count, else "<invalid>".
const char* FormatArgText(const ScriptHeap& heap, int32_t count, int32_t index,
                          const ScriptValue* values);

// The readable text form: 7, 'pool text', "dynamic text", 1.5, {1,'x'},
// [key:value,...], "{   3*0}" for an array not yet allocated, "NULLa" for an
// ARRAY without record, <object id>, <object null>, and <object type> for
// other types. A container met again inside itself prints as "{...}" or
// "[...]"; nesting deeper than kTextFormDepth prints "...".
inline constexpr int kTextFormDepth = 64;
// Measures (buffer nullptr) or writes the text form, like ScriptFormat.
int32_t TextForm(const ScriptHeap& heap, char* buffer, const ScriptValue* value);
// Makes `dest` a new DSTRING holding the text form of `value` and returns
// its characters; "" without memory (dest is then a DSTRING without record
// or unchanged).
const char* ValueToText(ScriptHeap& heap, ScriptValue* dest, const ScriptValue* value);

}  // namespace script
