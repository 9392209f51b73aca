// Any input either fails cleanly or gives text that ends with a line feed and that the
// reader parses again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/format_inline_yaml.h"
#include "yamltext/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out;
    if (!brindle::formatInlineYAML(in, out).ok()) return 0;
    if (out.empty() || out.back() != '\n') std::abort();
    brindle::yaml::Document doc;
    if (!brindle::yaml::parseFirstDocument(out, doc).ok()) std::abort();
    return 0;
}
