/*
 * Checks the import from the script's side: XML goes in through the native call, and the result is
 * rendered as compact text and compared as a whole. The fixture owns the script heap that
 * arguments and results share, and its helpers run the import with or without the flag. The cases
 * cover the layouts and their defaults, attribute names, group markers, odd or broken input, the
 * engine's dispatch and deep nesting. Because the comparison spans the entire value, a misplaced
 * or surplus element fails a test just as a wrong number does.
 */
#include "shell/galaxy_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/array.h"
#include "script/value_ops.h"
#include "shell/native_test_support.h"
#include "shell/q7_engine.h"

namespace shell {
namespace {

using script::ScriptValue;

// The value as compact text: integers as numbers, texts in quotes, arrays
// in brackets, so a whole converted universe compares as one string.
std::string Describe(script::ScriptHeap& heap, const ScriptValue* v) {
  // Arrays recurse into their elements, so nesting shows as nested brackets.
  if (v->type == script::VARTYPE_ARRAY) {
    std::string s = "[";
    int32_t n = script::ArraySize(heap, v);
    for (int32_t k = 0; k < n; ++k) {
      if (k > 0) s += ",";
      s += Describe(heap, script::GetArrayElement(heap, v, k));
    }
    return s + "]";
  }
  if (v->type == script::VARTYPE_DSTRING)
    return "\"" + std::string(script::GetValueString(heap, v)) + "\"";
  if (v->type == script::VARTYPE_INTEGER) return std::to_string(script::GetValueInt(v));
  // An unexpected type is spelled out, so it appears in the failure message instead of passing for
  // a number.
  return "?type" + std::to_string(v->type);
}

class GalaxyImportTest : public ::testing::Test {
 protected:
  // Runs the native with the text (and the flag when given) and describes
  // what it returned.
  std::string import(const char* xml, std::vector<ScriptValue> extra = {}) {
    // The XML is argument 0; whatever `extra` holds follows, so its first entry becomes the flag.
    std::vector<ScriptValue> args{h.text(xml)};
    args.insert(args.end(), extra.begin(), extra.end());
    NativeCall call(h.heap, 9, args);
    ImportGalaxyNative(call);
    EXPECT_EQ(call.resultKind(), NativeCall::kValue) << "the import answers at once";
    return Describe(h.heap, &call.result());
  }
  std::string importFlagged(const char* xml) { return import(xml, {NativeTestHeap::integer(1)}); }

  NativeTestHeap h;
};

TEST_F(GalaxyImportTest, UniverseOfTwoObjectsIsAnArrayOfTwoArrays) {
  // Type 2 writes t and s, type 8 writes t, s and i. The universe adds no marker or header of its
  // own.
  EXPECT_EQ(import("<universe><o t=\"2\" s=\"4\"/><o t=\"8\" s=\"1\" i=\"6\"/></universe>"),
            "[[2,4],[8,1,6]]");
}

TEST_F(GalaxyImportTest, MarkedChildrenPutTheGroupMarkerBeforeEachGroup) {
  const char* xml =
      "<universe><o t=\"5\" x=\"1\" y=\"2\" z=\"3\" s=\"4\" r=\"5\" id=\"6\" n=\"7\">"
      "<o t=\"23\" s=\"3\"><o t=\"2\" s=\"9\"/></o>"
      "<o t=\"8\" s=\"1\"/>"
      "</o></universe>";
  // 12 fixed elements (abg 0, a, b, g 0), marker 3, the group, the type 8
  // object; no room left over for the second child's unused marker.
  EXPECT_EQ(import(xml), "[[5,1,2,3,4,5,0,0,0,0,6,7,3,[[2,9]],[8,1,-1]]]");
  EXPECT_EQ(importFlagged(xml), "[[5,1,2,3,4,5,0,0,0,0,6,7,0,3,[[2,9]],[8,1,-1]]]")
      << "the flag adds \"f\" (default 0) after the fixed elements";
}

TEST_F(GalaxyImportTest, ObjectWithoutTypeOrOfUnknownTypeGivesNoValue) {
  // The 0 is the value the native starts from, not something the object wrote.
  EXPECT_EQ(import("<o x=\"1\"/>"), "0") << "no \"t\": nothing is stored";
  EXPECT_EQ(import("<o t=\"12\"/>"), "0");
  EXPECT_EQ(import("<universe><o t=\"2\"/><o/><o t=\"99\"/></universe>"), "[[2,0],0,0]")
      << "a child without value keeps its place as 0";
}

TEST_F(GalaxyImportTest, EveryLayoutWithItsDefaults) {
  struct Case {
    const char* xml;
    const char* plain;
    const char* flagged;
  };
  // Mostly bare objects, so the numbers after the type are the defaults. The 68,68,136 in types 1
  // and 3 is 0x444488 in bytes. Where a layout carries the flag, the flagged text is one 0 longer;
  // otherwise both texts agree.
  const Case cases[] = {
      {"<o t=\"1\"/>", "[1,0,0,0,0,68,68,136,0,0,0,0]", "[1,0,0,0,0,68,68,136,0,0,0,0,0]"},
      {"<o t=\"2\"/>", "[2,0]", "[2,0]"},
      {"<o t=\"3\"/>", "[3,0,0,0,68,68,136,0]", "[3,0,0,0,68,68,136,0,0]"},
      {"<o t=\"4\"/>", "[4,0,0,0,0,0]", "[4,0,0,0,0,0,0]"},
      {"<o t=\"6\"/>", "[6,0,0,0,0,0,0,0,0,0,0,-1]", "[6,0,0,0,0,0,0,0,0,0,0,-1,0]"},
      {"<o t=\"7\"/>", "[7,0,0,0,0,0,0,-1]", "[7,0,0,0,0,0,0,-1,0]"},
      {"<o t=\"8\"/>", "[8,0,-1]", "[8,0,-1]"},
      {"<o t=\"9\" n=\"0\"/>", "[9,0,1]", "[9,0,1]"},
      {"<o t=\"16\" n=\"5\"/>", "[16,0,5]", "[16,0,5]"},
      {"<o t=\"11\"/>", "[11,0,1]", "[11,0,1]"},
      {"<o t=\"17\"/>", "[17,0,0,0,0,0,0,0,0,0,0,0,-1]", "[17,0,0,0,0,0,0,0,0,0,0,0,-1,0]"},
      {"<o t=\"18\"/>", "[18,0,0,0,0,0,-1,-1,-1,-1,0,0,0,0,0,-1]",
       "[18,0,0,0,0,0,-1,-1,-1,-1,0,0,0,0,0,-1,0]"},
      {"<o t=\"20\"/>", "[20,0,0,0,0,0,0,0,0,-1]", "[20,0,0,0,0,0,0,0,0,-1,0]"},
      {"<o t=\"21\"/>", "[21,0,0,0,0,0,0,0,0,0]", "[21,0,0,0,0,0,0,0,0,0,0]"},
      {"<o t=\"24\"/>", "[24,0,0]", "[24,0,0]"},
      {"<o t=\"24\" e=\"Sol\"/>", "[24,0,\"Sol\"]", "[24,0,\"Sol\"]"},
      {"<o t=\"26\" v=\"17\"/>", "[26,0,17]", "[26,0,17]"},
      {"<o t=\"26\" v=\"17\" e=\"x y\"/>", "[26,0,\"x y\"]", "[26,0,\"x y\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import(c.xml), c.plain) << c.xml;
    EXPECT_EQ(importFlagged(c.xml), c.flagged) << c.xml;
  }
}

TEST_F(GalaxyImportTest, AttributesAreToldApartByFirstAndSecondLetter) {
  // "type" is t, "idx" is id, "ix" is i, "fq" is f, "apple" is a, "gz" is g.
  EXPECT_EQ(import("<o type=\"8\" s=\"2\" ix=\"9\"/>"), "[8,2,9]");
  // In layout order: x -4, y 5, z 6, s 1, then abg 1 because a, b or g was given, then 7, 8, 9, id
  // 10 and the flag 11. "q" leaves no trace.
  EXPECT_EQ(importFlagged("<o t=\"21\" x=\" -4\" y=\"+5\" z=\"6q\" s=\"1\" apple=\"7\" bb=\"8\" "
                          "gz=\"9\" idx=\"10\" fq=\"11\" q=\"12\"/>"),
            "[21,-4,5,6,1,1,7,8,9,10,11]")
      << "blanks, sign and digits are read; trailing letters and unknown names ignored";
  EXPECT_EQ(import("<o t=\"17\" at=\"1\" aa=\"2\" n=\"3\"/>"), "[17,0,0,0,0,1,2,0,0,0,0,0,3]")
      << "at and aa do not set the abg flag";
  // The four "g" names with a known second letter fill their own slots and leave abg at 0.
  EXPECT_EQ(import("<o t=\"18\" gi=\"1\" gx=\"2\" gy=\"3\" gt=\"4\"/>"),
            "[18,0,0,0,0,0,1,2,3,4,0,0,0,0,0,-1]");
  // 16711935 is 0xff00ff, hence 255, 0, 255 in the three byte slots.
  EXPECT_EQ(import("<o t=\"1\" c=\"16711935\" fc=\"1\" fn=\"2\" ff=\"3\" m=\"4\"/>"),
            "[1,0,0,0,0,255,0,255,1,2,3,4]");
  // 99999999999 less 23 times 2^32 is 1215752191.
  EXPECT_EQ(import("<o t=\"2\" s=\"99999999999\"/>"), "[2,1215752191]")
      << "an overlong number wraps through 32 bits instead of overflowing";
}

TEST_F(GalaxyImportTest, EveryGroupCodeMapsBackToItsMarker) {
  // Written out again rather than read from the import, so a change to its table is noticed here.
  const int32_t codes[] = {-6, -7, -9, -8, -1, -5, -4, -2, -3, -10};
  for (int32_t s = 1; s <= 10; ++s) {
    EXPECT_EQ(GalaxyGroupCode(s), codes[s - 1]) << "s " << s;
    EXPECT_EQ(GalaxyGroupMarker(codes[s - 1]), s) << "s " << s;
  }
  // Values just outside 1..10, and a code just below -10, name no group.
  EXPECT_EQ(GalaxyGroupCode(0), 0);
  EXPECT_EQ(GalaxyGroupCode(11), 0);
  EXPECT_EQ(GalaxyGroupMarker(-11), 0);

  // Every marker survives a trip through a type 7 object.
  for (int32_t s = 1; s <= 10; ++s) {
    // Eight fixed values come first, then the marker, then the group as an array holding the one
    // type 2 object. The inner object keeps the group from being empty, which would turn it into
    // 0.
    std::string xml = "<o t=\"7\"><o t=\"23\" s=\"" + std::to_string(s) + "\"><o t=\"2\"/></o></o>";
    EXPECT_EQ(import(xml.c_str()), "[7,0,0,0,0,0,0,-1," + std::to_string(s) + ",[[2,0]]]") << xml;
  }
}

TEST_F(GalaxyImportTest, GroupsAndPlainChildren) {
  // Known kind, no element children: the array is replaced by the integer 0.
  EXPECT_EQ(import("<o t=\"23\" s=\"1\"/>"), "0") << "a group without children is 0";
  EXPECT_EQ(import("<o t=\"23\" s=\"11\"><o t=\"2\"/></o>"), "0")
      << "a group of unknown kind gets no children";
  EXPECT_EQ(import("<o t=\"7\"><o t=\"23\" s=\"11\"><o t=\"2\"/></o></o>"), "[7,0,0,0,0,0,0,-1,0]")
      << "a group of unknown kind reports 23 and so gets no marker";
  // Plain children of type 1: every element child, text and comments skipped.
  EXPECT_EQ(import("<o t=\"1\" c=\"0\"> text <!-- c --><o t=\"2\" s=\"1\"/><foo/><o t=\"8\"/></o>"),
            "[1,0,0,0,0,0,0,0,0,0,0,0,[2,1],0,[8,0,-1]]");
  // The outer group holds a group and an object. Only objects of types 5, 6 and 7 write markers,
  // so the inner group stands there without its 2.
  EXPECT_EQ(import("<o t=\"23\" s=\"5\"><o t=\"23\" s=\"2\"><o t=\"2\"/></o><o t=\"9\"/></o>"),
            "[[[2,0]],[9,0,1]]")
      << "groups nest plainly";
  // The layout of type 8 has no children, so the nested object is not converted at all.
  EXPECT_EQ(import("<o t=\"8\"><o t=\"2\"/></o>"), "[8,0,-1]")
      << "types without children ignore them";
}

TEST_F(GalaxyImportTest, RootTakesItsFirstElementAndOtherElementsGiveNothing) {
  // The declaration and the comment are skipped, and the second top-level object is ignored.
  EXPECT_EQ(import("<?xml version=\"1.0\"?>\n<!-- x --><o t=\"2\" s=\"1\"/><o t=\"2\" s=\"2\"/>"),
            "[2,1]");
  // An element with another name is not searched for objects inside it.
  EXPECT_EQ(import("<galaxy><o t=\"2\"/></galaxy>"), "0");
  EXPECT_EQ(import("<universe/>"), "0") << "an empty universe is 0";
  // The line break between the tags is no element, so this universe counts as empty too.
  EXPECT_EQ(import("<universe>\n</universe>"), "0");
}

TEST_F(GalaxyImportTest, TextThatDoesNotParseOrIsNoTextGivesZero) {
  for (const char* bad : {"", "no markup at all"}) {
    EXPECT_EQ(import(bad), "0") << bad;
  }
  // A slip at the end loses nothing before it.
  const std::pair<const char*, const char*> slips[] = {
      {"<universe><o t=\"2", "<universe><o t=\"2\"/></universe>"},
      {"<o t=\"2\" s='1/>", "<o t=\"2\" s='1'/>"},
      {"<o t=\"3\"/><!-- open", "<o t=\"3\"/><!-- open -->"},
  };
  // Each damaged text is held against its completed form, so the test states equivalence and needs
  // no expected arrays.
  for (const auto& [slipped, whole] : slips) {
    EXPECT_EQ(import(slipped), import(whole)) << slipped;
    // Without this check the pair would also agree if both had failed and given 0.
    EXPECT_NE(import(slipped), "0") << slipped;
  }
  std::vector<ScriptValue> args{NativeTestHeap::integer(5)};
  NativeCall call(h.heap, 9, args);
  ImportGalaxyNative(call);
  EXPECT_EQ(Describe(h.heap, &call.result()), "0") << "an integer argument is no text";
  NativeCall none(h.heap, 9, {});
  ImportGalaxyNative(none);
  EXPECT_EQ(Describe(h.heap, &none.result()), "0") << "a missing argument is no text";
}

TEST_F(GalaxyImportTest, FlagIsSetOnlyByANonZeroSecondArgument) {
  // "flag" begins with f and its second letter is none of c, n or f, so it is read as the plain
  // "f".
  const char* xml = "<o t=\"4\" flag=\"3\"/>";
  EXPECT_EQ(import(xml), "[4,0,0,0,0,0]");
  EXPECT_EQ(import(xml, {NativeTestHeap::integer(0)}), "[4,0,0,0,0,0]");
  // Any non-zero integer switches the flag on, negative ones included. The 3 then follows the six
  // fixed values of type 4.
  EXPECT_EQ(import(xml, {NativeTestHeap::integer(-1)}), "[4,0,0,0,0,0,3]");
}

TEST_F(GalaxyImportTest, ReachedThroughTheQ7Engine) {
  Game game;
  Q7Context context;
  context.game = &game;
  std::vector<ScriptValue> args{h.text("<universe><o t=\"2\" s=\"7\"/></universe>")};
  NativeCall call(h.heap, 9, args);
  // Goes by the function's number instead of calling the native directly, so the engine's table
  // entry is checked as well.
  EXPECT_EQ(Q7_Dispatch(context, Q7_XMLImportGalaxy, call), 1);
  EXPECT_EQ(Describe(h.heap, &call.result()), "[[2,7]]");
}

TEST_F(GalaxyImportTest, DeepNestingIsConvertedWithoutLeaks) {
  std::string xml;
  // Each group has a single child, so each level adds exactly one pair of brackets around the
  // innermost [2,0].
  for (int k = 0; k < 900; ++k) xml += "<o t=\"23\" s=\"1\">";
  xml += "<o t=\"2\"/>";
  for (int k = 0; k < 900; ++k) xml += "</o>";
  std::string out = import(xml.c_str());
  EXPECT_EQ(out, std::string(900, '[') + "[2,0]" + std::string(900, ']'));
}

}  // namespace
}  // namespace shell
