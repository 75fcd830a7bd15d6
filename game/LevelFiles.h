// Readers of the level's text files: the level description "SceneInfo.txt" (tokens), and the
// line-based "sounds.cfg" and "Respawns.txt". Pure functions on the file's text, so that bad files
// can be tried without a device or sound output; none of them fails on any input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/D3DNames.h"

// Model file names are at most this long, and so is the full path built from one.
constexpr size_t kLevelMaxPath = 259;
// Lines of sounds.cfg and Respawns.txt hold at most this many characters; the rest of a longer line
// is dropped.
constexpr size_t kLevelMaxLine = 99;

struct SceneModelEntry {
    int32_t flag = 0;
    std::string file;      // as written, relative to the level folder
    bool tooLong = false;  // the name passes 259 characters: the entry keeps its place but loads nothing
};

struct SceneInfo {
    int32_t extentX = 0, extentY = 0, extentZ = 0;
    std::vector<SceneModelEntry> models;  // the mesh ids are the positions here
};

// False when the three header integers cannot be read. Entries are read until the end or the first
// one whose three tokens cannot all be read.
bool ReadSceneInfo(const std::string& text, SceneInfo* out);

// The non-empty lines of a text file: LF or CR LF ends a line, empty lines are dropped, longer lines
// are cut to kLevelMaxLine characters. A line of blanks is not empty.
std::vector<std::string> ReadLevelLines(const std::string& text);

// The decimal number at the start of a line (leading blanks skipped, anything after it ignored), 0
// when there is none. Independent of the locale; never infinite (held to the float range).
float ReadLevelNumber(const std::string& line);
// The number truncated toward zero, held to the int range.
int32_t ReadLevelCount(const std::string& line);

// What sounds.cfg asks for, in file order: each sound's count and file, then for each instance its
// position, velocity and distances; NextInstance comes after the eighth number of an instance when
// another instance follows.
class SoundConfigSink {
public:
    virtual ~SoundConfigSink() = default;
    virtual void NewSound(int32_t count, const std::string& file) = 0;
    virtual void Position(float x, float y, float z) = 0;
    virtual void Velocity(float x, float y, float z) = 0;
    virtual void Distances(float minimum, float maximum) = 0;
    virtual void NextInstance() = 0;
};
void ReadSoundConfig(const std::vector<std::string>& lines, SoundConfigSink* sink);

// Spawn points from Respawns.txt's lines: groups of x, y, z, yaw, pitch, roll (degrees); at most
// maxCount groups, an incomplete last group dropped.
std::vector<D3DXMATRIX> ReadSpawnPoints(const std::vector<std::string>& lines, int32_t maxCount);

// The whole file; false when it cannot be opened or read.
bool ReadLevelTextFile(const std::string& path, std::string* text);
