// "ANSI" text is Windows-1252 everywhere: one fixed single-byte code page, independent of the locale.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The UTF-16 unit for a Windows-1252 byte (the five unassigned bytes map to themselves, as Windows does).
char16_t Cp1252ToUtf16(unsigned char c);

// The Windows-1252 byte for a UTF-16 unit; false (and '?') when the code page has no such character.
bool Utf16ToCp1252(char16_t w, unsigned char* out);

// Windows-1252 <-> UTF-8, for text that crosses into SDL and ImGui. Unmappable characters become '?'.
std::string Cp1252ToUtf8(std::string_view ansi);
std::string Utf8ToCp1252(std::string_view utf8);

// Replaces control characters (below 0x20, and 0x7F) with '?', for text from peers that reaches a log.
std::string ReplaceControlChars(std::string_view text);

}  // namespace plat
