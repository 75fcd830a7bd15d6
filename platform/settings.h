// The per-user settings store that stands in for the registry: one small typed key/value file,
// ${XDG_CONFIG_HOME:-~/.config}/voltrix/settings.ini, with one [section] per key path. The
// machine-wide root is a read-only file, /etc/xdg/voltrix/settings.ini, normally absent.
// Key paths and value names compare case-insensitively, as registry names do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace plat {

enum class ValueType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct SettingsKey;

}  // namespace plat

using HKEY = plat::SettingsKey*;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

namespace plat {

// Opens the key at path ('\' separated) below a root. Keys exist implicitly; a writable key of the
// machine-wide root is refused (E_ACCESSDENIED-like E_FAIL). Returns S_OK and a handle to close.
HRESULT OpenSettingsKey(HKEY root, std::string_view path, bool writable, HKEY* out);
void CloseSettingsKey(HKEY key);

// Reads a value; false when the file, the key or the value is missing or unreadable.
bool ReadSettingsValue(HKEY key, std::string_view name, ValueType* type, std::vector<uint8_t>* data);

// Writes a value atomically (temporary file, fsync, rename) under an advisory lock, so that two
// programs writing at once lose neither write and a crash mid-write keeps the previous file.
bool WriteSettingsValue(HKEY key, std::string_view name, ValueType type, const void* data, size_t size);

std::string UserSettingsFile();
std::string MachineSettingsFile();

// Tests point the store at files of their own (empty restores the defaults).
void SetSettingsFilesForTesting(const std::string& user, const std::string& machine);
// Tests simulate a crash mid-write: the next write stops after this many bytes of the new file.
void SetSettingsWriteFaultForTesting(long afterBytes);

}  // namespace plat
