// Any text written into the document reads back byte for byte: as a file's contents (the
// backup → apply round trip), as a path and as a mapping key's worth of text in a list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/load_config.h"
#include "document/write_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    brindle::ButaneYamlConfig doc;
    doc.Storage.Files.push_back({text, "0644", {text}, true});
    doc.Storage.Files.push_back({"/etc/after", "", {"\n" + text}, false});
    doc.KernelArguments.ShouldExist = {text, text + "\n"};
    std::string written = brindle::encodeYAMLConfig(doc);
    brindle::ButaneYamlConfig back;
    if (!brindle::decodeYAMLConfig(written, back).ok()) std::abort();
    if (!(back == doc)) std::abort();
    return 0;
}
