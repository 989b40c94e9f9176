/*
 * Checks a text database that turns pages of numbered, quoted texts into script strings and finds
 * them again by language, page and id. In most tests the page source goes through ScanTextPage,
 * whose result MergeTexts stores in the fixture's database. The tests then read it back in two
 * ways: dump shows the stored entries in their order, while get shows what a lookup answers. Later
 * tests fill a database from files and from XML, and the last one compares two machines.
 */
#include "script/textdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/scratch_dir.h"
#include "script/heap_test_support.h"
#include "script/table.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {
namespace {

using foundation::ScratchDir;

class TextDbTest : public HeapTest {
 public:
  void TearDown() override {
    // The texts are blocks of the fixture's heap, so they must be given back before the base class
    // tears down.
    FreeAllText(heap, db);
    HeapTest::TearDown();
  }
  // Scans a page and merges it into page 1 of language 44.
  void load(const std::string& page) {
    // The size travels with the data, so a page may contain NUL bytes.
    TextPageScan scan = ScanTextPage(page.data(), page.size());
    // A failing ASSERT_TRUE returns from load alone; the calling test runs on with whatever the
    // database holds then.
    ASSERT_TRUE(MergeTexts(heap, db, 44, 1, scan.texts));
  }
  // The defaults name the page that load fills. The id comes first here, whereas GetPageText takes
  // language, id, page.
  std::string get(int32_t id, int32_t page = 1, int32_t language = 44) {
    return GetPageText(heap, db, language, id, page);
  }
  // The page's texts as "id=text;" in stored order.
  std::string dump(int32_t page = 1, int32_t language = 44) {
    // Walks the entry array instead of looking ids up, so repeated ids and the sort order stay
    // visible, which get would hide.
    const TextPage* p = FindTextPage(db, language, page);
    if (p == nullptr) return "<no page>";
    std::string out;
    for (int32_t i = 0; i < p->count; ++i) {
      out += std::to_string(p->entries[i].id) + "=" + Text(p->entries[i].text) + ";";
    }
    return out;
  }
  // Shows the scanner's result before any merge: entries in page order, not sorted by id. A
  // warning of the scan is not reported.
  static std::string scanned(const std::string& page) {
    std::string out;
    for (const PendingText& t : ScanTextPage(page.data(), page.size()).texts) {
      out += std::to_string(t.id) + "=" + t.text + ";";
    }
    return out;
  }

  TextDatabase db;
};

TEST_F(TextDbTest, PageSyntax) {
  struct Case {
    const char* page;
    const char* texts;
  };
  // Adjacent quoted pieces join into one text, parentheses drop their content even across pieces,
  // and id 0 yields no entry. Escapes are octal or a single character: \101 is 65, 'A'; \777 is
  // 511, of which the low byte 255 remains; \8 is no octal number and gives '8'. Ids keep their
  // low 32 bits, so 4294967297 becomes 1 and 4294967296 becomes 0 and is dropped.
  const Case cases[] = {
      {"1 \"Hello\" \" world\"\n", "1=Hello world;"},
      {"1 \"Hello\"\n   \" world\"\n", "1=Hello world;"},
      {"1 \"Power (damaged) low\"", "1=Power  low;"},
      {"1 \"A\\101\\n\"", "1=AA\n;"},
      {"1 \"x\\8\"", "1=x8;"},
      {"1 \"\\b\\t\\r\\\"\\\\\\q\"", "1=\b\t\r\"\\q;"},
      {"1 \"\\777\"", "1=\xff;"},
      {"1 \"\\1010\"", "1=\x08;"},  // every octal digit counts: 01010 is 520, low byte 8
      {"0 \"zero\"\n2 \"two\"", "2=two;"},
      {"000 \"zero\"\n", ""},
      {"abc \"letters\"\n3 \"three\"", "3=three;"},
      {"4 no quote\n5 \"five\"", "5=five;"},
      {"6 \"a\" 7 \"b\"", "6=a;7=b;"},
      {"8 \"a\" # comment \"x\"\n9 \"b\" // also\n", "8=a;9=b;"},
      {"# 1 \"c\"\n// 2 \"c\"\n/ 3 \"c\"\n4 \"d\"", "4=d;"},
      {"10 =:\"id\"", "10=id;"},
      {"11 \"open\n12 \"next\"", "11=open;12=next;"},
      {"11 \"cr\r\n", "11=cr\r;"},
      {"13 \"a (b\" \"c) d\"", "13=a  d;"},
      {"14 \"a ((b) c)\"", "14=a  c;"},
      {"15 \"a \\( b \\)\"", "15=a ( b );"},
      {"16 \"(\\)) x\"", "16= x;"},
      {"17 \"end", "17=end;"},
      {"18 \"end\\", "18=end;"},
      {"19", ""},
      {"", ""},
      {"4294967297 \"wraps\"", "1=wraps;"},
      {"4294967296 \"wraps to 0\"\n20 \"z\"", "20=z;"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.page), c.texts) << c.page;
}

TEST_F(TextDbTest, ANulByteEndsOnlyTheTextThatHoldsIt) {
  // Inside a text the NUL is kept by the scan and ends the stored text;
  // at the start of a line it is a line without an id. Entries after it
  // are read either way.
  const std::string page("1 \"a\"\n2 \"b\0c\"\n\0 5 \"lost\"\n3 \"d\"", 30);
  // The page was built with an explicit length of 30, because a plain literal would end at its
  // first NUL. The number has to follow each change of the literal.
  TextPageScan scan = ScanTextPage(page.data(), page.size());
  ASSERT_EQ(scan.texts.size(), 3u);
  EXPECT_EQ(scan.texts[1].text, std::string("b\0c", 3));
  EXPECT_EQ(scan.texts[2].text, "d");
  EXPECT_TRUE(scan.warning.empty()) << scan.warning;
  load(page);
  EXPECT_EQ(dump(), "1=a;2=b;3=d;");
  // The octal escape yields a NUL at the front of the text, so the stored string is empty although
  // the scan read on to the closing quote and to entry 4.
  load("2 \"\\0 gone\" 4 \"x\"");
  EXPECT_EQ(dump(), "1=a;2=;3=d;4=x;") << "an escaped NUL ends its text too";

  // The length 7 ends the page right after the last letter, with the quote still open. The same
  // kind of page with its closing quote must give no warning.
  scan = ScanTextPage("1 \"open", 7);
  EXPECT_NE(scan.warning.find("unterminated"), std::string::npos);
  scan = ScanTextPage("1 \"shut\"", 8);
  EXPECT_TRUE(scan.warning.empty()) << scan.warning;
}

TEST_F(TextDbTest, LongTextsAreCutAtACharacterBoundary) {
  // One byte of room is left after the letters, but the character E2 82 AC needs three. Keeping
  // one byte of it would leave broken UTF-8.
  std::string page = "1 \"" + std::string(kMaxTextLength - 1, 'a') + "\xE2\x82\xAC\"";
  TextPageScan scan = ScanTextPage(page.data(), page.size());
  ASSERT_EQ(scan.texts.size(), 1u);
  EXPECT_EQ(scan.texts[0].text.size(), static_cast<size_t>(kMaxTextLength - 1))
      << "a three-byte character that does not fit is dropped whole";
  EXPECT_NE(scan.warning.find("cut"), std::string::npos);

  // In 16 bits a length of 100000 would wrap to 34464. The excess has to be skipped up to the
  // closing quote, or entry 3 would not be found.
  page = "2 \"" + std::string(100000, 'b') + "\" 3 \"next\"";
  scan = ScanTextPage(page.data(), page.size());
  ASSERT_EQ(scan.texts.size(), 2u);
  EXPECT_EQ(scan.texts[0].text.size(), static_cast<size_t>(kMaxTextLength))
      << "a text beyond 16 bits is cut, not wrapped";
  EXPECT_EQ(scan.texts[1].text, "next");
}

TEST_F(TextDbTest, LoadingAgainReplacesKnownIdsAndKeepsOthers) {
  load("3 \"three\"\n1 \"one\"\n2 \"two\"");
  EXPECT_EQ(dump(), "1=one;2=two;3=three;") << "entries are sorted by id";
  ScriptValue held = MakeUndefined();
  // Keeps a second holder of the string across the reload, to prove that the merge changes the
  // string in place instead of putting a new one into the entry.
  CopyValue(heap, FindText(db, 44, 1, 1), &held);
  // The line starting with -5 yields no entry, neither as -5 nor as 5, since a minus sign does not
  // begin an id.
  load("1 \"uno\"\n-5 \"x\"\n4 \"four\"");
  EXPECT_EQ(dump(), "1=uno;2=two;3=three;4=four;");
  EXPECT_EQ(Text(held), "uno") << "a text handed out is the same string, with the new text";
  // Equal payloads mean the same string object; equal characters alone would also fit a copy.
  EXPECT_EQ(held.payload(), FindText(db, 44, 1, 1)->payload());
  Release(held);
}

TEST_F(TextDbTest, TablesKeyedByAReloadedTextFindItUnderItsNewText) {
  load("1 \"one\"\n2 \"two\"");
  ScriptValue table = MakeUndefined();
  NewTable(heap, &table);
  // Enough entries for several buckets, so that the new text hashes
  // elsewhere than the old one.
  for (int32_t k = 100; k < 120; ++k) {
    ScriptValue key = MakeInt(k);
    TableAdd(heap, &table, &key, &key);
  }
  ScriptValue value = MakeInt(7);
  // The key is the database's own string, so the reload below changes a key that already sits in
  // the table.
  TableAdd(heap, &table, FindText(db, 44, 1, 1), &value);
  value = MakeInt(8);
  TableAdd(heap, &table, FindText(db, 44, 1, 2), &value);

  // Text 1 turns from "one" to "eins" and text 2 from "two" to "one". A table still filing by the
  // old characters would answer 7 for "one" instead of 8.
  load("1 \"eins\"\n2 \"one\"");
  ScriptValue probe = MakeUndefined();
  struct Case {
    const char* text;
    int32_t found;  // -1: absent
  } cases[] = {{"eins", 7}, {"one", 8}, {"two", -1}};
  for (const Case& c : cases) {
    // The probe is a separate string, so a hit depends on its characters and not on identity with
    // the key.
    SetValueCString(heap, &probe, c.text);
    const ScriptValue* hit = TableFind(heap, &table, &probe);
    EXPECT_EQ(hit != nullptr ? hit->asInt() : -1, c.found) << c.text;
  }
  // 20 integer keys plus the 2 texts.
  EXPECT_EQ(TableSize(heap, &table), 22);
  int32_t visited = 0;
  for (const ScriptValue* k = TableNext(heap, &table, nullptr); k != nullptr;
       k = TableNext(heap, &table, k)) {
    ++visited;
  }
  EXPECT_EQ(visited, 22) << "every entry is met once";

  // A text that becomes equal to another key: both entries stay.
  load("1 \"one\"");
  SetValueCString(heap, &probe, "one");
  EXPECT_EQ(TableSize(heap, &table), 22);
  // With two keys now reading "one", the test asks for some hit and leaves open which entry it is.
  EXPECT_NE(TableFind(heap, &table, &probe), nullptr);
  Release(probe);
  Release(table);
}

TEST_F(TextDbTest, IdsAreSortedAsSignedNumbers) {
  // 2147483648 wraps to the smallest 32-bit integer and 4294967295 to -1, so both sort before 5.
  load("2147483648 \"min\"\n5 \"five\"\n4294967295 \"minus one\"");
  EXPECT_EQ(dump(), "-2147483648=min;-1=minus one;5=five;");
  EXPECT_EQ(get(-1), "minus one");
}

TEST_F(TextDbTest, ARepeatedIdShowsItsLaterText) {
  load("7 \"first\"\n7 \"second\"");
  EXPECT_EQ(dump(), "7=first;7=second;") << "a repeated id is stored twice";
  EXPECT_EQ(get(7), "second");
  load("7 \"third\"");
  EXPECT_EQ(get(7), "third") << "a reload replaces the text that lookups see";
}

TEST_F(TextDbTest, LookupsOfMissingTexts) {
  // GetText takes no page and reads page 0; here the database is still empty.
  EXPECT_STREQ(GetText(heap, db, 44, 1), kTextIdNotFound);
  load("1 \"a\"");
  EXPECT_EQ(get(2), kTextIdNotFound);
  EXPECT_EQ(get(1, 2), kTextIdNotFound) << "another page";
  EXPECT_EQ(get(1, 1, 49), kTextIdNotFound) << "another language";
  EXPECT_EQ(FindText(db, 44, 1, 2), nullptr);
  // Languages and pages outside the tables must answer null instead of being used as an index.
  EXPECT_EQ(FindText(db, 999, 1, 1), nullptr);
  EXPECT_EQ(FindText(db, -1, 1, 1), nullptr);
  EXPECT_EQ(FindText(db, 44, 1000, 1), nullptr);
  EXPECT_EQ(FindText(db, 44, -1, 1), nullptr);
  ASSERT_NE(TextExists(db, 44, 1, 1), nullptr);

  // A pool string in an entry is read as its pool text; other types are
  // not texts.
  TextPage* page = const_cast<TextPage*>(FindTextPage(db, 44, 1));
  // The entry gives up its string before being overwritten; otherwise that block would stay on the
  // heap.
  Release(page->entries[0].text);
  page->entries[0].text = PoolString("pool");
  EXPECT_EQ(get(1), "pool");
  page->entries[0].text = MakeInt(5);
  EXPECT_EQ(get(1), kTextIdNotFound);
}

TEST_F(TextDbTest, LoadsPagesFromFiles) {
  ScratchDir dir;
  ScratchDir::write("T/44001.txt", "1 \"Hello\"\n2 \"World\"\n");
  ScratchDir::write("T/49001.txt", "1 \"Hallo\"\n");
  ScratchDir::write("T/44000.txt", "5 \"page zero\"\n");
  ScratchDir::write("T/44002.txt", "");
  EXPECT_EQ(TextPageFileName(44, 1), "T\\44001.txt");
  // LoadTextPage takes the page before the language, the reverse of FindTextPage. It returns 1
  // when a file was read and 0 otherwise.
  EXPECT_EQ(LoadTextPage(heap, db, 1, 44), 1);
  EXPECT_EQ(LoadTextPage(heap, db, 1, 49), 1);
  EXPECT_EQ(LoadTextPage(heap, db, 0, 44), 1);
  EXPECT_EQ(LoadTextPage(heap, db, 2, 44), 1) << "an empty page is read";
  EXPECT_NE(FindTextPage(db, 44, 2), nullptr);
  EXPECT_EQ(LoadTextPage(heap, db, 3, 44), 0) << "a missing page";
  EXPECT_EQ(FindTextPage(db, 44, 3), nullptr) << "a missing file changes nothing";
  EXPECT_EQ(LoadTextPage(heap, db, 1, 999), 0);
  EXPECT_EQ(LoadTextPage(heap, db, 1, -44), 0);
  // The file number is language * 1000 + page, so 43 * 1000 + 1001 gives 44001 as well.
  EXPECT_EQ(LoadTextPage(heap, db, 1001, 43), 1) << "page 1001 of 43 reads the file of page 1 of 44";
  EXPECT_NE(FindTextPage(db, 43, 1001), nullptr) << "and is kept under its own language and page";
  EXPECT_EQ(LoadTextPage(heap, db, 1000000, 44), 0) << "pages end at 999,999";
  EXPECT_EQ(get(2), "World");
  EXPECT_EQ(get(1, 1, 49), "Hallo");
  EXPECT_STREQ(GetText(heap, db, 44, 5), "page zero");

  ScratchDir::write("T/44001.txt", "1 \"Hi\"\n");
  EXPECT_EQ(LoadTextPage(heap, db, 1, 44), 1);
  EXPECT_EQ(dump(), "1=Hi;2=World;") << "a reload replaces id 1 and keeps id 2";
}

TEST_F(TextDbTest, FreeAllTextGivesEverythingBack) {
  load("1 \"a\"\n2 \"b\"");
  // Language 0 and page 999 make sure that emptying also reaches tables other than the one load
  // uses.
  ASSERT_TRUE(MergeTexts(heap, db, 0, 999, {{3, "c"}}));
  EXPECT_GT(heap.stats.currentBlocks[SEALLOCTYPE_TEXT], 0);
  FreeAllText(heap, db);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TEXT], 0);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STRING], 0);
  for (const auto* table : db.languages) EXPECT_EQ(table, nullptr);
  EXPECT_EQ(get(1), kTextIdNotFound);
  load("1 \"again\"");
  EXPECT_EQ(get(1), "again") << "the database is usable after being emptied";
}

TEST_F(TextDbTest, ImportsPagesFromXml) {
  const char* xml =
      "<ROOT>\n"
      " <lang id=\"44\">\n"
      "  <page id=\"1\"><t id=\"2\">two (dropped) \\101\nline</t><t n=\"3\">three</t>"
      "<t>no id</t><t id=\"4\"/><t id=\"5\"><b/></t></page>\n"
      "  <page><t id=\"1\">page zero</t></page>\n"
      "  <page id=\"1000\"><t id=\"1\">out of range</t></page>\n"
      " </lang>\n"
      " <lang id=\"0\"><page id=\"1\"><t id=\"1\">zero</t></page></lang>\n"
      " <lang id=\"999\"><page id=\"1\"><t id=\"1\">too big</t></page></lang>\n"
      " <lang><page id=\"1\"><t id=\"1\">no id</t></page></lang>\n"
      "</ROOT>";
  foundation::XmlNode* root = foundation::XmlParseString(xml);
  ASSERT_NE(root, nullptr);
  // The import treats texts like page source: the parenthesis is dropped and \101 becomes 'A'. A
  // page without an id is page 0, and the attribute n serves as an id too.
  EXPECT_EQ(XmlImportRoot(heap, db, root), 1);
  // Freeing the tree before the checks shows that the database keeps its own copies.
  foundation::XmlFreeNode(root);
  EXPECT_EQ(dump(), "2=two  A line;3=three;4=;5=;")
      << "a line feed becomes a blank; an element without text child gives an empty text";
  EXPECT_STREQ(GetText(heap, db, 44, 1), "page zero");
  for (int32_t language : {0, 999}) {
    EXPECT_EQ(FindTextPage(db, language, 1), nullptr) << "language " << language;
  }
  EXPECT_EQ(XmlImportRoot(heap, db, nullptr), 0);
  root = foundation::XmlParseString("<other><lang id=\"44\"/></other>");
  EXPECT_EQ(XmlImportRoot(heap, db, root), 1)
      << "a document that is not ROOT imports nothing but counts as read";
  foundation::XmlFreeNode(root);
}

TEST(TextDbMachineTest, EachMachineHoldsItsOwnDatabase) {
  ScriptVM* a = CreateScriptVM();
  ScriptVM* b = CreateScriptVM();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The text goes to page 0, where GetText looks.
  ASSERT_TRUE(MergeTexts(a->heap, a->text, 44, 0, {{1, "in a"}}));
  EXPECT_STREQ(GetText(a->heap, a->text, 44, 1), "in a");
  EXPECT_STREQ(GetText(b->heap, b->text, 44, 1), kTextIdNotFound);
  FreeAllText(a->heap, a->text);
  // The counter is part of the machine's heap, so it is read before the machine is freed.
  EXPECT_EQ(a->heap.stats.currentBlocks[SEALLOCTYPE_TEXT], 0);
  FreeScriptVM(a);
  FreeScriptVM(b);
}

}  // namespace
}  // namespace script
