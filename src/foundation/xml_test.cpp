#include "foundation/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace foundation {
namespace {

struct TreeDeleter {
  void operator()(XmlNode* node) const { XmlFreeNode(node); }
};
using Tree = std::unique_ptr<XmlNode, TreeDeleter>;

Tree Parse(const std::string& text, XmlError* error = nullptr) {
  return Tree(XmlParse(text.size(), text.data(), error));
}

std::string ToText(const XmlNode* node) {
  char* text = XmlToText(node);
  if (text == nullptr) return "<null>";
  std::string result = text;
  XmlFreeString(text);
  return result;
}

// A compact picture of a subtree for comparisons: elements as
// name[attr=value,...](children), text as "text", comments as <!text>,
// processing instructions as <?text>.
std::string Describe(const XmlNode* node) {
  switch (node->kind) {
    case kXmlText:
      return std::string("\"") + node->text + "\"";
    case kXmlComment:
      return std::string("<!") + node->text + ">";
    case kXmlProcessing:
      return std::string("<?") + node->text + ">";
    default:
      break;
  }
  std::string out = node->text;
  if (XmlFirstAttribute(node) != nullptr) {
    out += '[';
    for (const XmlAttribute* a = XmlFirstAttribute(node); a != nullptr; a = XmlNextAttribute(a)) {
      if (a != XmlFirstAttribute(node)) out += ',';
      out += std::string(a->name) + "=" + a->value;
    }
    out += ']';
  }
  if (XmlFirstChild(node) != nullptr) {
    out += '(';
    for (const XmlNode* c = XmlFirstChild(node); c != nullptr; c = XmlNextSibling(c)) {
      if (c != XmlFirstChild(node)) out += ',';
      out += Describe(c);
    }
    out += ')';
  }
  return out;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(XmlParse, ReadsDocumentsIntoTheRootElement) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      // Text, a self-closing element with both quote styles, text.
      {"a<b x='1' y=\"2\"/>c", R"(ROOT("a",b[x=1,y=2],"c"))"},
      {"<a n=\"x &amp; y\"/>", "ROOT(a[n=x & y])"},
      {"<?XML version=\"1.0\"?><a/>", "ROOT(a)"},
      {"<?xml version=\"1.0\"?>\n<a/>", R"(ROOT("
",a))"},
      {"<a>x\r\ny\rz\n\r</a>", "ROOT(a(\"x\ny\nz\n\n\"))"},
      {"<a>&lt;&gt;&quot;&apos;&amp;&#65;&amp &x;</a>", R"(ROOT(a("<>"'&&#65;&amp &x;")))"},
      {"<a>  <b/>\n</a>", "ROOT(a(\"  \",b,\"\n\"))"},
      {"<a><!--note--><?do it?><![CDATA[<x>&amp;]]></a>",
       R"(ROOT(a(<!note>,<?do it>,"<x>&amp;")))"},
      // Line feeds and tabs in a tag vanish, even between attributes.
      {"<a\n x=\"1\"\ty='2'\n/>", "ROOT(a[x=1,y=2])"},
      {"<a\tx=\"1\"/>", "ROOT(ax=\"1\")"},
      {"<a x = \"1\" y=\"it's\" z='say \"hi\"'/>", R"(ROOT(a[x=1,y=it's,z=say "hi"]))"},
      // The document type and everything before it are dropped.
      {"<!DOCTYPE a><a/>", "ROOT(a)"},
      {"lead<!DOCTYPE a [ <!ELEMENT a ANY> ]><a/>", "ROOT(a)"},
      // Closing tags: blanks inside still close; the rest of the
      // tag's width then reads as text.
      {"<a>x</a >y", R"(ROOT(a("x"),">y"))"},
      {"<a><b>x</b\n></a>", R"(ROOT(a(b("x"),">")))"},
      // A closing tag for another element opens an element named "/...".
      {"<a></b></a>", "ROOT(a(/b(/a)))"},
      // A closing tag at the top level ends the document.
      {"<a/></x><b/>", "ROOT(a)"},
      // The end of the text closes every open element.
      {"<a><b>text", R"(ROOT(a(b("text"))))"},
      {"<a>", "ROOT(a)"},
      {"<>", "ROOT()"},
      {"<a></a>", "ROOT(a)"},
  };
  for (const Case& c : cases) {
    XmlError error = XmlError::NoMemory;
    Tree root = Parse(c.text, &error);
    ASSERT_NE(root, nullptr) << "should parse: " << c.text;
    EXPECT_EQ(error, XmlError::None) << c.text;
    EXPECT_EQ(Describe(root.get()), c.tree) << "tree of: " << c.text;
  }
}

TEST(XmlParse, ReadsWhatNeverEndsToTheEndOfTheText) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"<a", "ROOT(a)"},
      {"<a><b x='1'", "ROOT(a(b[x=1]))"},
      {"<a x='1>", "ROOT(a[x=1])"},
      {"<a x='1\">", "ROOT(a[x=1\"])"},
      {"<a x=1>", "ROOT(a[x=1])"},
      {"<a x=1 y='2'>", "ROOT(a[x=2])"},  // the first quote after "=" opens the value
      {"<a><!-- never closed", "ROOT(a(<! never closed>))"},
      {"<a><!-- x --", "ROOT(a(<! x -->))"},
      {"<a><?pi", "ROOT(a(<?pi>))"},
      {"<a><![CDATA[ data ]]", "ROOT(a(\" data ]]\"))"},
      {"<?xml version='1.0'", "ROOT"},
      {"<!DOCTYPE a", "ROOT"},
      {"<!DOCTYPE a [ <!ELEMENT a> ><a/>", "ROOT"},
      {"<a>1</a><b>2", "ROOT(a(\"1\"),b(\"2\"))"},
  };
  for (const Case& c : cases) {
    XmlError error = XmlError::NoMemory;
    Tree root = Parse(c.text, &error);
    ASSERT_NE(root, nullptr) << "should be read: " << c.text;
    EXPECT_EQ(error, XmlError::None) << c.text;
    EXPECT_EQ(Describe(root.get()), c.tree) << "tree of: " << c.text;
  }
  for (const char* text : {"", "just text"}) {
    XmlError error = XmlError::None;
    EXPECT_EQ(Parse(text, &error), nullptr) << "no markup: \"" << text << "\"";
    EXPECT_EQ(error, XmlError::NoMarkup);
  }
  EXPECT_EQ(XmlParse(5, nullptr), nullptr);
  EXPECT_EQ(XmlParseString(nullptr), nullptr);
}

TEST(XmlParse, DecodesTheReferencesOfLineCharacters) {
  Tree root = Parse("<a v=\"1&#10;2&#09;3&#13;4&#9;\">&#10;&#011;&#10&#65;&#0010;</a>");
  ASSERT_NE(root, nullptr);
  const XmlNode* a = XmlFirstChild(root.get());
  EXPECT_STREQ(XmlAttributeValue(a, "v"), "1\n2\t3\r4\t");
  EXPECT_STREQ(XmlFirstChild(a)->text, "\n&#011;&#10&#65;\n")
      << "only 9, 10 and 13, each with its semicolon";
}

TEST(XmlParse, StaysInsideTheGivenLength) {
  // No terminator after the bytes: every scan must stop at the length.
  for (std::string text : {"<a></a", "<a></", "<a><", "<a x='1'", "<a><!--", "x<"}) {
    std::vector<char> bytes(text.begin(), text.end());
    Tree root(XmlParse(bytes.size(), bytes.data()));
    (void)root;
  }
  // A NUL byte ends the text even when the length goes on.
  const char withNul[] = "<a/>\0<b/>";
  Tree root(XmlParse(sizeof withNul, withNul));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Describe(root.get()), "ROOT(a)") << "the text should end at the NUL byte";
  // A shorter length cuts the text.
  Tree cut(XmlParse(4, "<a/><b/>"));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(Describe(cut.get()), "ROOT(a)");
}

// A document whose tree needs a first block of several large pages and
// blocks after it.
TEST(XmlParse, ReadsLargeDocumentsWhole) {
  constexpr int kItems = 60'000;
  std::string text = "<list>";
  for (int i = 0; i < kItems; ++i) text += "<item n=\"" + std::to_string(i) + "\">a &amp; b</item>";
  text += "</list>";
  Tree root = Parse(text);
  ASSERT_NE(root, nullptr);
  const XmlNode* list = XmlFirstChild(root.get());
  ASSERT_NE(list, nullptr);
  int count = 0;
  const XmlNode* last = nullptr;
  for (const XmlNode* item = XmlFirstChild(list); item != nullptr; item = XmlNextSibling(item)) {
    last = item;
    ++count;
  }
  EXPECT_EQ(count, kItems);
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(XmlAttributeValue(last, "n"), std::to_string(kItems - 1).c_str());
  EXPECT_EQ(Describe(XmlFirstChild(last)), "\"a & b\"");
}

TEST(XmlParse, BoundsTheNesting) {
  Tree deepest = Parse(Nested(kXmlMaxDepth));
  ASSERT_NE(deepest, nullptr) << "the deepest allowed nesting should parse";
  const XmlNode* node = deepest.get();
  int depth = 0;
  while ((node = XmlFirstChild(node)) != nullptr) ++depth;
  EXPECT_EQ(depth, kXmlMaxDepth);

  for (int levels : {kXmlMaxDepth + 1, 100'000}) {
    XmlError error = XmlError::None;
    EXPECT_EQ(Parse(Nested(levels), &error), nullptr) << levels << " levels should be refused";
    EXPECT_EQ(error, XmlError::TooDeep);
  }
  // Unclosed and mismatched tags nest too.
  XmlError error = XmlError::None;
  std::string mismatched = "<a>";
  for (int i = 0; i < 100'000; ++i) mismatched += "</b>";
  EXPECT_EQ(Parse(mismatched, &error), nullptr);
  EXPECT_EQ(error, XmlError::TooDeep);

  // Siblings are not nesting.
  std::string wide = "<r>";
  for (int i = 0; i < 100'000; ++i) wide += "<a/>";
  EXPECT_NE(Parse(wide), nullptr);
}

TEST(XmlWrite, AttributeValuesOfEveryByteReadBackExactly) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::vector<std::string> values = {all, "a\"b<c&d", "x>y", "'", "\r\n", "&amp;", "&#10;"};
  for (int c = 1; c < 256; ++c) values.push_back(std::string(1, static_cast<char>(c)));
  for (const std::string& v : values) {
    Tree a(XmlNewElement("a"));
    ASSERT_TRUE(XmlAddAttribute(a.get(), "v", v.c_str()));
    ASSERT_TRUE(XmlAppendChild(a.get(), XmlNewElement("b")));
    const std::string text = ToText(a.get());
    Tree back = Parse(text);
    ASSERT_NE(back, nullptr) << text;
    const XmlNode* element = XmlFirstChild(back.get());
    ASSERT_NE(element, nullptr) << text;
    ASSERT_NE(XmlAttributeValue(element, "v"), nullptr) << text;
    EXPECT_EQ(XmlAttributeValue(element, "v"), v) << text;
    EXPECT_EQ(Describe(back.get()).substr(Describe(back.get()).size() - 4), "(b))") << text;
  }
  Tree a(XmlNewElement("a"));
  ASSERT_TRUE(XmlAddAttribute(a.get(), "v", "<\"&\t\n\r>'"));
  EXPECT_EQ(ToText(a.get()), "<a v=\"&lt;&quot;&amp;&#09;&#10;&#13;&gt;'\" />");
}

TEST(XmlWrite, WritesCompactElements) {
  Tree a(XmlNewElement("a"));
  ASSERT_TRUE(XmlAddAttribute(a.get(), "n", "5"));
  EXPECT_EQ(ToText(a.get()), "<a n=\"5\" />");

  XmlNode* b = XmlNewElement("b");
  ASSERT_TRUE(XmlAppendChild(a.get(), b));
  ASSERT_TRUE(XmlAppendChild(b, XmlNewElement("c")));
  ASSERT_TRUE(XmlAppendChild(a.get(), XmlNewElement("d")));
  ASSERT_TRUE(XmlAddAttribute(b, "x", "1"));
  ASSERT_TRUE(XmlAddAttribute(b, "y", ""));
  EXPECT_EQ(ToText(a.get()), "<a n=\"5\"><b x=\"1\" y=\"\"><c /></b><d /></a>");

  // Nothing but elements is written; values go out escaped.
  Tree e(XmlNewElement("e"));
  XmlAppendChild(e.get(), XmlNewTextNode(kXmlText, "text"));
  XmlAppendChild(e.get(), XmlNewTextNode(kXmlComment, "note"));
  XmlAddAttribute(e.get(), "v", "a&b<c");
  EXPECT_EQ(ToText(e.get()), "<e v=\"a&amp;b&lt;c\" />");

  Tree text(XmlNewTextNode(kXmlText, "t"));
  EXPECT_EQ(XmlToText(text.get()), nullptr) << "only elements can be written";
  EXPECT_EQ(XmlToText(nullptr), nullptr);
}

TEST(XmlWrite, ElementTreesReadBackExactly) {
  const char* documents[] = {
      "<a />",
      "<sval type=\"array\" size=\"2\"><sval type=\"int\" val=\"1\" /><sval type=\"string\" "
      "val=\"x y\" /></sval>",
      "<obj id=\"7\"><var name=\"v\"><sval type=\"float\" val=\"1.5\" /></var><var name=\"w\">"
      "<sval type=\"unknown\" typeid=\"9\" /></var></obj>",
      "<a><b><c><d e=\"f\" /></c></b><g /></a>",
  };
  for (const char* document : documents) {
    Tree root = Parse(document);
    ASSERT_NE(root, nullptr) << document;
    EXPECT_EQ(ToText(XmlFirstChild(root.get())), document) << "written text should read back";
    EXPECT_EQ(XmlNextSibling(XmlFirstChild(root.get())), nullptr) << document;
  }
}

TEST(XmlWrite, RandomElementTreesReadBackExactly) {
  // Names and values use what the unescaped writer can carry: no double
  // quote, no ">", no tab or line feed, no entity.
  uint32_t seed = 99;
  auto random = [&seed](uint32_t n) {
    seed = seed * 214013u + 2531011u;
    return ((seed >> 16) & 0x7FFF) % n;
  };
  auto word = [&](const char* alphabet, uint32_t maxLength) {
    std::string text;
    for (uint32_t i = 0, n = random(maxLength + 1); i < n; ++i) {
      text += alphabet[random(static_cast<uint32_t>(std::strlen(alphabet)))];
    }
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    Tree tree(XmlNewElement(("r" + word("abc_", 4)).c_str()));
    std::vector<XmlNode*> elements = {tree.get()};
    for (uint32_t i = 0, n = random(30); i < n; ++i) {
      XmlNode* parent = elements[random(static_cast<uint32_t>(elements.size()))];
      XmlNode* child = XmlNewElement(("e" + word("abcxyz-_.:0", 6)).c_str());
      for (uint32_t a = 0, count = random(4); a < count; ++a) {
        XmlAddAttribute(child, ("n" + word("ab", 3)).c_str(), word("ab c=&'/<?!-", 8).c_str());
      }
      ASSERT_TRUE(XmlAppendChild(parent, child));
      elements.push_back(child);
    }
    std::string text = ToText(tree.get());
    Tree root = Parse(text);
    ASSERT_NE(root, nullptr) << text;
    EXPECT_EQ(Describe(XmlFirstChild(root.get())), Describe(tree.get())) << text;
    EXPECT_EQ(ToText(XmlFirstChild(root.get())), text);
  }
}

TEST(XmlTree, DeepTreesAreWrittenAndFreedWithoutRecursion) {
  // Trees built in code are not bound by the reader's depth limit.
  constexpr int kDepth = 100'000;
  Tree root(XmlNewElement("r"));
  XmlNode* parent = root.get();
  for (int i = 0; i < kDepth; ++i) {
    XmlNode* child = XmlNewElement("a");
    ASSERT_TRUE(XmlAppendChild(parent, child));
    parent = child;
  }
  std::string text = ToText(root.get());
  EXPECT_EQ(text.size(), std::strlen("<r>") + std::strlen("</r>") + (kDepth - 1) * 7u + 5u);
  EXPECT_TRUE(text.starts_with("<r><a><a>"));
  EXPECT_NE(text.find("<a><a /></a></a>"), std::string::npos) << "the leaf should be self-closing";
  EXPECT_TRUE(text.ends_with("</a></a></r>"));
}

TEST(XmlTree, RecordOperations) {
  for (int32_t kind : {kXmlElement, kXmlText, kXmlComment, kXmlProcessing}) {
    Tree node(XmlNewNode(kind));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, kind);
    EXPECT_EQ(node->text, nullptr);
    EXPECT_EQ(node->element != nullptr, kind == kXmlElement);
    if (kind == kXmlElement) {
      EXPECT_TRUE(node->element->attributes.empty());
      EXPECT_TRUE(node->element->children.empty());
    }
  }
  EXPECT_EQ(XmlNewNode(0), nullptr);
  EXPECT_EQ(XmlNewNode(5), nullptr);
  EXPECT_EQ(XmlNewTextNode(kXmlElement, "x"), nullptr);

  char* text = ReplaceStringN(nullptr, 3, "abcdef");
  EXPECT_STREQ(text, "abc");
  text = ReplaceStringN(text, 10, "xy");
  EXPECT_STREQ(text, "xy") << "a shorter text should be copied whole";
  text = ReplaceStringN(text, 0, "xy");
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ReplaceStringN(text, 3, nullptr), nullptr);

  // Freeing a linked node or attribute unlinks it first.
  Tree root = Parse("<a x='1' y='2'><b/><c/></a>");
  XmlNode* a = XmlFirstChild(root.get());
  XmlFreeAttribute(XmlFirstAttribute(a));
  XmlFreeNode(XmlFirstChild(a));
  EXPECT_EQ(Describe(a), "a[y=2](c)");
  EXPECT_STREQ(XmlAttributeValue(a, "y"), "2");
  EXPECT_EQ(XmlAttributeValue(a, "x"), nullptr);
  XmlFreeNode(nullptr);
  XmlFreeAttribute(nullptr);
  XmlFreeAttribute(XmlNewAttribute());

  // Moving a node between parents keeps both lists sound.
  XmlNode* c = XmlFirstChild(a);
  XmlNode* d = XmlNewElement("d");
  XmlAppendChild(root.get(), d);
  XmlAppendChild(d, c);
  EXPECT_EQ(Describe(root.get()), "ROOT(a[y=2],d(c))");
}

// A parsed tree's records share its blocks; each may still move to
// another tree and outlive the tree it came from, and records made one by
// one may join a parsed tree. The sanitizer build finds a block freed too
// early or never.
TEST(XmlTree, ParsedRecordsMoveBetweenTreesAndOutliveTheirTree) {
  Tree kept(XmlNewElement("kept"));
  {
    Tree parsed = Parse("<a x='1'><b y='2'>text</b><c/></a>");
    XmlNode* a = XmlFirstChild(parsed.get());
    XmlAppendChild(kept.get(), XmlFirstChild(a));  // b moves out
    XmlAppendChild(a, XmlNewElement("d"));         // a made record joins
    ASSERT_TRUE(XmlAddAttribute(a, "z", "3"));
    EXPECT_EQ(Describe(parsed.get()), "ROOT(a[x=1,z=3](c,d))");
  }
  EXPECT_EQ(Describe(kept.get()), "kept(b[y=2](\"text\"))");
  XmlFreeAttribute(XmlFirstAttribute(XmlFirstChild(kept.get())));
  EXPECT_EQ(Describe(kept.get()), "kept(b(\"text\"))");

  // A whole parsed tree hung under another one, and a subtree freed alone.
  Tree other = Parse("<e><f/><g/></e>");
  XmlNode* e = XmlFirstChild(other.get());
  XmlFreeNode(XmlFirstChild(e));
  XmlAppendChild(kept.get(), other.release());
  EXPECT_EQ(Describe(kept.get()), "kept(b(\"text\"),ROOT(e(g)))");
}

}  // namespace
}  // namespace foundation
