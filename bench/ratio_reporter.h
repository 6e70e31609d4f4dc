// A console reporter that also keeps every cell's times and counters, so a
// benchmark program can print ratios between contestants at the end.
#ifndef BENCH_RATIO_REPORTER_H_
#define BENCH_RATIO_REPORTER_H_

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

// The time kept per run is what TimeOf returns: the adjusted real time in
// the run's unit unless a subclass chooses otherwise.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      if (run.error_occurred) {
        failed_[name] = true;
      } else if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = TimeOf(run);
      } else {
        samples_[name].push_back(TimeOf(run));
        for (const auto& counter : run.counters) counters_[name][counter.first] = counter.second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median time of |name| (the reported median, else the median of its
  // samples), or -1 when unknown or failed.
  double Median(const std::string& name) const {
    if (failed_.count(name)) return -1;
    auto m = medians_.find(name);
    if (m != medians_.end()) return m->second;
    auto s = samples_.find(name);
    if (s == samples_.end() || s->second.empty()) return -1;
    std::vector<double> v = s->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  // The last value of |counter| reported for |name|, or -1.
  double Counter(const std::string& name, const std::string& counter) const {
    auto c = counters_.find(name);
    if (c == counters_.end()) return -1;
    auto v = c->second.find(counter);
    return v == c->second.end() ? -1 : static_cast<double>(v->second);
  }

 protected:
  virtual double TimeOf(const Run& run) const { return run.GetAdjustedRealTime(); }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double> > samples_;
  std::map<std::string, std::map<std::string, double> > counters_;
  std::map<std::string, bool> failed_;
};

// benchmark::Initialize for programs that compare contestants: five
// interleaved repetitions unless the command line says otherwise (a later
// flag overrides an earlier one). False after reporting an unknown flag.
inline bool InitializeInterleaved(int argc, char** argv) {
  std::vector<char*> args;
  args.push_back(argv[0]);
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions);
  args.push_back(interleave);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

#endif  // BENCH_RATIO_REPORTER_H_
