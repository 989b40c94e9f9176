// Parsing a 10 MB document with our XML reader and with pugixml, in the
// same run over the same text; each side builds its whole tree and frees
// it again per iteration. The document has the shape of the system's own
// files: nested elements with attributes, entities in values and text, and
// line breaks between tags. Prints our time over pugixml's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "foundation/xml.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kDocumentBytes = size_t{10} << 20;

std::string MakeDocument() {
  std::string text = "<?xml version=\"1.0\"?>\n<galaxy version=\"2\">\n";
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int sector = 0; text.size() < kDocumentBytes; ++sector) {
    text += "  <sector id=\"" + std::to_string(sector) + "\" x=\"" + std::to_string(next() % 200) +
            "\" y=\"" + std::to_string(next() % 200) + "\" name=\"Sector &amp; " +
            std::to_string(sector) + "\">\n";
    const int objects = 3 + static_cast<int>(next() % 6);
    for (int o = 0; o < objects; ++o) {
      text += "    <obj t=\"" + std::to_string(next() % 30) + "\" s=\"" +
              std::to_string(next() % 1000) + "\" r=\"" + std::to_string(next() % 360) + "\">\n";
      text += "      <v n=\"owner\" t=\"s\">Race &lt;" + std::to_string(next() % 9) + "&gt;</v>\n";
      text += "      <v n=\"stock\" t=\"i\">" + std::to_string(next()) + "</v>\n";
      if (next() % 4 == 0)
        text += "      <!-- docked -->\n      <dock to=\"" + std::to_string(o) + "\" />\n";
      text += "    </obj>\n";
    }
    text += "  </sector>\n";
  }
  text += "</galaxy>\n";
  return text;
}

const std::string& Document() {
  static const std::string text = MakeDocument();
  return text;
}

void Ours(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    foundation::XmlNode* root = foundation::XmlParse(text.size(), text.data());
    if (root == nullptr) {
      state.SkipWithError("our reader refused the document");
      break;
    }
    benchmark::DoNotOptimize(root);
    foundation::XmlFreeNode(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Pugixml(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size())) {
      state.SkipWithError("pugixml refused the document");
      break;
    }
    benchmark::DoNotOptimize(document.first_child().internal_object());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // The fastest of runs of both readers shuffled, after untimed ones.
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("xml/q7", Ours)
                               ->Unit(benchmark::kMillisecond)
                               ->MinWarmUpTime(0.1)
                               ->MinTime(0.2));
  bench::FastestOfShuffled(benchmark::RegisterBenchmark("xml/pugixml", Pugixml)
                               ->Unit(benchmark::kMillisecond)
                               ->MinWarmUpTime(0.1)
                               ->MinTime(0.2));
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ndocument: %.1f MB\n", static_cast<double>(Document().size()) / 1048576.0);
  if (const auto r = reporter.ratio("xml/q7", "xml/pugixml")) {
    std::printf("q7 time / pugixml time: %.2f (aim: at most 1.0)\n", *r);
  }
  reporter.row("XML parse, 10 MB", "xml/q7", "xml/pugixml", "pugixml");
  benchmark::Shutdown();
  return 0;
}
