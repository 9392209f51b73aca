#include "platform/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/sys.h"
#include "platform/unicode.h"

namespace brindle {

namespace {

std::string* g_capture = nullptr;

void appendDecimal(std::string& out, const FmtArg& a) {
    if (auto* s = std::get_if<std::string_view>(&a)) {
        out.append(*s);
    } else if (auto* i = std::get_if<long long>(&a)) {
        out.append(std::to_string(*i));
    } else {
        out.append(std::to_string(std::get<unsigned long long>(a)));
    }
}

void appendOctal(std::string& out, const FmtArg& a) {
    char buf[32];
    if (auto* i = std::get_if<long long>(&a)) {
        long long v = *i;
        if (v < 0) {
            out.push_back('-');
            std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(-v));
        } else {
            std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(v));
        }
        out.append(buf);
    } else if (auto* u = std::get_if<unsigned long long>(&a)) {
        std::snprintf(buf, sizeof buf, "%llo", *u);
        out.append(buf);
    } else {
        out.append(std::get<std::string_view>(a));
    }
}

void appendQuoted(std::string& out, const FmtArg& a) {
    if (auto* s = std::get_if<std::string_view>(&a)) {
        out.append(quote(*s));
    } else {
        appendDecimal(out, a);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 0;
        char32_t cp = decodeUtf8(text, i, len);
        if (cp == kInvalidCodePoint) {
            unsigned char b = static_cast<unsigned char>(text[i]);
            out.append("\\x").push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
            i += 1;
            continue;
        }
        switch (cp) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\a': out.append("\\a"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\v': out.append("\\v"); break;
            default:
                if (isPrintableForQuote(cp)) {
                    out.append(text.substr(i, len));
                } else if (cp < 0x80) {
                    out.append("\\x").push_back(hex[cp >> 4]);
                    out.push_back(hex[cp & 15]);
                } else if (cp < 0x10000) {
                    out.append("\\u");
                    for (int sh = 12; sh >= 0; sh -= 4) out.push_back(hex[(cp >> sh) & 15]);
                } else {
                    out.append("\\U");
                    for (int sh = 28; sh >= 0; sh -= 4) out.push_back(hex[(cp >> sh) & 15]);
                }
        }
        i += len;
    }
    out.push_back('"');
    return out;
}

std::string formatArgs(std::string_view fmt, std::initializer_list<FmtArg> args) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto next = args.begin();
    auto take = [&]() -> const FmtArg* { return next == args.end() ? nullptr : &*next++; };
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 == fmt.size()) {
            out.push_back(c);
            continue;
        }
        char verb = fmt[++i];
        bool sharp = false;
        if (verb == '#' && i + 1 < fmt.size()) {
            sharp = true;
            verb = fmt[++i];
        }
        if (verb == '%') {
            out.push_back('%');
            continue;
        }
        const FmtArg* a = take();
        if (!a) {
            out.append("%!").push_back(verb);
            out.append("(MISSING)");
            continue;
        }
        switch (verb) {
            case 'q': appendQuoted(out, *a); break;
            case 'v':
                if (sharp) appendQuoted(out, *a);
                else appendDecimal(out, *a);
                break;
            case 'o': appendOctal(out, *a); break;
            case 's':
            case 'd':
            default: appendDecimal(out, *a); break;
        }
    }
    return out;
}

void logMessage(std::string_view msg) {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line;
    line.reserve(msg.size() + 21);
    line.append(stamp).append(msg);
    if (msg.empty() || msg.back() != '\n') line.push_back('\n');
    if (g_capture) {
        g_capture->append(line);
        return;
    }
    // Errors writing the log cannot be reported anywhere else.
    (void)sys::writeAll(STDERR_FILENO, line.data(), line.size());
}

void logOperands(std::initializer_list<std::string_view> operands) {
    std::string msg;
    bool first = true;
    for (std::string_view op : operands) {
        if (!first) msg.push_back(' ');
        msg.append(op);
        first = false;
    }
    logMessage(msg);
}

void logFatal(std::string_view msg) {
    logMessage(msg);
    _exit(1);
}

void setLogCapture(std::string* sink) { g_capture = sink; }

}  // namespace brindle
