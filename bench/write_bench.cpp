// Writing speed of the dated document: about 100 MB of file contents in 10,000 files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>
#include <string>

#include "document/write_config.h"

namespace {

using brindle::ButaneYamlConfig;

// Lines of mixed length, some indented by blanks or a tab, some with non-ASCII letters,
// some empty; a few files are one line without a final line feed.
std::string fileContents(std::mt19937& rng, size_t target) {
    static const char* const words[] = {"server", "listen", "127.0.0.1:8080", "path=/var/lib/x",
                                        "# comment", "key: value", "caf\xC3\xA9", "0644",
                                        "{", "}", "[section]", "ExecStart=/usr/bin/app --flag"};
    std::string s;
    s.reserve(target + 128);
    while (s.size() < target) {
        switch (rng() % 8) {
            case 0: s += "    "; break;
            case 1: s += "\t"; break;
            case 2: s += "\n"; continue;  // an empty line
            default: break;
        }
        for (int w = 1 + static_cast<int>(rng() % 10); w > 0; --w) {
            s += words[rng() % (sizeof words / sizeof words[0])];
            if (w > 1) s += ' ';
        }
        s += '\n';
    }
    if (rng() % 50 == 0) s.pop_back();
    return s;
}

const ButaneYamlConfig& bigDocument() {
    static const ButaneYamlConfig doc = [] {
        std::mt19937 rng(1);
        ButaneYamlConfig d;
        d.Variant = "fcos";
        d.Version = "1.4.0";
        // Sizes from 100 bytes to 100 KB, 10 KB on average.
        static const size_t sizes[] = {100, 1000, 2000, 5000, 8000, 10000, 12000, 22000, 30000, 0};
        for (int i = 0; i < 10000; ++i) {
            size_t size = sizes[i % 10];
            if (size == 0) size = 10000;
            if (i % 100 == 0) size = 100000;
            d.Storage.Files.push_back({"/etc/app/conf." + std::to_string(i), "0644",
                                       {fileContents(rng, size)}, i % 3 == 0});
        }
        return d;
    }();
    return doc;
}

void BM_EncodeYAMLConfig(benchmark::State& state) {
    const ButaneYamlConfig& doc = bigDocument();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = brindle::encodeYAMLConfig(doc);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodeYAMLConfig)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// With the file put in place: temporary file, write, fsync, rename.
void BM_WriteYAMLConfig(benchmark::State& state) {
    const ButaneYamlConfig& doc = bigDocument();
    std::string path = "/tmp/brindle-write-bench-" + std::to_string(getpid()) + ".yaml";
    size_t bytes = brindle::encodeYAMLConfig(doc).size();
    for (auto _ : state) {
        if (brindle::Status err = brindle::writeYAMLConfig(path, doc); !err.ok()) state.SkipWithError(err.text().c_str());
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteYAMLConfig)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
