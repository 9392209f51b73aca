// The line differ on large pairs, each beside GNU diff -u on the same pair in the same run.
//
//   scattered: two 1,000,000-line texts differing in 100 scattered lines
//   disjoint:  two 20,000-line texts with no line in common
//   near-disjoint: the same with one line in common, so no shortcut can apply
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "compare/diff.h"

namespace {

using namespace brindle;

// The index is part of the text, so two lines with the same prefix are never equal: i = 20 gives
// "setting_0000020 = value 58377 for component 20".
std::string configLine(const char* prefix, long i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s_%07ld = value %ld for component %ld\n", prefix, i,
                  (i * 7919) % 100003, i % 97);
    return buf;
}

// Each text is held in memory for diffReport and on disk for GNU diff, with the same bytes, so
// both work on equal input.
struct Pair {
    std::string host;
    std::string inl;
    std::string hostPath;
    std::string inlPath;
};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a child process opens it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The fixed seed gives the same pair in every run. The name goes into both paths, so pairs need
// different names or one overwrites the other's files.
Pair makePair(const char* name, long lines, int changes, bool disjoint, bool oneCommon) {
    Pair p;
    std::mt19937 rng(42);
    // One change falls in each stretch of lines / changes: 1,000,000 / 100 gives offsets 0 to
    // 9,999 from c * 10,000, so the 100 marked lines are distinct and the index stays at or below
    // 999,999. With no changes the divisor becomes 1, which avoids dividing by zero.
    std::uniform_int_distribution<long> jitter(0, lines / (changes ? changes : 1) - 1);
    std::vector<bool> changed(lines, false);
    for (int c = 0; c < changes; ++c) changed[c * (lines / changes) + jitter(rng)] = true;
    for (long i = 0; i < lines; ++i) {
        p.host += configLine(disjoint ? "alpha" : "setting", i);
        if (disjoint) p.inl += configLine(oneCommon && i == lines / 2 ? "alpha" : "beta", i);
        else p.inl += changed[i] ? configLine("changed", i) : configLine("setting", i);
    }
    std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    p.hostPath = dir + "/brindle-bench-" + name + "-host";
    p.inlPath = dir + "/brindle-bench-" + name + "-inline";
    writeFile(p.hostPath, p.host);
    writeFile(p.inlPath, p.inl);
    return p;
}

// Built on first use and kept until exit. The benchmarks fetch it before their timed loops, so
// making the texts and files is not timed.
const Pair& scattered() {
    static Pair p = makePair("scattered", 1000000, 100, false, false);
    return p;
}
const Pair& disjoint() {
    static Pair p = makePair("disjoint", 20000, 0, true, false);
    return p;
}
const Pair& nearDisjoint() {
    static Pair p = makePair("near", 20000, 0, true, true);
    return p;
}

void runReport(benchmark::State& state, const Pair& p) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string report = diffReport("/etc/bench.conf", p.host, p.inl);
        bytes = report.size();
        benchmark::DoNotOptimize(report.data());
    }
    state.counters["report_bytes"] = static_cast<double>(bytes);
    // ru_maxrss is the high-water mark of the whole process, in KiB on Linux, so it includes the
    // input texts and whatever ran earlier, and it never falls.
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// GNU diff -u on the same files, output discarded, as the baseline.
void runGnuDiff(benchmark::State& state, const Pair& p) {
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
            execlp("diff", "diff", "-u", p.hostPath.c_str(), p.inlPath.c_str(), nullptr);
            // Reached only when execlp fails; 127 is above 1, so the parent reports it. _exit
            // skips the exit handlers and stdio buffers inherited from the parent.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // diff exits with 0 for equal files, 1 for different ones and 2 for trouble, so 1 is the
        // normal result here.
        if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) state.SkipWithError("diff failed");
    }
    struct rusage ru {};
    // Covers children already waited for, and gives the largest one's peak, not a sum.
    getrusage(RUSAGE_CHILDREN, &ru);
    state.counters["child_peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_Scattered_Report(benchmark::State& s) { runReport(s, scattered()); }
void BM_Scattered_GnuDiff(benchmark::State& s) { runGnuDiff(s, scattered()); }
void BM_Disjoint_Report(benchmark::State& s) { runReport(s, disjoint()); }
void BM_Disjoint_GnuDiff(benchmark::State& s) { runGnuDiff(s, disjoint()); }
void BM_NearDisjoint_Report(benchmark::State& s) { runReport(s, nearDisjoint()); }
void BM_NearDisjoint_GnuDiff(benchmark::State& s) { runGnuDiff(s, nearDisjoint()); }

// Where the scattered case spends its time.
void BM_Scattered_Split(benchmark::State& state) {
    const Pair& p = scattered();
    for (auto _ : state) {
        TextLines a = splitLines(p.host), b = splitLines(p.inl);
        benchmark::DoNotOptimize(a.starts.data());
        benchmark::DoNotOptimize(b.starts.data());
    }
}

void BM_Scattered_Intern(benchmark::State& state) {
    const Pair& p = scattered();
    TextLines a = splitLines(p.host), b = splitLines(p.inl);
    std::vector<uint32_t> ia, ib;
    for (auto _ : state) {
        internLines(a, b, ia, ib);
        benchmark::DoNotOptimize(ia.data());
    }
}

// Splitting and interning come before the loop, so only the search over the two integer sequences
// is timed.
void BM_Scattered_Search(benchmark::State& state) {
    const Pair& p = scattered();
    TextLines a = splitLines(p.host), b = splitLines(p.inl);
    std::vector<uint32_t> ia, ib;
    internLines(a, b, ia, ib);
    for (auto _ : state) {
        std::vector<EditOp> ops = editScript(ia, ib);
        benchmark::DoNotOptimize(ops.data());
    }
}

// The small pairs first: peak memory is per process, so they are measured before the large
// pair exists.
BENCHMARK(BM_Disjoint_Report)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Real time is needed because diff works in a child process, whose CPU time the benchmark's own
// CPU clock leaves out.
BENCHMARK(BM_Disjoint_GnuDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NearDisjoint_Report)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NearDisjoint_GnuDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scattered_Report)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scattered_GnuDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scattered_Split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scattered_Intern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scattered_Search)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
