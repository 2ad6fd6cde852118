#include "mqtt/readingpayload.h"

#include "core/logline.h"

#include <charconv>

namespace tav {
namespace {

// Time stamps and units come from the program, but a quote or a control
// character must still never break the object.
void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendNumber(std::string& out, float value)
{
    // The log line's "%.1f", with a full stop. JSON has no NaN or infinity,
    // which no register decodes to; null keeps the object valid regardless.
    const double v = static_cast<double>(value);
    if (v != v || v - v != 0)
        out += "null";
    else
        out += formatFixed1(v, ".");
}

} // namespace

void readingPayload(const ReadingFields& f, std::string& out)
{
    out.clear();
    out += "{\"seq\":";
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, f.seq);
    out.append(digits, r.ptr);
    out += ",\"time\":";
    appendJsonString(out, f.time);
    out += ",\"value\":";
    appendNumber(out, f.value);
    if (f.value2) {
        out += ",\"value2\":";
        appendNumber(out, *f.value2);
    }
    out += ",\"unit\":";
    appendJsonString(out, f.unit);
    out += '}';
}

} // namespace tav
