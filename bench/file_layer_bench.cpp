// Reading every file of a catalog of over 100 MB through the file layer
// (open, read, descramble, close per file) against plain read() of the
// same data file in large blocks, in the same run over the same warm page
// cache. Prints the layer's rate in its fastest pass as a fraction of the
// raw rate in its fastest.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog_tool.h"
#include "foundation/catalog.h"
#include "foundation/file.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kCatalogBytes = size_t{100} << 20;

struct Fixture {
  fs::path dir;
  foundation::CatalogTable table;
  std::vector<std::string> names;
  size_t largest = 0;
  size_t total = 0;
};

Fixture* gFixture = nullptr;

// The fastest pass of each contender over the whole catalog: on a busy
// machine the slower passes measure the neighbours.
struct Rate {
  double bytes = 0;
  double seconds = 0;
  void add(double passBytes, double passSeconds) {
    if (passBytes > 0 && (seconds == 0 || passSeconds * bytes < seconds * passBytes)) {
      bytes = passBytes;
      seconds = passSeconds;
    }
  }
  double perSecond() const { return seconds > 0 ? bytes / seconds : 0; }
};
Rate gRaw, gLayer, gLayerBlocks;

void BuildCatalog(Fixture& f) {
  f.dir = fs::temp_directory_path() / ("q7-bench-" + std::to_string(::getpid()));
  fs::create_directories(f.dir);
  fs::current_path(f.dir);
  q7cat::Archive archive;
  uint32_t seed = 1;
  for (int i = 0; f.total < kCatalogBytes; ++i) {
    seed = seed * 214013u + 2531011u;
    // Files from 4 KB to about 1.5 MB, as game data runs.
    size_t size = 4096 + (seed >> 8) % (1536 * 1024);
    std::vector<uint8_t> data(size, static_cast<uint8_t>(i));
    std::string name = "data\\file" + std::to_string(i) + ".bin";
    q7cat::AddFile(archive, name, data);
    f.names.push_back(name);
    f.largest = std::max(f.largest, size);
    f.total += size;
  }
  std::string error;
  if (!q7cat::WriteArchive(archive, "01.cat", &error) ||
      !foundation::MountNumberedCatalogs(f.table, "%02d.cat", &error)) {
    std::fprintf(stderr, "cannot build the catalog: %s\n", error.c_str());
    std::exit(1);
  }
  foundation::SetFileCatalogs(&f.table);
}

// One pass of each contender over the whole catalog, timed.
template <typename Pass>
void TimePass(Rate& rate, Pass pass) {
  auto start = std::chrono::steady_clock::now();
  const size_t total = pass();
  rate.add(static_cast<double>(total),
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

size_t RawPass(std::vector<uint8_t>& buffer) {
  int fd = ::open("01.dat", O_RDONLY);
  size_t total = 0;
  ssize_t got;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<size_t>(got);
  ::close(fd);
  benchmark::DoNotOptimize(buffer.data());
  return total;
}

size_t LayerPass(std::vector<uint8_t>& buffer) {
  size_t total = 0;
  for (const std::string& name : gFixture->names) {
    foundation::FileHandle* file = foundation::FileOpen(name, "rb");
    total += foundation::FileRead(file, buffer.data(), 1, buffer.size());
    foundation::FileClose(file);
  }
  benchmark::DoNotOptimize(buffer.data());
  return total;
}

// The same files streamed in blocks of the raw reader's size, as a loader
// that does not need a whole file at once reads them.
size_t LayerBlocksPass(std::vector<uint8_t>& buffer) {
  size_t total = 0;
  for (const std::string& name : gFixture->names) {
    foundation::FileHandle* file = foundation::FileOpen(name, "rb");
    size_t got;
    while ((got = foundation::FileRead(file, buffer.data(), 1, buffer.size())) > 0) total += got;
    foundation::FileClose(file);
  }
  benchmark::DoNotOptimize(buffer.data());
  return total;
}

// The contenders take turns, so that each meets the same moments of a
// busy machine (its memory bus shared with the neighbours); each keeps its
// fastest pass.
void CatalogPasses(benchmark::State& state) {
  std::vector<uint8_t> block(size_t{1} << 20);
  std::vector<uint8_t> whole(gFixture->largest);
  for (auto _ : state) {
    TimePass(gRaw, [&] { return RawPass(block); });
    TimePass(gLayer, [&] { return LayerPass(whole); });
    TimePass(gLayerBlocks, [&] { return LayerBlocksPass(block); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * gFixture->total));
}

// A loader taking a few bytes at a time, over the first files of about
// 16 MB, against stdio's buffered fread() of the same bytes of the data
// file in pieces of the same size.
constexpr size_t kPieceBytes = 4;
constexpr size_t kPiecesTotal = size_t{16} << 20;
Rate gStdioPieces, gLayerPieces;

void StdioReadPieces(benchmark::State& state) {
  uint8_t piece[kPieceBytes];
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::FILE* file = std::fopen("01.dat", "rb");
    size_t total = 0;
    while (total < kPiecesTotal && std::fread(piece, 1, sizeof piece, file) == sizeof piece) {
      total += sizeof piece;
    }
    std::fclose(file);
    benchmark::DoNotOptimize(piece);
    gStdioPieces.add(
        static_cast<double>(total),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void FileLayerReadPieces(benchmark::State& state) {
  uint8_t piece[kPieceBytes];
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    size_t total = 0;
    for (size_t i = 0; i < gFixture->names.size() && total < kPiecesTotal; ++i) {
      foundation::FileHandle* file = foundation::FileOpen(gFixture->names[i], "rb");
      size_t got;
      while ((got = foundation::FileRead(file, piece, 1, sizeof piece)) > 0) total += got;
      foundation::FileClose(file);
    }
    benchmark::DoNotOptimize(piece);
    gLayerPieces.add(
        static_cast<double>(total),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

BENCHMARK(CatalogPasses)->Unit(benchmark::kMillisecond)->MinTime(6.0);
BENCHMARK(StdioReadPieces)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FileLayerReadPieces)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  gFixture = &fixture;
  BuildCatalog(fixture);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("catalog: %zu files, %.1f MB\n", fixture.names.size(), fixture.total / 1048576.0);
  double raw = gRaw.perSecond();
  auto ratio = [&](const Rate& r) { return raw > 0 ? r.perSecond() / raw : 0.0; };
  std::printf("raw read() in 1 MB blocks: %.0f MB/s\n", raw / 1048576.0);
  std::printf("file layer, whole files:   %.0f MB/s, ratio %.2f\n", gLayer.perSecond() / 1048576.0,
              ratio(gLayer));
  std::printf("file layer, 1 MB blocks:   %.0f MB/s, ratio %.2f (aim: at least 0.8)\n",
              gLayerBlocks.perSecond() / 1048576.0, ratio(gLayerBlocks));
  // Rates, so the aim is a lower bound here.
  const auto rate = [](const Rate& r) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MB/s", r.perSecond() / 1048576.0);
    return std::string(text);
  };
  if (raw > 0) {
    bench::PrintRow("catalog file reads, whole files", rate(gLayer), "read() " + rate(gRaw),
                    ratio(gLayer), "at least 0.8");
    bench::PrintRow("catalog file reads, 1 MB blocks", rate(gLayerBlocks), "read() " + rate(gRaw),
                    ratio(gLayerBlocks), "at least 0.8");
  }
  if (gStdioPieces.perSecond() > 0) {
    const double pieces = gLayerPieces.perSecond() / gStdioPieces.perSecond();
    std::printf("file layer, %zu-byte reads: %.0f MB/s, stdio fread() %.0f MB/s, ratio %.2f\n",
                kPieceBytes, gLayerPieces.perSecond() / 1048576.0,
                gStdioPieces.perSecond() / 1048576.0, pieces);
    // stdio buffers small reads too: the layer's own buffer is to keep up.
    bench::PrintRow("catalog file reads, 4-byte pieces", rate(gLayerPieces),
                    "fread() " + rate(gStdioPieces), pieces, "at least 1.0");
  }
  foundation::SetFileCatalogs(nullptr);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(fixture.dir);
  return 0;
}
