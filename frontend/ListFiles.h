// The launcher's text files: the server lists and the client's configuration file. On disk they are
// Windows-1252 with CR LF line ends; in memory every entry is UTF-8, as the forms show it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace frontend {

// A line ends at CR, at LF or at CR LF; a last line without an end is still an entry, an empty line is an
// empty entry, and nothing after the last line end adds none. Bytes stay as they are.
std::vector<std::string> SplitLines(std::string_view bytes);
// Every entry followed by CR LF, the last one included; no entries give no bytes.
std::string JoinLines(const std::vector<std::string>& lines);

enum class ReadResult { Ok, Missing, Failed };

// Reads a whole list file into UTF-8 entries. Missing when there is no such file; Failed (with a reason)
// when it exists but cannot be read, so that the caller can keep from overwriting it.
ReadResult ReadListFile(const std::string& path, std::vector<std::string>* entries, std::string* error);

// Writes UTF-8 entries as a Windows-1252 list file. The bytes go to a temporary file beside it that is
// flushed to disk and then renamed over the old one, so a crash never leaves half a list.
bool WriteListFile(const std::string& path, const std::vector<std::string>& entries, std::string* error);

}  // namespace frontend
