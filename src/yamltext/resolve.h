// Typing of plain (unquoted, untagged) scalars, shared by the reader and the writer.
#pragma once

#include <cstdint>
#include <string_view>

namespace brindle::yaml {

struct Timestamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int nanos = 0;          // fraction of the second, kept to nanoseconds
    int offsetMinutes = 0;  // east of UTC; 0 for "Z", no zone, or a date alone
};

enum class PlainKind { Null, Bool, Int, Uint, Float, Timestamp, String };

struct PlainValue {
    PlainKind kind = PlainKind::String;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double floating = 0;
    Timestamp timestamp;
};

// The words of the resolution table, one list each, for the reader to type and the writer
// to quote by.

// The null words: the empty text, "~", "null", "Null", "NULL".
bool isNullWord(std::string_view text);

// true, True, TRUE, false, False, FALSE: what a plain scalar reads as a boolean.
bool trueFalseWord(std::string_view text, bool& out);

// The YAML 1.1 boolean words y, Y, yes, Yes, YES, on, On, ON and their false forms n, N,
// no, No, NO, off, Off, OFF: booleans for a !!bool tag and for boolean fields, never typed
// from a plain scalar, but quoted by the writer so no reader takes them as booleans.
bool yesNoWord(std::string_view text, bool& out);

// Reads an unquoted, untagged scalar by the plain scalar resolution table.
PlainValue resolvePlain(std::string_view text);

// The short tag of a kind as error texts name it: "!!null", "!!bool", "!!int" (also for
// Uint), "!!float", "!!timestamp", "!!str".
const char* shortTag(PlainKind kind);

}  // namespace brindle::yaml
