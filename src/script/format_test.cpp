/*
 * Checks the formatter for script values and the text form of values against expected strings.
 * Most cases go through the fixture's Format, which measures, allocates, writes and compares both
 * counts, so a difference between the two passes fails whichever test meets it. Format also
 * releases the values it is given; a test that needs one afterwards holds a second reference.
 * TextForm and ValueToText are called directly where a measurement without output or the
 * destination value matters.
 */
#include "script/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/array.h"
#include "script/heap_test_support.h"
#include "script/table.h"

namespace script {
namespace {

class FormatTest : public HeapTest {
 public:
  // Formats twice, measuring first, and checks that both agree.
  std::string Format(const char* format, std::vector<ScriptValue> values) {
    const int32_t measured =
        ScriptFormat(heap, nullptr, format, values.data(), static_cast<int32_t>(values.size()));
    // Filled with '#' so that a missing terminator shows; a zero-filled string would pass the
    // check below even if nothing had been written there.
    std::string out(static_cast<size_t>(measured) + 1, '#');
    const int32_t written =
        ScriptFormat(heap, out.data(), format, values.data(), static_cast<int32_t>(values.size()));
    EXPECT_EQ(written, measured) << "measuring and writing must agree for " << format;
    EXPECT_EQ(out[static_cast<size_t>(written)], '\0') << "the output is terminated";
    out.resize(static_cast<size_t>(written));
    // Gives up the caller's references, so temporaries such as DString("ab") need no cleanup in
    // the tests.
    for (ScriptValue& v : values) Release(v);
    return out;
  }
};

struct Case {
  const char* format;
  int32_t value;
  const char* expected;
};

TEST_F(FormatTest, IntegerConversions) {
  // Some results differ from C or need working out. "%.0d" of 0 still prints a digit. "%6.3d" of
  // -7 makes "007", adds the sign and pads to six with two spaces. "%hd" keeps 16 bits, so 65535
  // reads as -1, and "%c" of 0x141 keeps 0x41, an 'A'. In "%#06x" the prefix counts towards the
  // width.
  const Case cases[] = {
      {"%5d", 42, "   42"},
      {"%-5d|", 42, "42   |"},
      {"%05d", 42, "00042"},
      {"%+d", 42, "+42"},
      {"% d", 42, " 42"},
      {"%+d", -42, "-42"},
      {"%x", -1, "ffffffff"},
      {"%#X", 255, "0xFF"},
      {"%#x", 255, "0xff"},
      {"%X", 48879, "BEEF"},
      {"%o", 8, "10"},
      {"%#o", 8, "010"},
      {"%u", -1, "4294967295"},
      {"%i", -7, "-7"},
      {"%.3d", 7, "007"},
      {"%.0d", 0, "0"},
      {"%6.3d", -7, "  -007"},
      {"%-06d|", 5, "5     |"},
      {"%+05d", 3, "+0003"},
      {"%#06x", 255, "0x00ff"},
      {"%30d", 1, "                   1"},
      {"%.30d", 1, "00000000000000000001"},
      {"%hd", 65535, "-1"},
      {"%hu", -1, "65535"},
      {"%hx", 0x12345, "2345"},
      {"%ld", 9, "9"},
      {"%d", INT32_MIN, "-2147483648"},
      {"%c", 0x141, "A"},
      {"%3c|", 66, "  B|"},
      {"%-3c|", 66, "B  |"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.format, {MakeInt(c.value)}), c.expected) << c.format << " of " << c.value;
  }
  EXPECT_EQ(Format("%30d", {MakeInt(1)}).size(), 20u) << "integer widths are capped at 20";
}

TEST_F(FormatTest, ValuesOfOtherTypesReadAsZero) {
  EXPECT_EQ(Format("%d", {DString("12")}), "0");
  EXPECT_EQ(Format("%d %d", {MakeInt(3)}), "3 0") << "beyond the count reads 0";
  EXPECT_EQ(Format("%f", {MakeInt(3)}), "0.000000") << "doubles come from FLOAT values only";
}

TEST_F(FormatTest, FloatConversions) {
  EXPECT_EQ(Format("%g", {Float(1.5)}), "1.5");
  EXPECT_EQ(Format("%g", {Float(1e20)}), "1e+20");
  EXPECT_EQ(Format("%.2f", {Float(3.14159)}), "3.14");
  // 1234.5 is exactly halfway between 1.234e+03 and 1.235e+03 and goes to the even digit. The nine
  // characters already exceed the width of 8, so no padding appears.
  EXPECT_EQ(Format("%8.3e|", {Float(1234.5)}), "1.234e+03|");
  EXPECT_EQ(Format("%-8g|", {Float(0.5)}), "0.5     |");
  EXPECT_EQ(Format("%08.2f", {Float(-1.0)}), "   -1.00") << "the 0 flag is not passed on";
  EXPECT_EQ(Format("%+f", {Float(1.0)}), "1.000000") << "nor is +";
  EXPECT_EQ(Format("%#.0f", {Float(2.0)}), "2.");
  EXPECT_EQ(Format("%.40f", {Float(0.1)}), "0.10000000000000000555") << "precision capped at 20";
  EXPECT_EQ(Format("%G", {Float(1e-10)}), "1E-10");
  // 301 digits before the point, the point itself and six decimals make 308.
  EXPECT_EQ(Format("%f", {Float(1e300)}).size(), 308u) << "huge values fit";
}

TEST_F(FormatTest, TextConversions) {
  EXPECT_EQ(Format("%s", {MakeInt(4)}), "<invalid>");
  EXPECT_EQ(Format("%.2s", {PoolString("hello")}), "he");
  // A precision of 0 counts as none here, whereas C would print nothing.
  EXPECT_EQ(Format("%.0s", {PoolString("hello")}), "hello");
  EXPECT_EQ(Format("%.9s", {PoolString("hello")}), "hello");
  EXPECT_EQ(Format("%7s|%-7s|", {DString("ab"), DString("cd")}), "     ab|cd     |");
  EXPECT_EQ(Format("%s", {}), "<invalid>");
  // Handle 0 names no record, so the type alone does not make a DSTRING printable.
  EXPECT_EQ(Format("%s", {Typed(VARTYPE_DSTRING, 0)}), "<invalid>");
  EXPECT_EQ(Format("%s", {MakeString(0)}), "SB_String(0)");
}

TEST_F(FormatTest, PositionsStarsAndPlainText) {
  EXPECT_EQ(Format("%!1d %!0d", {MakeInt(1), MakeInt(2)}), "2 1");
  EXPECT_EQ(Format("%!1d %d %d", {MakeInt(1), MakeInt(2)}), "2 1 2")
      << "a positioned directive does not advance the sequence";
  EXPECT_EQ(Format("%!d", {MakeInt(5)}), "5") << "an exclamation mark without digit is ignored";
  EXPECT_EQ(Format("%!9d", {MakeInt(5)}), "0");
  EXPECT_EQ(Format("%*d|", {MakeInt(4), MakeInt(7)}), "   7|");
  EXPECT_EQ(Format("%*d|", {MakeInt(-4), MakeInt(7)}), "7   |")
      << "a negative width left-justifies";
  EXPECT_EQ(Format("%.*d", {MakeInt(3), MakeInt(7)}), "007");
  // A negative precision taken from a value acts as if none had been given.
  EXPECT_EQ(Format("%.*d", {MakeInt(-3), MakeInt(7)}), "7");
  EXPECT_EQ(Format("%*d", {DString("x"), MakeInt(7)}), "7") << "a non-INTEGER width is 0";
  EXPECT_EQ(Format("%q%d", {MakeInt(1)}), "%q1") << "%q consumes no value";
  EXPECT_EQ(Format("100%%", {}), "100%");
  EXPECT_EQ(Format("50%", {}), "50%") << "a % at the very end";
  // The format ends inside the directive, so the flags and width read so far are dropped and just
  // the percent sign remains.
  EXPECT_EQ(Format("50%-5", {}), "50%");
  EXPECT_EQ(Format("plain", {}), "plain");
  EXPECT_EQ(ScriptFormat(heap, nullptr, nullptr, nullptr, 0), 0) << "a null format gives 0";
}

TEST_F(FormatTest, ValueConversionUsesTheTextForm) {
  EXPECT_EQ(Format("%a", {array({MakeInt(1), MakeInt(2)})}), "{1,2}");
  EXPECT_EQ(Format("%a", {array({MakeInt(1), PoolString("x")})}), "{1,'x'}");
  EXPECT_EQ(Format("%a %a %a", {MakeInt(7), PoolString("abc"), DString("abc")}), "7 'abc' \"abc\"");
  EXPECT_EQ(Format("%a", {}), "[NULL]");
  EXPECT_EQ(Format("%8a|", {MakeInt(5)}), "       5|");
  // Precision cuts the finished text form, even in the middle of a container.
  EXPECT_EQ(Format("%.3a", {array({MakeInt(1), MakeInt(2)})}), "{1,");
  EXPECT_EQ(Format("%-4.2a|", {Quad(-5)}), "-5  |");
  EXPECT_EQ(Format("%a", {Float(0.1)}), "0.1");
  EXPECT_EQ(Format("%a", {Typed(VARTYPE_ADDRESS, 12)}), "<object 13>")
      << "other types print their type number";
  EXPECT_EQ(Format("%a", {Typed(VARTYPE_OBJECT, 0)}), "<object null>");
  ScriptValue lazy = MakeUndefined();
  // An array not yet allocated prints its size and "*0" instead of its elements. Five digits fill
  // more than the four places the size is padded to, so no spaces appear.
  NewArray(heap, &lazy, 12345);
  EXPECT_EQ(Format("%a", {lazy}), "{12345*0}");
}

TEST_F(FormatTest, ObjectsPrintTheirIds) {
  uint32_t object = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -7);
  ScriptValue v = MakeUndefined();
  SetValueObject(heap, &v, object);
  ScriptValue copy = MakeUndefined();
  // The second reference keeps the slot in use after Format releases v. Without it HeapEndExternal
  // would find a count of 0 and free the slot, and the id -1 could not be read.
  CopyValue(heap, &v, &copy);
  EXPECT_EQ(Format("%a", {v}), "<object -7>");
  HeapEndExternal(heap, VARTYPE_OBJECT, object, -1);
  EXPECT_EQ(Format("%a", {copy}), "<object -1>") << "a destroyed instance reads id -1";
}

TEST_F(FormatTest, TablesPrintInIterationOrder) {
  ScriptValue t = MakeUndefined();
  NewTable(heap, &t);
  ScriptValue k = DString("k");
  ScriptValue one = MakeInt(1);
  ScriptValue four = MakeInt(4);
  // The key "k" goes in first but prints second, so the expected text tells iteration order from
  // insertion order.
  TableAdd(heap, &t, &k, &one);
  TableAdd(heap, &t, &four, &k);
  // "k" = 107 hashes to bucket 3, 4 to bucket 0.
  EXPECT_EQ(Format("%a", {t}), "[4:\"k\",\"k\":1]");
  Release(k);
}

TEST_F(FormatTest, HostileWidthsAndNestingStayBounded) {
  // This width still fits 32 bits and is cut by the output limit; the digits of the next case do
  // not fit, which tests the parsing of the number as well.
  const std::string wide = Format("%2000000000s", {PoolString("x")});
  EXPECT_EQ(static_cast<int32_t>(wide.size()), kScriptFormatLimit) << "output stops at the limit";
  EXPECT_EQ(Format("%99999999999999999999c", {MakeInt(65)}).size(),
            static_cast<size_t>(kScriptFormatLimit));

  // Each level holds the next level twice: 2^40 leaves if walked in full.
  ScriptValue level = array({MakeInt(0)});
  for (int i = 0; i < 40; ++i) {
    ScriptValue copy = MakeUndefined();
    CopyValue(heap, &level, &copy);
    // The new array takes over both references, so overwriting level loses nothing and the one
    // Release at the end frees the whole chain.
    ScriptValue next = array({level, copy});
    level = next;
  }
  const int32_t length = TextForm(heap, nullptr, &level);
  EXPECT_EQ(length, kScriptFormatLimit) << "a text form stops growing at the limit";
  Release(level);
}

TEST_F(FormatTest, ValueToTextMakesADynamicString) {
  ScriptValue dest = MakeInt(3);
  ScriptValue a = array({MakeInt(1), DString("q")});
  EXPECT_STREQ(ValueToText(heap, &dest, &a), "{1,\"q\"}");
  EXPECT_EQ(dest.type, VARTYPE_DSTRING);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STRING], 2)
      << "the scratch text is freed; two texts remain (q and the result)";
  // Source and destination are the same value, so the old text must be read in full before it is
  // replaced. The inner quotes are not escaped.
  EXPECT_STREQ(ValueToText(heap, &dest, &dest), "\"{1,\"q\"}\"")
      << "a value turned into text in place";
  Release(dest, a);
}

}  // namespace
}  // namespace script
