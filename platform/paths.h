// Path helpers. Names read from data files may use '\' or '/'; the file system wants '/'.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Every '\' becomes '/'.
std::string ToNativeSeparators(std::string_view path);

// The last component after either separator ("a\\b/c.x" -> "c.x").
std::string_view BareFileName(std::string_view path);

// Everything before the last separator, or "" when there is none.
std::string_view DirectoryPart(std::string_view path);

// a + "/" + b, without doubling the separator; b absolute wins.
std::string JoinPath(std::string_view a, std::string_view b);

// The absolute, lexically normalised form of path against the current directory ("." and ".." folded).
// No file needs to exist. Empty on failure.
std::string AbsolutePath(std::string_view path);
// The same for a path of this platform, where '\' is an ordinary character of a name (a folder may
// be called "a\b"): only '/' separates.
std::string AbsoluteNativePath(std::string_view path);

// The folder that holds the running program, without a trailing separator.
std::string ExecutableDir();

// True when path names an existing regular file that this process can open for reading.
bool IsReadableFile(const std::string& path);

}  // namespace plat
