/*
 * Checks the id, light and particle parsers, the keyword flag reader and the table loader. Most
 * tests feed a literal string or a q7tab table rendered to text into a parser, then compare single
 * entries with values worked out by hand. Tables are built on the heap and often parsed into
 * several times within a test, which also exercises the reset at the start of each parse. The
 * loader test works on files in a scratch directory, and the last one reads the sample game's own
 * description.
 */
#include "b3d/tables/type_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/memory.h"
#include "foundation/scratch_dir.h"
#include "q7tab.h"

namespace b3d {
namespace {

// Tables live in the engine record; these are too large for the stack.
struct Tables {
  // The braces zero the arrays, so the first particle parse finds null descriptor pointers to free
  // rather than garbage.
  IdTable ids{};
  LightTypeTable lights{};
  ParticleTypeTable particles{};
  // Releases the blocks left by a test's last parse; earlier ones are freed by the parse that
  // replaces them.
  ~Tables() { FreeParticleTypes(particles); }
};

std::string Text(const q7tab::Table& table) { return q7tab::TableText(table); }

TEST(IdTables, BodyNumbersMapToTwoRanges) {
  const struct {
    int32_t body;
    // The cases sit on both sides of each range edge: 999 and 1000, 9999 and 10000, 10999 and
    // 11000.
    int index;
  } cases[] = {{0, 0},        {999, 999},  {1000, -1}, {9999, -1}, {10000, 1000},
               {10999, 1999}, {11000, -1}, {-1, -1},   {5000, -1}, {INT32_MIN, -1}};
  for (const auto& c : cases) EXPECT_EQ(IdTableIndex(c.body), c.index) << c.body;
  auto t = std::make_unique<Tables>();
  ResetIdTable(t->ids);
  t->ids[1005] = 7;
  EXPECT_EQ(IdTableLookup(t->ids, 10005, -1), 7);
  // Body 3 has an entry that was never set, so the result is -2 and not the fallback of -1.
  EXPECT_EQ(IdTableLookup(t->ids, 3, -1), kIdNoValue);
  EXPECT_EQ(IdTableLookup(t->ids, 5000, -1), -1) << "shadow lookups: no entry is -1";
  EXPECT_EQ(IdTableLookup(t->ids, 11000, 0), 0) << "collision lookups: no entry is 0";
}

TEST(IdTables, PairsFillTheirEntries) {
  auto t = std::make_unique<Tables>();
  // 123 is neither a default nor a value in the text, so any entry the reset missed would show.
  t->ids.fill(123);
  ParseIdTable("4;\n", t->ids);
  for (int32_t v : t->ids) ASSERT_EQ(v, kIdNoValue) << "a file of its leading integer alone";

  ParseIdTable(Text({"Shadows",
                     {},
                     {{"10005", "7"},
                      {"5000", "9"},
                      {"-3", "9"},
                      {"0", "0x10"},
                      {"999", "%11"},
                      {"1", "-1"}}})
                   .c_str(),
               t->ids);
  EXPECT_EQ(t->ids[1005], 7);
  EXPECT_EQ(t->ids[0], 16);
  EXPECT_EQ(t->ids[999], 3);
  EXPECT_EQ(t->ids[1], -1);
  // Bodies without an index cannot be looked up, so stray writes are found by counting: only
  // entries 1005, 0, 999 and 1 may differ from the default.
  int set = 0;
  for (int32_t v : t->ids) set += v != kIdNoValue;
  EXPECT_EQ(set, 4) << "bodies 5,000 and -3 have no entry and change nothing";

  // 0 is the leading integer and 1; 5; the first pair. The x fails the value of body 2, so the
  // well-formed pair 3; 3; is never reached.
  ParseIdTable("0; 1; 5; 2; x; 3; 3;", t->ids);
  EXPECT_EQ(t->ids[1], 5);
  EXPECT_EQ(t->ids[2], kIdNoValue) << "the pair that cannot be read stores nothing";
  EXPECT_EQ(t->ids[3], kIdNoValue) << "and nothing after it is read";
}

TEST(LightTypes, DefaultsComeFromTheDigits) {
  auto t = std::make_unique<Tables>();
  ParseLightTypes(
      Text({"LightTypes", {}, {{"120", "2", "10", "20", "30", "1", "2", "3", "4"}}}).c_str(),
      t->lights);
  const LightType& set = t->lights[120];
  EXPECT_EQ(set.kind, 2);
  EXPECT_EQ(set.red, 10);
  EXPECT_EQ(set.green, 20);
  EXPECT_EQ(set.blue, 30);
  EXPECT_EQ(set.values[0], 1);
  EXPECT_EQ(set.values[3], 4);
  const struct {
    int type;
    int16_t red, green, blue;
  } defaults[] = {{121, 28, 56, 28}, {0, 0, 0, 0}, {999, 255, 255, 255}, {905, 255, 0, 141}};
  for (const auto& d : defaults) {
    const LightType& l = t->lights[static_cast<size_t>(d.type)];
    EXPECT_EQ(l.kind, 1) << d.type;
    EXPECT_EQ(l.red, d.red) << d.type;
    EXPECT_EQ(l.green, d.green) << d.type;
    EXPECT_EQ(l.blue, d.blue) << d.type;
    EXPECT_EQ(l.values[0], 0) << d.type;
  }
}

TEST(LightTypes, ReadingStopsAtABadLine) {
  auto t = std::make_unique<Tables>();
  // Type 6 is a valid line with kind 3, so finding its default kind 1 shows that reading stopped
  // at type 1,000 instead of skipping it.
  ParseLightTypes("1; 5;3;1;2;3;0;0;0;0; 1000;2;1;1;1;0;0;0;0; 6;3;1;1;1;0;0;0;0;", t->lights);
  EXPECT_EQ(t->lights[5].kind, 3);
  EXPECT_EQ(t->lights[6].kind, 1) << "type 1,000 ends the file";
  // Only seven of the eight values follow the type number. Red would be 1 had the line been stored
  // in part.
  ParseLightTypes("1; 7;3;1;2;3;0;0;0;", t->lights);
  EXPECT_EQ(t->lights[7].kind, 1) << "a line cut short stores nothing";
  EXPECT_EQ(t->lights[7].red, 0);
  ParseLightTypes("1; 8;0x12345;1;2;3;0;0;0;0;", t->lights);
  EXPECT_EQ(t->lights[8].kind, 0x2345) << "kinds and colours keep their low 16 bits";
}

// A descriptor line: v1, v2..v8, two ignored fractions, v11..v15.
q7tab::Line Descriptor(std::initializer_list<const char*> keywords = {}) {
  // The two ignored fractions are 9, and 9 x 65536 appears nowhere in the expected words, so a
  // value stored from the wrong position would show.
  q7tab::Line line = {"7", "0.5", "1.5", "2",  "-0.25", "0.75", "0.125", "3",
                      "9", "9",   "11",  "12", "13",    "14",   "15"};
  for (const char* k : keywords) line.push_back(k);
  return line;
}

TEST(ParticleTypes, DescriptorsTakeTheirPlaces) {
  auto t = std::make_unique<Tables>();
  // "FadeDuration" checks that keywords match in either case. "unknown" stands last, so the next
  // descriptor's leading 7 ends the keyword list as usual.
  const q7tab::Table table{"Particles3",
                           {},
                           {{"3", "2", "any flag text"},
                            Descriptor({"spreadx", "0.5", "FadeDuration", "300", "unknown"}),
                            Descriptor({"lifetimevariation", "40", "spready", "-1", "growduration",
                                        "5", "rotspeed", "0.5", "randomrotspeed", "2"}),
                            {"99", "0", ""}}};
  ParseParticleTypes(Text(table).c_str(), t->particles);
  const ParticleType& p = t->particles[3];
  ASSERT_EQ(p.descriptorCount, 2);
  EXPECT_EQ(p.flags, 0u) << "the flag field is passed over";
  // Fractions are scaled by 65536: 0.5 is 32768 and -0.25 is -16384. Words 10 to 12 repeat v8 (3
  // is 196608), ahead of v6 and v7 in words 13 and 14, although the file gives those two first.
  const int32_t first[kDescriptorWords] = {7,  32768,  98304,  131072, -16384, 0,    0x4000, 0,  0,
                                           0,  196608, 196608, 196608, 49152,  8192, 11,     12, 13,
                                           14, 15,     0,      32768,  0,      0,    300,    0,  0};
  for (int i = 0; i < kDescriptorWords; ++i) EXPECT_EQ(p.descriptors[i], first[i]) << "word " << i;
  const int32_t* second = p.descriptors + kDescriptorWords;
  EXPECT_EQ(second[20], 40);
  // spready is a fraction, so -1 becomes -65536, while growduration is an integer and keeps its 5.
  EXPECT_EQ(second[22], -65536);
  EXPECT_EQ(second[23], 5);
  EXPECT_EQ(second[25], 32768);
  EXPECT_EQ(second[26], 131072);
  EXPECT_EQ(second[21], 0) << "keywords not given stay 0";
  EXPECT_EQ(t->particles[99].descriptorCount, 0);
}

TEST(ParticleTypes, AWordThatIsNoKeywordEndsTheKeywords) {
  auto t = std::make_unique<Tables>();
  // "unknown" is passed over without a value, so 4 starts the next
  // descriptor: the second one then runs out of values and ends the file.
  ParseParticleTypes("1; 2;2;;7;0;0;0;0;0;0;0;0;0;1;2;3;4;5; unknown; 4; 0;", t->particles);
  const ParticleType& p = t->particles[2];
  // The count stays 2 although the second descriptor fails, because it is stored before the
  // descriptors are read. The 45 bytes after the flag field allow up to 45 / 15 = 3, so a count of
  // 2 is accepted.
  ASSERT_EQ(p.descriptorCount, 2);
  EXPECT_EQ(p.descriptors[kDescriptorWords], 4) << "the number began the next descriptor";
  EXPECT_EQ(p.descriptors[kDescriptorWords + 1], 0);
}

TEST(ParticleTypes, BadNumbersEndTheFile) {
  auto t = std::make_unique<Tables>();
  ParseParticleTypes("1; 100;1;;7;0;0;0;0;0;0;0;0;0;1;2;3;4;5; 4;0;;", t->particles);
  EXPECT_EQ(t->particles[4].descriptorCount, 0) << "type 100 ends the file";
  // A count the rest of the text could not hold is refused before any
  // memory is taken for it.
  const uint64_t before = foundation::MemAllocBytes();
  // Two bytes follow the flag field, and 2 / 15 is 0, so any count above zero is refused here.
  ParseParticleTypes("1; 5;100000000;;7;", t->particles);
  EXPECT_EQ(t->particles[5].descriptors, nullptr);
  // The parse before this one left no blocks to free, so only an allocation for the refused count
  // could change the total.
  EXPECT_EQ(foundation::MemAllocBytes(), before);
  ParseParticleTypes("1; 5;-1;;", t->particles);
  EXPECT_EQ(t->particles[5].descriptorCount, 0);
  // The same type twice: the second replaces the first without a leak.
  const std::string twice = "1; 6;1;;" + std::string("7;0;0;0;0;0;0;0;0;0;1;2;3;4;5; ") +
                            "6;1;;8;0;0;0;0;0;0;0;0;0;1;2;3;4;5;";
  ParseParticleTypes(twice.c_str(), t->particles);
  ASSERT_EQ(t->particles[6].descriptorCount, 1);
  EXPECT_EQ(t->particles[6].descriptors[0], 8);
}

TEST(KeywordFlags, SubstringsSetTheirBits) {
  const KeywordBit keys[] = {{"glow", 1}, {"trail", 4}, {"Spark", 8}};
  // Starting from 99 shows that the result replaces the old flags instead of being merged into
  // them.
  uint32_t flags = 99;
  const char* text = "sparks, glowing trail;next";
  const char* end = B3D_ReadKeywordFlags(text, &flags, keys);
  // "glow" is found inside "glowing" and "trail" as a word, giving 1 + 4; "Spark" misses "sparks"
  // because of its capital.
  EXPECT_EQ(flags, 5u) << "plain substring test, case as given";
  EXPECT_STREQ(end, "next");
  EXPECT_EQ(B3D_ReadKeywordFlags("", &flags, keys), nullptr);
  EXPECT_EQ(flags, 0u);
}

// Every table file written by the tool and then cut at every length reads
// without a fault, and the files the tool writes read back whole.
TEST(TypeTables, EveryPrefixOfEveryTableIsSafe) {
  const q7tab::Table tables[] = {
      {"Shadows", {}, {{"10005", "7"}, {"12", "-1"}}},
      {"LightTypes", {}, {{"120", "2", "10", "20", "30", "1", "2", "3", "4"}}},
      {"Particles3", {}, {{"3", "1", "f"}, Descriptor({"spreadx", "0.5", "fadeduration", "300"})}},
  };
  auto t = std::make_unique<Tables>();
  for (const q7tab::Table& table : tables) {
    const std::string text = Text(table);
    // The bound is inclusive, so the uncut text is tried too.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string prefix = text.substr(0, cut);  // its own terminated block
      // The block is exactly as long as the text and its NUL, so a read past the terminator leaves
      // the allocation, where a memory checker can see it.
      auto copy = std::make_unique<char[]>(prefix.size() + 1);
      std::memcpy(copy.get(), prefix.c_str(), prefix.size() + 1);
      // Every prefix goes through all three parsers, so each also meets text laid out for another
      // table.
      ParseIdTable(copy.get(), t->ids);
      ParseLightTypes(copy.get(), t->lights);
      ParseParticleTypes(copy.get(), t->particles);
    }
  }
  ParseParticleTypes(Text(tables[2]).c_str(), t->particles);
  EXPECT_EQ(t->particles[3].descriptors[24], 300);
}

// The loader: packed form first when asked, text otherwise or when the
// packed form is damaged; a missing file answers Missing.
TEST(TypeTables, LoaderPrefersThePackedForm) {
  foundation::ScratchDir dir;
  const q7tab::Table text{"Shadows", {}, {{"1", "10"}}};
  // The two forms hold different values for body 1, so the entry shows which one was parsed,
  // independently of the returned source.
  const q7tab::Table packed{"Shadows", {}, {{"1", "20"}}};
  std::string error;
  ASSERT_TRUE(q7tab::WriteTables({text}, ".", false, &error)) << error;
  const std::vector<uint8_t> pck = q7tab::PackedTable(packed);
  foundation::ScratchDir::write(
      "types/Shadows.pck", std::string_view(reinterpret_cast<const char*>(pck.data()), pck.size()));
  auto t = std::make_unique<Tables>();
  // The lambda captures nothing and so converts to the plain function pointer; its cast must match
  // the type of the target passed below.
  auto parse = [](const char* s, void* target) { ParseIdTable(s, *static_cast<IdTable*>(target)); };

  EXPECT_EQ(LoadTypeTable("Shadows", true, parse, &t->ids), TableSource::Packed);
  EXPECT_EQ(t->ids[1], 20);
  EXPECT_EQ(LoadTypeTable("Shadows", false, parse, &t->ids), TableSource::Text);
  EXPECT_EQ(t->ids[1], 10);

  std::vector<uint8_t> damaged = pck;
  damaged[damaged.size() / 2] ^= 0x55;
  foundation::ScratchDir::write(
      "types/Shadows.pck",
      std::string_view(reinterpret_cast<const char*>(damaged.data()), damaged.size()));
  // Clears the 10 left by the previous load, so the one checked below must come from this call.
  t->ids[1] = 0;
  EXPECT_EQ(LoadTypeTable("Shadows", true, parse, &t->ids), TableSource::Text);
  EXPECT_EQ(t->ids[1], 10) << "a damaged packed file falls back to the text";

  // A parser run would turn every entry to -2 first, so a surviving 5 proves that it was not
  // called.
  t->ids.fill(5);
  EXPECT_EQ(LoadTypeTable("Collisions", true, parse, &t->ids), TableSource::Missing);
  EXPECT_EQ(t->ids[0], 5) << "a missing file leaves the table to its caller's defaults";

  // The last byte becomes the terminator, which is why every file ends
  // with a line feed: without it the last value is cut.
  foundation::ScratchDir::write("types/MRUValues.txt", "1; 4; 56");
  EXPECT_EQ(LoadTypeTable("MRUValues", false, parse, &t->ids), TableSource::Text);
  EXPECT_EQ(t->ids[4], 5);
  foundation::ScratchDir::write("types/MRUValues.txt", "");
  EXPECT_EQ(LoadTypeTable("MRUValues", false, parse, &t->ids), TableSource::Missing)
      << "an empty file is no table";
}

// The sample game's tables read whole: every line its description holds
// lands in the engine's tables.
TEST(TypeTables, TheSampleGameTablesReadWhole) {
  std::ifstream in(std::string(Q7_SAMPLE_SOURCE_DIR) + "/types.q7tab");
  std::stringstream description;
  description << in.rdbuf();
  std::vector<q7tab::Table> tables;
  std::string error;
  ASSERT_TRUE(q7tab::ParseDescription(description.str(), tables, &error)) << error;
  ASSERT_EQ(tables.size(), 5u);
  auto t = std::make_unique<Tables>();
  for (const q7tab::Table& table : tables) {
    const std::string text = Text(table);
    if (table.name == "LightTypes") {
      ParseLightTypes(text.c_str(), t->lights);
      const q7tab::Line& last = table.lines.back();
      // A line that cannot be read ends the parse, so the last line arriving shows that those
      // before it were accepted.
      EXPECT_EQ(t->lights[static_cast<size_t>(std::stoi(last[0]))].kind, std::stoi(last[1]));
    } else if (table.name == "Particles3") {
      ParseParticleTypes(text.c_str(), t->particles);
      EXPECT_EQ(t->particles[1].descriptorCount, 2);
      // Word 26 of the second descriptor is randomrotspeed; 32768 is 0.5.
      EXPECT_EQ(t->particles[1].descriptors[kDescriptorWords + 26], 32768)
          << "the last keyword of the last descriptor";
    } else {
      // The id tables share one array; the reset in each parse keeps values of the previous table
      // out.
      ParseIdTable(text.c_str(), t->ids);
      for (const q7tab::Line& line : table.lines) {
        // Base 0 lets stoi accept "0x" values, as TokReadInt does.
        EXPECT_EQ(IdTableLookup(t->ids, std::stoi(line[0]), 0), std::stoi(line[1], nullptr, 0))
            << table.name << " " << line[0];
      }
    }
  }
}

}  // namespace
}  // namespace b3d
