// File contents as apply, compare and the plan use them: held in the record, or left in the
// document file by the loader and read from it, whole, when they are used.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "document/config.h"
#include "platform/error.h"
#include "platform/read_stream.h"
#include "yamltext/node.h"

namespace brindle {

// The document file, open for the run, and how it stood when it was loaded.
struct DocumentFile {
    ReadStream stream;
    struct stat loaded {};
};

struct DeferredContents {
    yaml::DeferredText where;
    std::shared_ptr<const DocumentFile> file;
};

// The entry's contents: `text` views its Inline text, or its deferred text read into
// `scratch`. Error: "read DOC: ..." when the document cannot be read, or changed since it
// was loaded (another apply of it is locked out, an editor is not).
Status contentsOf(const FileEntry& entry, std::string& scratch, std::string_view& text);

// Bytes of the entry's contents, without reading them.
size_t contentsSize(const FileEntry& entry);

}  // namespace brindle
