// The client configuration file "Voltrix.cfg", written by the launcher and read once at the join.
#pragma once

// Host and nickname as read from the configuration file (Windows-1252 bytes, NUL-terminated).
struct ClientConfig {
    char host[16] = {};
    char nickname[32] = {};
};

// Reads the two lines of a configuration file: each line to its end (LF, with a CR before it
// dropped; the last line may lack an end), keeping at most 15 characters of the host and 31 of the
// nickname; a missing line reads as empty. False when the file cannot be opened.
bool ReadClientConfig(const char* path, ClientConfig* out);

