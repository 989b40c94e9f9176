/*
 * Checks the XML forms of script values against exact texts, using the heap and helpers of
 * HeapTest. The fixture chains export, parse and import, so most tests compare short strings: the
 * XML written, or the text form of the value read back. Other tests cover self-holding and heavily
 * shared arrays, the array description of elements, object variables and variable name lookup.
 * Values built by a test have to be released by it, unless a helper such as roundTrip does so.
 */
#include "script/value_xml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/array.h"
#include "script/format.h"
#include "script/heap_test_support.h"
#include "script/table.h"

namespace script {
namespace {

using foundation::XmlNode;

// Lets unique_ptr free a tree through the library, also when a failed ASSERT leaves the test
// early.
struct TreeDeleter {
  void operator()(XmlNode* node) const { foundation::XmlFreeNode(node); }
};
using Tree = std::unique_ptr<XmlNode, TreeDeleter>;

class ValueXmlTest : public HeapTest {
 public:
  // The library's text is copied into a std::string so that it can be freed before returning. A
  // missing text shows as "<null>" and makes the comparison fail readably.
  static std::string toText(const XmlNode* node) {
    char* text = foundation::XmlToText(node);
    if (text == nullptr) return "<null>";
    std::string out = text;
    foundation::XmlFreeString(text);
    return out;
  }
  // The value's export as text.
  std::string exportXml(const ScriptValue& v) {
    Tree tree(ValueToXml(heap, &v));
    return toText(tree.get());
  }
  // Reads a value back from XML text, returning its text form.
  std::string importXml(const std::string& xml) {
    Tree root(foundation::XmlParseString(xml.c_str()));
    // Starts from a value that none of the expected results uses, so a destination left untouched
    // would show up as 99.
    ScriptValue v = MakeInt(99);
    XmlToValue(heap, &v, root.get());
    // UNDEFINED is spelled out here because form() gives it a different text: as an array element
    // it appears as "<object 0>".
    std::string out = v.type == VARTYPE_UNDEFINED ? "UNDEFINED" : form(v);
    Release(v);
    return out;
  }
  // Exports, writes as text, parses and reads back.
  std::string roundTrip(ScriptValue v) {
    const std::string xml = exportXml(v);
    Release(v);
    return importXml(xml);
  }
};

TEST_F(ValueXmlTest, ExportsEachTypeAsSval) {
  struct Case {
    ScriptValue value;
    const char* xml;
  };
  const Case cases[] = {
      {Int(-7), "<sval type=\"int\" val=\"-7\" />"},
      {PoolString("a b"), "<sval type=\"string\" val=\"a b\" />"},
      {DString("x<y"), "<sval type=\"string\" val=\"x&lt;y\" />"},
      {Float(1.5), "<sval type=\"float\" val=\"1.5\" />"},
      {Quad(5), "<sval type=\"unknown\" typeid=\"14\" />"},
      {Typed(VARTYPE_OBJECT, 0), "<sval type=\"unknown\" typeid=\"7\" />"},
      {Typed(17, 3), "<sval type=\"unknown\" typeid=\"17\" />"},
      {array({Int(1), PoolString("x")}),
       "<sval type=\"array\" size=\"2\"><sval type=\"int\" val=\"1\" />"
       "<sval type=\"string\" val=\"x\" /></sval>"},
      {Typed(VARTYPE_ARRAY, 0), "<sval type=\"array\" size=\"0\" />"},
  };
  for (const Case& c : cases) {
    // The table of cases is const, so each value is copied into a local that can be exported and
    // then released. The copy is plain, with one release for both.
    ScriptValue v = c.value;
    EXPECT_EQ(exportXml(v), c.xml) << "type " << int{v.type};
    Release(v);
  }
  ScriptValue lazy = MakeUndefined();
  // Creating the array without touching an element keeps it unallocated, which is the state behind
  // the negative size.
  NewArray(heap, &lazy, 3);
  EXPECT_EQ(exportXml(lazy), "<sval type=\"array\" size=\"-3\" />")
      << "an array not yet allocated shows its negative size and no children";
  EXPECT_EQ(importXml(exportXml(lazy)), "{   3*0}") << "and reads back as such an array";
  Release(lazy);
}

TEST_F(ValueXmlTest, TablesExportKeyValuePairsInIterationOrder) {
  ScriptValue t = MakeUndefined();
  NewTable(heap, &t);
  ScriptValue k = DString("k");
  ScriptValue one = Int(1);
  ScriptValue four = Int(4);
  TableAdd(heap, &t, &k, &one);
  // The string serves as key of the first entry and value of the second. The expected text lists
  // key 4 first although it was added last, so the order is the table's own, not that of
  // insertion.
  TableAdd(heap, &t, &four, &k);
  EXPECT_EQ(exportXml(t),
            "<sval type=\"table\" size=\"2\">"
            "<sval type=\"int\" val=\"4\" /><sval type=\"string\" val=\"k\" />"
            "<sval type=\"string\" val=\"k\" /><sval type=\"int\" val=\"1\" /></sval>");
  EXPECT_EQ(roundTrip(t), "[4:\"k\",\"k\":1]");
  // roundTrip has released the table, but the local string still holds its own reference.
  Release(k);
}

TEST_F(ValueXmlTest, RoundTripsKeepValues) {
  // Writes the smallest int as a sum, because 2147483648 itself does not fit an int. It is the
  // longest text an INTEGER can give.
  EXPECT_EQ(roundTrip(Int(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(roundTrip(PoolString("abc")), "\"abc\"") << "a pool string comes back dynamic";
  EXPECT_EQ(roundTrip(Float(0.25)), "0.25");
  EXPECT_EQ(roundTrip(Float(3.14159265)), "3.14159") << "floats keep the precision of %g";
  EXPECT_EQ(roundTrip(array({})), "{}");
  EXPECT_EQ(roundTrip(array({Int(1), array({DString("in"), Float(2.5)}), Int(3)})),
            "{1,{\"in\",2.5},3}");
  EXPECT_EQ(roundTrip(Quad(1)), "UNDEFINED") << "unknown types read back as UNDEFINED";
}

TEST_F(ValueXmlTest, StringsOfEveryByteRoundTripExactly) {
  std::string all;
  // Byte 0 is left out, since it would end the C string passed to SetValueCString; the text holds
  // the other 255 values.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  // The second text looks like markup already. It comes back unchanged only if its ampersands are
  // escaped on writing and decoded exactly once on reading.
  for (const std::string& text : {std::string("a\"b<c&d"), std::string("&amp;&#10;"), all}) {
    ScriptValue v = MakeUndefined();
    SetValueCString(heap, &v, text.c_str());
    const std::string xml = exportXml(v);
    Release(v);
    Tree root(foundation::XmlParseString(xml.c_str()));
    ScriptValue back = MakeUndefined();
    XmlToValue(heap, &back, root.get());
    ASSERT_EQ(back.type, VARTYPE_DSTRING) << xml;
    EXPECT_EQ(GetValueString(heap, &back), text) << xml;
    Release(back);
  }
}

TEST_F(ValueXmlTest, ReadingBackToleratesDocuments) {
  struct Case {
    const char* xml;
    const char* value;
  };
  // Each row is parsed as a document and so passes through the "ROOT" step as well. The element
  // name is not checked, as the row with "x" shows; only the type attribute decides.
  const Case cases[] = {
      {"<sval type=\"array\" size=\"0\"/>", "{}"},
      {"<sval type=\"array\" size=\"-4\"/>", "{   4*0}"},
      {"<sval val=\"3\"/>", "UNDEFINED"},
      {"<sval type=\"bogus\" val=\"3\"/>", "UNDEFINED"},
      {"<sval val=\"12\" type=\"int\" extra=\"1\"/>", "12"},
      {"<x type=\"int\" val=\"5\"/>", "5"},
      {"<sval type=\"int\"/>", "0"},
      {"<sval type=\"string\"/>", "\"\""},
      {"<sval type=\"float\" val=\"1e3\"/>", "1000"},
      // A size beyond the children reads only the children there are.
      {"<sval type=\"array\" size=\"3\"><sval type=\"int\" val=\"8\"/></sval>", "{8,0,0}"},
      // Indentation and comments between the children are skipped.
      {"<sval type=\"array\" size=\"2\">\n  <sval type=\"int\" val=\"1\"/>\n  <!-- c -->\n"
       "  <sval type=\"int\" val=\"2\"/>\n</sval>",
       "{1,2}"},
      // A child without a type gives an UNDEFINED element.
      {"<sval type=\"array\" size=\"1\"><sval/></sval>", "{<object 0>}"},
      {"<sval type=\"table\" size=\"1\"><sval type=\"int\" val=\"1\"/>"
       "<sval type=\"int\" val=\"2\"/><sval type=\"int\" val=\"3\"/></sval>",
       "[1:2]"},
      {"<sval type=\"table\" size=\"0\"><sval type=\"int\" val=\"1\"/>"
       "<sval type=\"int\" val=\"2\"/></sval>",
       "[]"},
      {"<!-- lead --><sval type=\"int\" val=\"6\"/>", "6"},
  };
  for (const Case& c : cases) EXPECT_EQ(importXml(c.xml), c.value) << c.xml;

  // Calls XmlToValue directly, because importXml passes on whatever the parser returns and cannot
  // ask for a missing element. The old INTEGER must be gone afterwards.
  ScriptValue v = MakeInt(1);
  XmlToValue(heap, &v, nullptr);
  EXPECT_EQ(v.type, VARTYPE_UNDEFINED) << "a missing element gives UNDEFINED";
}

TEST_F(ValueXmlTest, SelfHoldingArraysExportWithABoundedDepth) {
  ScriptValue a = array({Int(1)});
  // Element 0 now refers to the array itself, so following first elements would go on without end.
  ArraySetValue(heap, &a, 0, &a);
  Tree tree(ValueToXml(heap, &a));
  ASSERT_NE(tree, nullptr);
  int depth = 0;
  const XmlNode* node = tree.get();
  // Each array in the chain has one child, so the steps down count the nesting. Arrays at depths 0
  // to 63 are written out and the one at depth 64 is "unknown", which makes 64 steps.
  while (foundation::XmlFirstChild(node) != nullptr) {
    node = foundation::XmlFirstChild(node);
    ++depth;
  }
  EXPECT_EQ(depth, kValueXmlDepth) << "the chain stops at the depth limit";
  EXPECT_STREQ(foundation::XmlAttributeValue(node, "type"), "unknown");
  // Break the cycle so that the value can be released.
  ScriptValue zero = Int(0);
  // Overwriting the element drops the array's reference to itself; with it in place, releasing `a`
  // would not bring the count to zero.
  ArraySetValue(heap, &a, 0, &zero);
  Release(a);
}

TEST_F(ValueXmlTest, SharedSubArraysCannotExplodeAnExport) {
  ScriptValue level = array({Int(0)});
  // Each round puts the same array twice into a new one, doubling the elements an export would
  // write while adding just one array in memory. After 30 rounds the nesting is still below the
  // depth limit, so only the element budget can refuse it.
  for (int i = 0; i < 30; ++i) {
    ScriptValue copy = MakeUndefined();
    CopyValue(heap, &level, &copy);
    level = array({level, copy});
  }
  EXPECT_EQ(ValueToXml(heap, &level), nullptr) << "2^30 elements are refused, not built";
  Release(level);
}

TEST_F(ValueXmlTest, ElementToArrayDescribesAnyElement) {
  // Steps from the parsed document to its first child, since XmlElementToArray has no "ROOT" step
  // and would describe the document node instead.
  auto describe = [&](const char* xml) {
    Tree root(foundation::XmlParseString(xml));
    ScriptValue v = MakeUndefined();
    XmlElementToArray(heap, &v, root != nullptr ? foundation::XmlFirstChild(root.get()) : nullptr);
    std::string out = form(v);
    Release(v);
    return out;
  };
  EXPECT_EQ(describe("<a n=\"12\">hi</a>"), "{\"a\",[\"n\":12],\"hi\"}");
  EXPECT_EQ(describe("<a/>"), "{\"a\",0}") << "no attributes give INTEGER 0";
  // The table text follows iteration order, so x comes first although it was written last. The
  // empty value counts as digits and gives 0, whereas "-3" and "1a" stay strings.
  EXPECT_EQ(describe("<a e=\"\" m=\"-3\" x=\"1a\"/>"),
            "{\"a\",[\"x\":\"1a\",\"e\":0,\"m\":\"-3\"]}")
      << "only plain digits become integers";
  // Three children are kept: the text, the element "b" and the CDATA section. With the name and
  // the attributes this makes five elements, and "b" nests in the same way.
  EXPECT_EQ(describe("<a>t<!--c--><b k=\"v\"><c/></b><?p?><![CDATA[d]]></a>"),
            "{\"a\",0,\"t\",{\"b\",[\"k\":\"v\"],{\"c\",0}},\"d\"}")
      << "comments and processing instructions are left out";
  ScriptValue v = MakeInt(5);
  XmlElementToArray(heap, &v, nullptr);
  EXPECT_EQ(form(v), "0");
}

TEST_F(ValueXmlTest, ObjectsExportTheirVariablesByName) {
  ScriptValue vars[] = {Int(3), DString("s")};
  // The second name is nullptr and has to come out as an empty name attribute, not stop the
  // export.
  const char* names[] = {"x", nullptr};
  char* text = ObjectToXml(heap, -3, vars, 2, [&](uint32_t i) { return names[i]; });
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "<obj id=\"-3\"><var name=\"x\"><sval type=\"int\" val=\"3\" /></var>"
               "<var name=\"\"><sval type=\"string\" val=\"s\" /></var></obj>");
  foundation::XmlFreeString(text);
  // With no variables neither the null array nor the empty name function is used, and the object
  // still gives an element.
  text = ObjectToXml(heap, 4, nullptr, 0, nullptr);
  EXPECT_STREQ(text, "<obj id=\"4\" />");
  foundation::XmlFreeString(text);
  Release(vars[1]);
}

TEST_F(ValueXmlTest, VariableNamesComeFromTheDeclaringClassLevel) {
  ScriptImage image;
  // The explicit length of 7 keeps the embedded zero bytes, at which a plain C string would stop.
  // The names a, b and c stand at offsets 1, 3 and 5, the numbers used in the ownVars below.
  const std::string pool = std::string("\0a\0b\0c\0", 7);
  image.pool.assign(pool.begin(), pool.end());
  image.pool.push_back('\0');
  image.poolSize = static_cast<uint32_t>(pool.size());
  ImageClass root;
  root.id = 0;
  // A negative father ends the walk up the class levels.
  root.father = -1;
  ImageClass base;
  base.id = 1;
  base.father = 0;
  base.firstOwnVar = 0;
  base.ownVars = {{0, 1, 0, 1}, {0, 3, 0, 1}};
  base.varCount = 2;
  ImageClass derived;
  derived.id = 2;
  derived.father = 1;
  // The two variables of the base take indices 0 and 1, so the derived class's own one starts at 2
  // and its varCount is 3.
  derived.firstOwnVar = 2;
  derived.ownVars = {{0, 5, 0, 1}};
  derived.varCount = 3;
  image.classes = {root, base, derived};
  const ImageClass& d = image.classes[2];
  EXPECT_STREQ(ImageVariableName(image, d, 0), "a");
  // Index 1 is below 2, so the lookup moves to the father, where it selects the second own
  // variable.
  EXPECT_STREQ(ImageVariableName(image, d, 1), "b");
  EXPECT_STREQ(ImageVariableName(image, d, 2), "c");
  // Index 3 equals varCount and is refused before any walk.
  EXPECT_EQ(ImageVariableName(image, d, 3), nullptr);
}

}  // namespace
}  // namespace script
