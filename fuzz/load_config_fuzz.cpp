// Feeds arbitrary bytes through the configuration loader's decode and the generic decode, and
// checks that reading literal blocks past libyaml (their texts kept, or left in the text and
// read back), and reading the text in pieces on several threads, give the single parse's tree;
// and that loading it from a file, the files list taken as it is parsed, gives the decode of
// its text.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "../tests/yamltext/tree_equal.h"
#include "document/contents.h"
#include "document/load_config.h"
#include "yamltext/generic.h"
#include "yamltext/literal_skim.h"
#include "yamltext/reader.h"
#include "yamltext/split_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    brindle::ButaneYamlConfig doc;
    brindle::Status err = brindle::decodeYAMLConfig(text, doc);
    // A failed load must hand back the all-empty document.
    if (!err.ok() && !(doc == brindle::ButaneYamlConfig{})) __builtin_trap();

    brindle::yaml::Document tree;
    bool parsed = brindle::yaml::parseFirstDocument(text, tree).ok();
    if (parsed) {
        brindle::yaml::Value value;
        (void)brindle::yaml::decodeGeneric(tree, value);
    }

    // Where the text is read at offsets: for the split, and for blocks left in the text.
    auto readAt = [text](char* buf, size_t n, uint64_t offset) -> long {
        if (offset >= text.size()) return 0;
        n = std::min<uint64_t>(n, text.size() - offset);
        std::memcpy(buf, text.data() + offset, n);
        return static_cast<long>(n);
    };
    // Half of the inputs leave every literal block's text in the text; read back, each must
    // be the text a single parse gives.
    const uint64_t deferFrom = size && data[0] % 2 ? 1 : 0;
    auto readBack = [&](brindle::yaml::Document& d) {
        auto fill = [&](brindle::yaml::Node& n) {
            if (n.deferred && !brindle::yaml::readDeferred(readAt, *n.deferred, n.value)) __builtin_trap();
        };
        for (auto& n : d.nodes) fill(n);
        for (auto& arena : d.joined)
            for (auto& n : arena) fill(n);
    };

    // From a file: the same error, or the same record with every text read back.
    static const int fd = memfd_create("load_config_fuzz", 0);
    if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
        brindle::ButaneYamlConfig loaded;
        brindle::Status got = brindle::loadYAMLConfig("/proc/self/fd/" + std::to_string(fd), loaded, deferFrom != 0);
        if (got.ok() != err.ok() || (!got.ok() && got.text() != err.text())) __builtin_trap();
        for (brindle::FileEntry& f : loaded.Storage.Files) {
            std::string scratch;
            std::string_view contents;
            if (!brindle::contentsOf(f, scratch, contents).ok()) __builtin_trap();
            f.Contents = {std::string(contents)};
        }
        if (!(loaded == doc)) __builtin_trap();
    }

    // Literal blocks read past libyaml, or the parse declined: never a different tree.
    size_t pos = 0;
    brindle::yaml::Document skimmed;
    auto next = [&](char* buf, size_t n) -> long {
        n = std::min(n, std::min<size_t>(1 + size % 61, text.size() - pos));
        std::memcpy(buf, text.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
    };
    if (brindle::yaml::parseFirstDocumentSkimmed(next, skimmed, deferFrom) == brindle::yaml::SkimCheck::None) {
        readBack(skimmed);
        if (!parsed || !brindle::yaml::treeDifference(tree.root, skimmed.root).empty()) __builtin_trap();
    }

    // Split or declined, never a different tree. The text's last byte picks the pieces, so
    // the cut points move as the fuzzer changes it.
    unsigned pieces = 2 + (size ? data[size - 1] % 4 : 0);
    brindle::yaml::Document split;
    if (brindle::yaml::parseFirstDocumentSplit(readAt, size, pieces, split, nullptr, deferFrom)) {
        readBack(split);
        if (!parsed || !brindle::yaml::treeDifference(tree.root, split.root).empty()) __builtin_trap();
    }
    return 0;
}
