// The console log: every message on standard error as "YYYY/MM/DD HH:MM:SS message".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace brindle {

// One placeholder's value for format(): a text or an integer.
using FmtArg = std::variant<std::string_view, long long, unsigned long long>;

// Fills %s %d %o %q %#v %v (and %% ) from args, in order.
std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args);

// %q of a text: double quotes, with quote, backslash and non-printable characters escaped.
std::string quote(std::string_view text);

// Writes one log line (a line feed is added only when msg lacks one) with a single write.
void logMessage(std::string_view msg);

// Joins the operands with single spaces and logs them as one message.
void logOperands(std::initializer_list<std::string_view> operands);

// Logs msg, then ends the process at once with exit status 1.
[[noreturn]] void logFatal(std::string_view msg);

// Tests: when set, log lines are appended here (with their time stamp) instead of written.
void setLogCapture(std::string* sink);

inline FmtArg toFmtArg(std::string_view s) { return s; }
inline FmtArg toFmtArg(const std::string& s) { return std::string_view(s); }
inline FmtArg toFmtArg(const char* s) { return std::string_view(s); }
inline FmtArg toFmtArg(int v) { return static_cast<long long>(v); }
inline FmtArg toFmtArg(long v) { return static_cast<long long>(v); }
inline FmtArg toFmtArg(long long v) { return v; }
inline FmtArg toFmtArg(unsigned v) { return static_cast<unsigned long long>(v); }
inline FmtArg toFmtArg(unsigned long v) { return static_cast<unsigned long long>(v); }
inline FmtArg toFmtArg(unsigned long long v) { return v; }


template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    return formatArgs(fmt, {toFmtArg(args)...});
}

}  // namespace brindle
