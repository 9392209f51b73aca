// Reader of the shared rule tables in tests/data (format in tests/data/README.md): one row a
// case, quoted fields unescaped, words as written. A malformed table fails the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindle::testing_support {

struct DataRow {
    int line = 0;                     // in the table, for failure messages
    std::vector<std::string> fields;
};

// The rows of tests/data/NAME; throws std::runtime_error when it cannot be read or parsed.
std::vector<DataRow> readDataTable(const std::string& name);

// A number word ("0o" octal, "0x" hexadecimal, else decimal), or none for the word "-".
std::optional<uint64_t> dataNumber(const std::string& word);

// A text as a C-like literal with escapes, for failure messages.
std::string escapedText(const std::string& text);

}  // namespace brindle::testing_support
