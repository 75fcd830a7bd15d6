/*
 * Converts text between Windows-1252, UTF-16 units and UTF-8. Only the bytes 0x80 to 0x9F need a
 * table; the others have the same value as their code point. Both string converters go through the
 * single-character ones, so the table alone defines the mapping.
 */
#include "platform/text.h"

namespace plat {
namespace {

// 0x80..0x9F; the unassigned 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the same C1 control code.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The lead byte carries the length and the top bits, then six bits follow per byte: 0x20AC becomes
// E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

char16_t Cp1252ToUtf16(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
    return static_cast<char16_t>(c);
}

bool Utf16ToCp1252(char16_t w, unsigned char* out) {
    // The units 0x80 to 0x9F are left to the table: U+0081 is found there, U+0080 is not and
    // fails.
    if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) {
        *out = static_cast<unsigned char>(w);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == w) {
            *out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    *out = '?';
    return false;
}

std::string Cp1252ToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size());
    for (unsigned char c : ansi) AppendUtf8(out, Cp1252ToUtf16(c));
    return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            // The bits gathered so far are shifted up by six for each continuation byte in the
            // loop below.
            len = 4;
        } else {
            out.push_back('?');
            ++i;
            continue;
        }
        bool ok = i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cb = static_cast<unsigned char>(utf8[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        i += len;
        unsigned char c = '?';
        // Larger code points keep the '?', because the cast would cut 0x10041 down to 0x41, an
        // 'A'.
        if (cp <= 0xFFFF) Utf16ToCp1252(static_cast<char16_t>(cp), &c);
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string ReplaceControlChars(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // A signed char would make bytes from 0x80 up negative, and so below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace plat
