/*
 * Turns the text files of a level into data without touching the level itself. The scene
 * description is read as tokens separated by whitespace; the sound and spawn files are first cut
 * into lines, and each line then has a fixed meaning by its place in the sequence. Broken numbers
 * in those lines become 0 or the nearest limit instead of an error, so a bad value does not shift
 * the lines after it. Sound settings go to a sink as they are read, while scene models and spawn
 * points are returned as lists.
 */
#include "game/LevelFiles.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

// Plain comparisons do not depend on the locale and also work for negative char values, for which
// std::isspace is undefined.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whitespace-separated tokens, one at a time.
class Tokens {
public:
    // Keeps a reference, so the text must outlive the reader.
    explicit Tokens(const std::string& text) : m_text(text) {}
    bool Next(std::string* token) {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
        if (m_pos >= m_text.size()) return false;
        const size_t start = m_pos;
        while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) ++m_pos;
        token->assign(m_text, start, m_pos - start);
        return true;
    }

private:
    const std::string& m_text;
    size_t m_pos = 0;
};

// A whole token as a decimal integer (optional sign) within [low, high].
bool ParseInteger(const std::string& token, int64_t low, int64_t high, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    // An empty token or a lone sign is not a number.
    if (i == token.size()) return false;
    int64_t value = 0;
    for (; i < token.size(); ++i) {
        if (!IsDigit(token[i])) return false;
        value = value * 10 + (token[i] - '0');
        // Tested after each digit, so the value is at most 2^40 before the next multiplication by
        // ten and cannot overflow 64 bits, however long the token is.
        if (value > (int64_t(1) << 40)) return false;
    }
    value = negative ? -value : value;
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

// Fails only when one of the three extents is missing or not an integer. The model list simply
// ends at the first group of number, flag and name that does not parse: "0 1 a.x 1 0 b.x end"
// gives two models, and an incomplete last group is dropped.
bool ReadSceneInfo(const std::string& text, SceneInfo* out) {
    *out = SceneInfo{};
    Tokens tokens(text);
    std::string token;
    int64_t extents[3];
    for (auto& e : extents) {
        if (!tokens.Next(&token) || !ParseInteger(token, INT32_MIN, INT32_MAX, &e)) return false;
    }
    out->extentX = int32_t(extents[0]), out->extentY = int32_t(extents[1]), out->extentZ = int32_t(extents[2]);
    for (;;) {
        std::string number, flag, word;
        int64_t unused, flagValue;
        // The number must lie in 0 to 65535, but its value is not used; a model is known by its
        // place in the list.
        if (!tokens.Next(&number) || !ParseInteger(number, 0, 65535, &unused)) break;
        if (!tokens.Next(&flag) || !ParseInteger(flag, INT32_MIN, INT32_MAX, &flagValue)) break;
        if (!tokens.Next(&word)) break;
        SceneModelEntry entry;
        entry.flag = int32_t(flagValue);
        // An overlong name still makes an entry, with an empty file, so the models after it keep
        // their places.
        entry.tooLong = word.size() > kLevelMaxPath;
        if (!entry.tooLong) entry.file = word;
        out->models.push_back(std::move(entry));
    }
    return true;
}

// Empty lines are dropped, so "a", a blank line and "b" give two lines; a line of spaces still
// counts. A last line without a line break is kept.
std::vector<std::string> ReadLevelLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t length = end - pos;
        if (length > 0 && text[pos + length - 1] == '\r') --length;
        // Cut, not split: the rest of an overlong line must not become a line of its own.
        if (length > 0) lines.emplace_back(text, pos, std::min(length, kLevelMaxLine));
        pos = end + 1;
    }
    return lines;
}

// Reads the number at the start of the line and ignores what follows: "250 m" gives 250, and a
// line without digits gives 0. The sign is handled here because std::from_chars accepts no leading
// plus.
float ReadLevelNumber(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && IsSpace(line[i])) ++i;
    const size_t signAt = i;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
    const size_t digitsAt = i;
    size_t digits = 0;
    while (i < line.size() && IsDigit(line[i])) ++i, ++digits;
    if (i < line.size() && line[i] == '.') {
        ++i;
        while (i < line.size() && IsDigit(line[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    const size_t mantissaEnd = i;
    bool negativeExponent = false;
    // An exponent counts only if a digit follows it, so "2e" and "2e+" both read as 2.
    if (i < line.size() && (line[i] == 'e' || line[i] == 'E')) {
        size_t j = i + 1;
        if (j < line.size() && (line[j] == '+' || line[j] == '-')) negativeExponent = line[j++] == '-';
        if (j < line.size() && IsDigit(line[j])) {
            while (j < line.size() && IsDigit(line[j])) ++j;
            i = j;
        } else {
            negativeExponent = false;
        }
    }
    const bool negative = line[signAt] == '-';
    double value = 0;
    const auto r = std::from_chars(line.data() + digitsAt, line.data() + i, value, std::chars_format::general);
    // The error code does not tell which side was passed, so the text must: "1e999" is too large,
    // "1e-999" too small.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large becomes the largest float, too small zero.
        bool overflow = !negativeExponent;
        // Without an exponent, a digit other than 0 before the point means a huge number;
        // otherwise it is a tiny fraction.
        if (i == mantissaEnd) {
            overflow = false;
            for (size_t k = digitsAt; k < mantissaEnd && line[k] != '.'; ++k) overflow = overflow || line[k] != '0';
        }
        value = overflow ? DBL_MAX : 0;
    } else if (r.ec != std::errc()) {
        value = 0;
    }
    // Converting a double beyond the float range is undefined, so the value is capped first; this
    // also brings DBL_MAX down.
    if (value > FLT_MAX) value = FLT_MAX;
    return float(negative ? -value : value);
}

// Drops the fraction, so "2.9" gives 2, and clamps before the cast, which would be undefined out
// of range. The value passes through a float, so whole numbers above 16777216 may be rounded.
int32_t ReadLevelCount(const std::string& line) {
    const double v = std::trunc(double(ReadLevelNumber(line)));
    if (v <= double(INT32_MIN)) return INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

void ReadSoundConfig(const std::vector<std::string>& lines, SoundConfigSink* sink) {
    int state = -1;
    int32_t count = 0, instance = 0;
    float x = 0, y = 0, z = 0, minimum = 0;
    for (const std::string& line : lines) {
        ++state;
        switch (state) {
            case 0:
                count = ReadLevelCount(line);
                instance = 0;
                break;
            case 1:
                sink->NewSound(count, line);
                break;
            case 2:
            case 5:
                x = ReadLevelNumber(line);
                break;
            case 3:
            case 6:
                y = ReadLevelNumber(line);
                break;
            case 4:
                z = ReadLevelNumber(line);
                sink->Position(x, y, z);
                break;
            case 7:
                z = ReadLevelNumber(line);
                sink->Velocity(x, y, z);
                break;
            case 8:
                minimum = ReadLevelNumber(line);
                break;
            default:
                sink->Distances(minimum, ReadLevelNumber(line));
                // State 1 makes the next line the position of another instance, without a new
                // count or file; -1 starts a new sound. A count of 2 thus takes 2 + 2 * 8 = 18
                // lines, and a count of 0 or less still takes one instance of 10.
                if (instance + 1 < count) {
                    state = 1;
                    ++instance;
                    sink->NextInstance();
                } else {
                    state = -1;
                    instance = 0;
                }
                break;
        }
    }
}

// Six lines make a point: x, y, z, then yaw, pitch and roll in degrees. Fourteen lines give two
// points, and the two left over are dropped. A maxCount of 0 or less gives none.
std::vector<D3DXMATRIX> ReadSpawnPoints(const std::vector<std::string>& lines, int32_t maxCount) {
    constexpr float kRadiansPerDegree = 0.017453292f;
    std::vector<D3DXMATRIX> points;
    float v[6];
    int k = 0;
    for (const std::string& line : lines) {
        if (int32_t(points.size()) >= maxCount) break;
        v[k++] = ReadLevelNumber(line);
        if (k < 6) continue;
        k = 0;
        D3DXMATRIX m;
        plat::MatrixRotationYawPitchRoll(&m, v[3] * kRadiansPerDegree, v[4] * kRadiansPerDegree,
                                         v[5] * kRadiansPerDegree);
        // The position goes into the last row, as Direct3D's row vectors need, and only after the
        // rotation call, which fills the whole matrix.
        m.m[3][0] = v[0], m.m[3][1] = v[1], m.m[3][2] = v[2];
        points.push_back(m);
    }
    return points;
}

// Binary mode keeps carriage returns, which ReadLevelLines strips. An empty file succeeds with
// empty text; if the file cannot be opened, the text is left unchanged.
bool ReadLevelTextFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
