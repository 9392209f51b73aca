/*
 * Turns a tab-separated text file into rows of string fields, and converts single words to numbers
 * or strings to printable literals. Reading goes line by line: each line is cut at tabs, and
 * quoted fields then pass through the escape decoder. Fields stay strings, so a caller that wants
 * a number converts the word itself. Malformed quoting or escapes throw with path and line number.
 */
#include "data_table.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace brindle::testing_support {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape(const std::string& body, const std::string& where) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out.push_back(body[i]);
            continue;
        }
        if (++i == body.size()) throw std::runtime_error(where + ": lone backslash");
        switch (body[i]) {
            case '\\': out.push_back('\\'); break;
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 'x': {
                // A digit past the end of the body counts as -1, like a non-hex character, so
                // "\x4" at the end throws. "\x41" gives 4 * 16 + 1 = 65, the letter A.
                int hi = i + 1 < body.size() ? hexValue(body[i + 1]) : -1;
                int lo = i + 2 < body.size() ? hexValue(body[i + 2]) : -1;
                if (hi < 0 || lo < 0) throw std::runtime_error(where + ": bad \\x escape");
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default: throw std::runtime_error(where + ": unknown escape");
        }
    }
    return out;
}

}  // namespace

std::vector<DataRow> readDataTable(const std::string& name) {
    std::string path = std::string(BRINDLE_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<DataRow> rows;
    std::string line;
    // Skipped blank and comment lines are counted too, so the number matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        DataRow row{number, {}};
        std::string where = path + ":" + std::to_string(number);
        size_t pos = 0;
        while (pos < line.size()) {
            // Tabs split before quotes are looked at, so a tab inside a quoted field must be
            // written \t.
            size_t tab = line.find('\t', pos);
            std::string field = line.substr(pos, tab == std::string::npos ? tab : tab - pos);
            pos = tab == std::string::npos ? line.size() : tab + 1;
            if (field.empty()) continue;  // tabs in a run
            if (field[0] == '"') {
                // A lone quote is both first and last character, hence the size check. An empty
                // field has to be written "", since bare empty ones are dropped above.
                if (field.size() < 2 || field.back() != '"')
                    throw std::runtime_error(where + ": unclosed quote");
                field = unescape(field.substr(1, field.size() - 2), where);
            }
            row.fields.push_back(field);
        }
        rows.push_back(row);
    }
    if (rows.empty()) throw std::runtime_error(path + " has no rows");
    return rows;
}

std::optional<uint64_t> dataNumber(const std::string& word) {
    if (word == "-") return std::nullopt;
    int base = 10;
    std::string digits = word;
    // "0o17" is 15, while "0755" has no prefix and stays decimal 755.
    if (word.rfind("0o", 0) == 0) base = 8, digits = word.substr(2);
    if (word.rfind("0x", 0) == 0) base = 16, digits = word.substr(2);
    size_t used = 0;
    uint64_t value = std::stoull(digits, &used, base);
    // stoull stops at the first character it can't use: "12ab" leaves used at 2 of 4 and is
    // rejected.
    if (digits.empty() || used != digits.size()) throw std::runtime_error("bad number: " + word);
    return value;
}

std::string escapedText(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that byte 0xe9 prints as \xe9 and fits buf: four characters and the terminator.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace brindle::testing_support
