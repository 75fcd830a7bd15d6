/*
 * Keeps the administrator's line as UTF-8, counting and deleting whole characters, and hands it
 * over in Windows-1252 on submission.
 */
#include "server/ServerConsole.h"

#include "platform/text.h"

size_t AdminLineModel::Chars() const {
    size_t n = 0;
    for (unsigned char c : utf8_)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void AdminLineModel::Type(const std::string& utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. A stray byte
        // counts as one.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A character cut off at the end is dropped.
        if (i + len > utf8.size()) break;
        std::string ch = utf8.substr(i, len);
        i += len;
        if (len == 1 && (c < 0x20 || c == 0x7F)) continue;
        if (Chars() >= kMaxChars) break;
        utf8_ += ch;
    }
}

void AdminLineModel::Backspace() {
    while (!utf8_.empty()) {
        unsigned char c = static_cast<unsigned char>(utf8_.back());
        utf8_.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

std::string AdminLineModel::Submit() {
    std::string out = plat::Utf8ToCp1252(utf8_);
    utf8_.clear();
    return out;
}
