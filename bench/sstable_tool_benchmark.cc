// The sstable tool's build from a text file of 1M lines, next to the
// library's builder given the same pairs already in memory, interleaved in
// every iteration. The difference is what the text costs: reading the file,
// splitting lines and decoding escapes. Counters:
//   tool_s      the tool's build (the manual time of the benchmark)
//   library_s   the same builder fed the same pairs from memory
//   parse_s     reading and decoding the file alone, nothing built
//   text_share  (tool_s - library_s) / tool_s
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"
#include "file/sstable/public/sstable_builder.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/line_reader.h"
#include "tools/sstable/progress.h"
#include "tools/sstable/text_format.h"

namespace {

const int kLines = 1000000;

typedef std::vector<std::pair<std::string, std::string> > Pairs;

// A directory for the run, removed at exit.
const std::string& WorkDirectory() { return ScratchDir("sstable_tool_benchmark"); }

// The pairs: keys of a typical row-key shape, values of 20 to 80 bytes, a
// few of them with bytes that the text form escapes. |sorted| gives them in
// key order, else shuffled.
const Pairs& TestPairs(bool sorted) {
  static const Pairs* pairs[2] = {NULL, NULL};
  if (pairs[sorted] == NULL) {
    std::mt19937 gen(7);
    Pairs* made = new Pairs;
    made->reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      char key[32];
      snprintf(key, sizeof(key), "user:%010d", i * 7);
      std::string value = "{\"visits\":" + std::to_string(gen() % 100000) + ",\"name\":\"";
      const size_t length = 10 + gen() % 60;
      while (value.size() < length) value.push_back(static_cast<char>('a' + gen() % 26));
      if (i % 100 == 0) value += "\t\\\x01";
      value += "\"}";
      made->push_back(std::make_pair(key, value));
    }
    if (!sorted) std::shuffle(made->begin(), made->end(), gen);
    pairs[sorted] = made;
  }
  return *pairs[sorted];
}

// The pairs as a text file, written once.
std::string TextFile(bool sorted) {
  const std::string path = WorkDirectory() + (sorted ? "/sorted.txt" : "/shuffled.txt");
  if (access(path.c_str(), F_OK) != 0) {
    const Pairs& pairs = TestPairs(sorted);
    std::string text;
    for (size_t i = 0; i < pairs.size(); ++i) {
      sstable_tool::AppendPairLine(sstable_tool::Format::kText, pairs[i].first, pairs[i].second,
                                   &text);
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f == NULL || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
      abort();
    }
  }
  return path;
}

double ParseOnly(const std::string& path) {
  const double start = sstable_tool::NowSeconds();
  sstable_tool::LineReader reader;
  if (!reader.Open(path)) abort();
  base::StringPiece line;
  std::string key, value, error;
  size_t bytes = 0;
  while (reader.Next(&line)) {
    if (!sstable_tool::ParsePairLine(sstable_tool::Format::kText, line, &key, &value, &error)) {
      abort();
    }
    bytes += key.size() + value.size();
  }
  benchmark::DoNotOptimize(bytes);
  return sstable_tool::NowSeconds() - start;
}

void BM_BuildFromText(benchmark::State& state) {
  const bool sorted = state.range(0) == 1;
  const std::string input = TextFile(sorted);
  const Pairs& pairs = TestPairs(sorted);

  sstable_tool::Console console;
  console.err = fopen("/dev/null", "w");
  console.progress = false;
  sstable_tool::BuildOptions options;
  options.input = input;
  options.output = WorkDirectory() + "/tool.sst";
  options.sorted = sorted;
  const std::string library_output = WorkDirectory() + "/library.sst";

  double tool = 0, library = 0, parse = 0;
  for (auto _ : state) {
    double start = sstable_tool::NowSeconds();
    if (sstable_tool::RunBuild(console, options) != 0) {
      state.SkipWithError("the tool's build failed");
      break;
    }
    const double tool_time = sstable_tool::NowSeconds() - start;

    start = sstable_tool::NowSeconds();
    // The builder the tool uses, with the same options, at another path.
    sstable_tool::BuildOptions library_options = options;
    library_options.output = library_output;
    std::unique_ptr<file::SSTableBuilder> builder = sstable_tool::MakeBuilder(library_options);
    for (size_t i = 0; i < pairs.size(); ++i) builder->Add(pairs[i].first, pairs[i].second);
    if (!builder->Flush()) {
      state.SkipWithError("the library's build failed");
      break;
    }
    builder.reset();
    library += sstable_tool::NowSeconds() - start;

    parse += ParseOnly(input);
    tool += tool_time;
    state.SetIterationTime(tool_time);
  }
  fclose(console.err);
  const double n = static_cast<double>(state.iterations());
  state.counters["tool_s"] = tool / n;
  state.counters["library_s"] = library / n;
  state.counters["parse_s"] = parse / n;
  state.counters["text_share"] = (tool - library) / tool;
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetLabel(sorted ? "sorted input, streaming builder" : "shuffled input, external sort");
}

BENCHMARK(BM_BuildFromText)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("sorted")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
