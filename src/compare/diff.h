// The line differ behind compare: the edit script between two texts and its unified report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

// A text cut into lines: line i is text[starts[i], starts[i + 1]).
struct TextLines {
    std::string_view text;
    std::vector<size_t> starts;  // one entry more than there are lines; the last is text.size()
};

// One step of an edit script. A deletion removes host lines [hostBegin, hostEnd) where the
// inline text stands at inlineBegin (== inlineEnd); an insertion adds inline lines
// [inlineBegin, inlineEnd) before host line hostBegin (== hostEnd).
struct EditOp {
    bool insert = false;
    size_t hostBegin = 0;
    size_t hostEnd = 0;
    size_t inlineBegin = 0;
    size_t inlineEnd = 0;
    bool operator==(const EditOp&) const = default;
};

// How many values of the search frontiers are kept pass by pass before the search falls back
// to sparse checkpoints and recomputes the passes between them on the way back.
inline constexpr size_t kFrontierKeepLimit = size_t{1} << 22;

// Cuts text after every line feed; each line keeps its line feed, an unterminated tail is a line.
TextLines splitLines(std::string_view text);

// Number of lines of t.
inline size_t lineCount(const TextLines& t) { return t.starts.size() - 1; }

// Line i of t, line feed included.
inline std::string_view lineAt(const TextLines& t, size_t i) {
    return t.text.substr(t.starts[i], t.starts[i + 1] - t.starts[i]);
}

// Numbers the lines of both texts: a line of a and a line of b get the same number exactly
// when they are equal byte for byte.
void internLines(const TextLines& a, const TextLines& b, std::vector<uint32_t>& idsA,
                 std::vector<uint32_t>& idsB);

// The edit script from a to b (line numbers from internLines), in host order.
// keepLimit bounds the frontier values kept pass by pass; tests lower it to force checkpoints.
std::vector<EditOp> editScript(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                               size_t keepLimit = kFrontierKeepLimit);

// Appends the hunks of ops (header lines and bodies) to out.
void appendHunks(std::string& out, const TextLines& host, const TextLines& inl,
                 const std::vector<EditOp>& ops);

// The whole report for one file: the two label lines and the hunks, or the empty text when
// the host text and the inline text are equal.
std::string diffReport(std::string_view path, std::string_view hostText,
                       std::string_view inlineText);

}  // namespace brindle
