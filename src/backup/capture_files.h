// File capture: each listed file's contents and mode, for the dated document.
#pragma once

#include <functional>

#include "document/config.h"
#include "document/write_config.h"

namespace brindle {

// Takes each captured entry as it is made; its contents live only until the call returns.
using CapturedFile = std::function<void(const FileEntry&)>;

// Captures each listed file's text and mode string. Returns who may read a document holding
// the captured contents: owner only when others could not read some captured file by its
// path (the file or a directory on the way shuts them out, or its access list names users
// or groups). With `emit`, each entry is handed on as it is captured and kept without its
// contents, so only one file's text is held at a time.
Privacy CaptureFiles(ButaneYamlConfig& doc, const CapturedFile& emit = nullptr);

}  // namespace brindle
