// File apply: every listed file rewritten from the document, crash-safe and in list order.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "document/config.h"

namespace brindle {

// Writes every listed file from the document with its mode; the old file stays whole
// until the new one is in place. A failure is fatal.
void ApplyFiles(const ButaneYamlConfig& doc);

// Trims each line of Unicode white space and removes one leading "#" from it.
std::string uncommentYAMLInlineContent(std::string_view text);

// The bits file apply gives the entry's file; `defaulted` when its mode string does not
// read and the default stands in.
mode_t fileApplyMode(const FileEntry& entry, bool& defaulted);
// Whether apply writes the entry's contents uncommented (the proxy file) rather than as they are.
bool uncommentedOnApply(const std::string& path);

}  // namespace brindle
