// Writing speed of the dated document: about 100 MB of file contents in 10,000 files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "document/write_config.h"
#include "yamltext/value.h"
#include "yamltext/writer.h"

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

// Plain configuration text as backup captures it: "key = value" lines, comments, indented
// and quoted values, a little UTF-8, no trailing blanks. Every file becomes a literal block;
// the rate is of the captured contents, in bytes of CPU time.
std::string configText(std::mt19937& rng, size_t target) {
    static const char* const words[] = {"server", "listen", "timeout", "log_level", "cache",
                                        "max_connections", "bind_address", "retries"};
    static const char* const values[] = {"true", "0644", "/var/lib/service/data",
                                         "127.0.0.1:8080", "\"quoted value with spaces\"",
                                         "'single quoted'", "caf\xC3\xA9 \xC3\xBC" "ber", "30s"};
    std::string s;
    s.reserve(target + 128);
    while (s.size() < target) {
        switch (rng() % 10) {
            case 0: s += "\n[section \""; s += words[rng() % 8]; s += "\"]\n"; continue;
            case 1: s += "# "; s += words[rng() % 8]; s += " is set below: "; break;
            case 2: case 3: case 4: s += "    "; break;
            case 5: s += '\t'; break;
            default: break;
        }
        s += words[rng() % 8];
        s += '_';  // not "_" + to_string(): GCC 12 warns falsely (-Wrestrict) on that
        s += std::to_string(rng() % 1000);
        s += " = ";
        s += values[rng() % 8];
        s += '\n';
    }
    return s;
}

// The writer as backup drives it: the texts borrowed, the output handed on in 1 MiB pieces
// from one buffer (here dropped), so neither copies of the texts nor fresh pages are timed.
void BM_EncodeConfigTexts(benchmark::State& state) {
    using brindle::yaml::Value;
    using brindle::yaml::ValueKind;
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(2);
        std::vector<std::string> t;
        for (int i = 0; i < 2000; ++i) t.push_back(configText(rng, 10000 + rng() % 10000));
        return t;
    }();
    auto text = [](std::string_view s) {
        Value v;
        v.kind = ValueKind::String;
        v.borrowed = s;
        v.isBorrowed = true;
        return v;
    };
    auto mapping = [](std::vector<std::pair<Value, Value>> entries) {
        Value v;
        v.kind = ValueKind::Mapping;
        v.entries = std::move(entries);
        return v;
    };
    Value files;
    files.kind = ValueKind::Sequence;
    size_t contents = 0;
    static std::vector<std::string> paths(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        paths[i] = "/etc/app/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".conf";
        files.items.push_back(mapping({{text("path"), text(paths[i])},
                                       {text("mode"), text("0644")},
                                       {text("contents"), mapping({{text("inline"), text(texts[i])}})}}));
        contents += texts[i].size();
    }
    Value root = mapping({{text("storage"), mapping({{text("files"), std::move(files)}})}});
    std::string out;
    out.reserve((1 << 20) + (64 << 10));
    const brindle::yaml::Spill spill{1 << 20, [](std::string& t, void*) { t.clear(); }, nullptr};
    for (auto _ : state) {
        brindle::yaml::appendYAML(out, root, spill);
        benchmark::DoNotOptimize(out.data());
        out.clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(contents * state.iterations()));
}
BENCHMARK(BM_EncodeConfigTexts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
