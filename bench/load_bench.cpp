// Loading a large configuration document, against libyaml alone parsing the same text to
// events: the loader should cost at most 1.5 times the bare parse.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <yaml.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "document/load_config.h"
#include "yamltext/generic.h"
#include "yamltext/reader.h"

namespace {

// About 100 MB: 10,000 files of mixed sizes (a few hundred bytes to about 40 KB) whose
// contents are multi-line literal blocks, plus a few of every other section.
const std::string& bigDocument() {
    // Built once, on the first call, and shared by the four benchmarks, each of which fetches it
    // before its timed loop. The fixed seed keeps the text the same from run to run.
    static const std::string text = [] {
        std::mt19937 rng(42);
        std::string s = "variant: fcos\nversion: 1.4.0\npasswd:\n    users:\n";
        for (int i = 0; i < 20; ++i) {
            s += "        - name: user" + std::to_string(i) +
                 "\n          ssh_authorized_keys:\n            - ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" +
                 std::to_string(i) + "\n          groups: [wheel, docker]\n";
        }
        s += "kernel_arguments:\n    should_exist: [quiet, console=ttyS0]\n    should_not_exist: [rhgb]\n";
        s += "storage:\n    directories:\n";
        for (int i = 0; i < 100; ++i) s += "        - path: /etc/dir" + std::to_string(i) + "\n          mode: \"0755\"\n";
        s += "    files:\n";
        const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod "
                                  "tempor incididunt ut labore et dolore magna aliqua key=value # x: y ";
        // A start of at most 60 stays inside words, which is 138 characters long; past its size
        // substr would throw. A length that runs over the end is only clipped: start 60 with
        // length 110 gives 78 characters.
        std::uniform_int_distribution<int> sizeKind(0, 9), lineLen(0, 110), start(0, 60);
        for (int f = 0; f < 10000; ++f) {
            int kind = sizeKind(rng);
            // Half the files aim at 1,500 bytes, four in ten at 12,000 and one in ten at 40,000:
            // 750 + 4,800 + 4,000 is 9,550 on average, or some 95 MB over 10,000 files.
            size_t target = kind < 5 ? 1500 : kind < 9 ? 12000 : 40000;
            s += "        - path: /etc/app/file" + std::to_string(f) + ".conf\n          mode: \"0644\"\n";
            s += "          contents:\n            inline: |\n";
            size_t written = 0;
            while (written < target) {
                int len = lineLen(rng);
                std::string line = words.substr(static_cast<size_t>(start(rng)), static_cast<size_t>(len));
                // No blank at either end: a leading one would change the block's indentation.
                while (!line.empty() && line.back() == ' ') line.pop_back();
                while (!line.empty() && line.front() == ' ') line.erase(0, 1);
                // An empty line needs no indentation inside a literal block, so it is written
                // bare.
                if (line.empty()) {
                    s += "\n";
                } else {
                    // Sixteen blanks put the text deeper than the inline key at twelve, which
                    // keeps it in the block; there "#" and ": " are plain text.
                    s += "                " + line + "\n";
                }
                // Counts the contents without their indentation. The added 1 is the line feed, and
                // it also makes an empty line advance the loop.
                written += line.size() + 1;
            }
            // Ten blanks, the column of path, end the literal block and return to the file's own
            // mapping.
            if (f % 7 == 0) s += "          overwrite: true\n";
        }
        s += "systemd:\n    units:\n";
        for (int i = 0; i < 50; ++i) s += "        - name: unit" + std::to_string(i) + ".service\n          enabled: true\n";
        return s;
    }();
    return text;
}

void BM_LibyamlEventsOnly(benchmark::State& state) {
    const std::string& text = bigDocument();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        // The parser keeps a pointer into the text, so the text must outlive it; the static
        // document does.
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        size_t events = 0;
        for (bool more = true; more;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) {
                state.SkipWithError("libyaml failed");
                break;
            }
            // Read before the delete, which clears the event.
            more = event.type != YAML_STREAM_END_EVENT;
            ++events;
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The record is made inside the loop, so each decode starts from an empty one and its destruction
// is timed too.
void BM_DecodeYAMLConfig(benchmark::State& state) {
    const std::string& text = bigDocument();
    for (auto _ : state) {
        brindle::ButaneYamlConfig doc;
        if (!brindle::decodeYAMLConfig(text, doc).ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(doc.Storage.Files.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_LoadYAMLConfigFromFile(benchmark::State& state) {
    const std::string& text = bigDocument();
    // The process id keeps two runs at the same time from sharing a file.
    std::string path = "/tmp/brindle_load_bench_" + std::to_string(getpid()) + ".yaml";
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        brindle::ButaneYamlConfig doc;
        if (!brindle::loadYAMLConfig(path, doc).ok()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(doc.Storage.Files.size());
    }
    // Every iteration opens the path again, so the file can go only after the loop.
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_DecodeGeneric(benchmark::State& state) {
    const std::string& text = bigDocument();
    for (auto _ : state) {
        brindle::yaml::Document tree;
        brindle::yaml::Value value;
        // The || stops at a failed parse, so decodeGeneric sees only a tree that parsed.
        if (!brindle::yaml::parseFirstDocument(text, tree).ok() || !brindle::yaml::decodeGeneric(tree, value).ok()) {
            state.SkipWithError("generic decode failed");
        }
        benchmark::DoNotOptimize(value.entries.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// One iteration handles about 100 MB, so a minimum of three seconds leaves room for more than one.
// This is the baseline whose bytes per second the other three are set beside.
BENCHMARK(BM_LibyamlEventsOnly)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DecodeYAMLConfig)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_LoadYAMLConfigFromFile)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_DecodeGeneric)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
