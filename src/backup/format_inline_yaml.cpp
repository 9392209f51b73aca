#include "backup/format_inline_yaml.h"

#include "yamltext/generic.h"
#include "yamltext/natural_order.h"
#include "yamltext/reader.h"
#include "yamltext/value.h"
#include "yamltext/writer.h"

namespace brindle {

Status formatInlineYAML(std::string_view text, std::string& out) {
    out.clear();
    yaml::Document doc;
    if (Status err = yaml::parseFirstDocument(text, doc); !err.ok()) return err;
    yaml::Value tree;
    if (Status err = yaml::decodeGeneric(doc, tree); !err.ok()) return err;
    yaml::sortKeysNaturally(tree);
    // Binary values that hold UTF-8 come out as ordinary strings: the writer picks the
    // binary form only for bytes that are not UTF-8.
    yaml::appendYAML(out, tree);
    return {};
}

}  // namespace brindle
