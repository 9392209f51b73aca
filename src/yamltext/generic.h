// Decoding a node tree into a generic tree of typed values, for re-encoding YAML texts.
#pragma once

#include "platform/error.h"
#include "yamltext/node.h"
#include "yamltext/value.h"

namespace brindle::yaml {

// Decodes doc into out: aliases expanded, merge keys resolved, plain scalars typed by
// resolvePlain, quoted and block scalars strings, standard tags applied (!!binary gives
// ValueKind::Binary), other tags dropped (their scalar read as a string). Mapping keys keep
// their written order; keys of equal value keep the first place and the later value.
// No document gives Null. Errors: "yaml: unmarshal errors:\n  line N: ..." (duplicate keys,
// tags their text cannot have), "yaml: document contains excessive aliasing",
// "yaml: !!binary value contains invalid base64 data"; out is then Null.
Status decodeGeneric(const Document& doc, Value& out);

}  // namespace brindle::yaml
