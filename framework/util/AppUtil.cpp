/*
 * Times the running program and moves settings, text and media-file paths through buffers the
 * caller supplies. AppTimer reads the current clock and hands it, with the matching set of three
 * saved moments in g_timer, to ApplyTimer, which carries out the command. The settings helpers go
 * through ReadValue and WriteValue: the readers turn a failure into the default, while the writers
 * pass it back. hrFindMediaFile builds on GetSdkMediaPath, whose result sits in one shared buffer.
 * Neither that buffer nor g_timer is locked, so calls that touch them must not overlap.
 */
#include "framework/util/AppUtil.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"

namespace {

int64_t SteadyTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Integer division drops what lies below a millisecond before scaling: 1234567890 ticks become
// 1234 and then 1.234 seconds.
double SteadySeconds() {
    return static_cast<double>(SteadyTicks() / 1000000) * 0.001;
}

const AppTimerClock kSteadyClock{true, 1000000000, &SteadyTicks, &SteadySeconds};

// Holds the three moments twice, in counter ticks and in seconds; usesCounter says which set is
// live. A stop value of zero means that no stop moment is held.
struct TimerState {
    const AppTimerClock* clock = &kSteadyClock;
    bool initialised = false;
    bool usesCounter = false;
    int64_t ticksPerSecond = 0;
    int64_t stopTicks = 0, lastElapsedTicks = 0, baseTicks = 0;
    double stopSecs = 0.0, lastElapsedSecs = 0.0, baseSecs = 0.0;
    bool stopped = true;
};
TimerState g_timer;

// Works alike on integer ticks and on seconds. Differences are taken in T before the conversion to
// float, so a large clock value does not swallow the short span being measured.
template <typename T>
float ApplyTimer(int command, T clockNow, T& stop, T& lastElapsed, T& base, T advance, double perSecond) {
    // A held stop moment stands in for the clock, which freezes app time and makes a second
    // TIMER_STOP keep the first moment. TIMER_START needs the real clock to measure the pause, and
    // absolute time runs on regardless.
    T now = (stop != 0 && command != TIMER_START && command != TIMER_GETABSOLUTETIME) ? stop : clockNow;
    auto secs = [perSecond](T v) { return static_cast<float>(static_cast<double>(v) / perSecond); };
    switch (command) {
        case TIMER_RESET:
            base = now;
            lastElapsed = now;
            stop = 0;
            g_timer.stopped = false;
            return 0.0f;
        case TIMER_START:
            // Moves base on by the length of the pause, so app time resumes where it stopped. With
            // base 10, stop 15 and a start at 20, base becomes 15 and app time is 5 again. On a
            // fresh timer base and stop are 0, so base becomes now and app time begins at 0.
            if (g_timer.stopped) base += now - stop;
            stop = 0;
            lastElapsed = now;
            g_timer.stopped = false;
            return 0.0f;
        case TIMER_STOP:
            stop = now;
            lastElapsed = now;
            g_timer.stopped = true;
            return 0.0f;
        case TIMER_ADVANCE:
            stop += advance;
            return 0.0f;
        case TIMER_GETABSOLUTETIME:
            return secs(now);
        case TIMER_GETAPPTIME:
            return secs(now - base);
        case TIMER_GETELAPSEDTIME: {
            const T elapsed = now - lastElapsed;
            lastElapsed = now;
            return secs(elapsed);
        }
        default:
            return -1.0f;
    }
}

HRESULT ReadValue(HKEY key, const char* name, plat::ValueType* type, std::vector<uint8_t>* data) {
    if (!key || !name) return E_FAIL;
    return plat::ReadSettingsValue(key, name, type, data) ? S_OK : E_FAIL;
}

HRESULT WriteValue(HKEY key, const char* name, plat::ValueType type, const void* data, size_t size) {
    if (!key || !name) return E_FAIL;
    return plat::WriteSettingsValue(key, name, type, data, size) ? S_OK : E_FAIL;
}

// Copies text into out when it fits with its zero; otherwise out is left as an empty text.
bool CopyFitting(char* out, size_t outSize, const std::string& text) {
    if (outSize == 0) return false;
    if (text.size() + 1 > outSize) {
        out[0] = 0;
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

char g_mediaPath[MAX_PATH];

}  // namespace

float AppTimer(int command) {
    TimerState& t = g_timer;
    // The choice between counter and seconds is made once and then kept.
    // SetAppTimerClockForTesting replaces the whole state, so the next call chooses again.
    if (!t.initialised) {
        t.initialised = true;
        t.usesCounter = t.clock->hasCounter && t.clock->frequency > 0;
        t.ticksPerSecond = t.clock->frequency;
    }
    if (command < TIMER_RESET || command > TIMER_GETELAPSEDTIME) return -1.0f;
    if (t.usesCounter) {
        return ApplyTimer<int64_t>(command, t.clock->counter(), t.stopTicks, t.lastElapsedTicks, t.baseTicks,
                                   t.ticksPerSecond / 10, static_cast<double>(t.ticksPerSecond));
    }
    return ApplyTimer<double>(command, t.clock->seconds(), t.stopSecs, t.lastElapsedSecs, t.baseSecs, 0.1, 1.0);
}

// Keeps the pointer, not a copy, so the given clock must live as long as the timer may use it.
// Null goes back to the steady clock.
void SetAppTimerClockForTesting(const AppTimerClock* clock) {
    g_timer = TimerState{};
    g_timer.clock = clock ? clock : &kSteadyClock;
}

HRESULT hrReadRegString(HKEY key, const char* name, char* out, DWORD outSize, const char* def) {
    if (!out || outSize == 0) return S_OK;
    plat::ValueType type{};
    std::vector<uint8_t> data;
    if (SUCCEEDED(ReadValue(key, name, &type, &data))) {
        // The stored type is not looked at, and the bytes are cut to the buffer. With outSize 8,
        // ten stored bytes copy as eight and the zero then replaces the last; four stored bytes
        // put the zero at index 4.
        const size_t n = std::min<size_t>(data.size(), outSize);
        std::memcpy(out, data.data(), n);
        // Always terminated inside the buffer, whatever the stored bytes hold.
        out[n < outSize ? n : outSize - 1] = 0;
        return S_OK;
    }
    CopyAnsi(out, def ? def : "", static_cast<int>(outSize));
    return S_OK;
}

HRESULT hrWriteRegString(HKEY key, const char* name, const char* text) {
    if (!text) return E_FAIL;
    return WriteValue(key, name, plat::ValueType::String, text, std::strlen(text) + 1);
}

HRESULT hrReadRegDword(HKEY key, const char* name, DWORD* out, DWORD def) {
    if (!out) return S_OK;
    plat::ValueType type{};
    std::vector<uint8_t> data;
    // A value of another size is treated as missing rather than read as stray bytes.
    if (SUCCEEDED(ReadValue(key, name, &type, &data)) && data.size() == 4) std::memcpy(out, data.data(), 4);
    else *out = def;
    return S_OK;
}

HRESULT hrWriteRegDword(HKEY key, const char* name, DWORD value) {
    return WriteValue(key, name, plat::ValueType::Dword, &value, 4);
}

HRESULT hrReadRegBool(HKEY key, const char* name, BOOL* out, BOOL def) {
    if (!out) return S_OK;
    // The flag is kept as a 4-byte number and comes back as stored, so a nonzero value other than
    // 1 is not folded to TRUE.
    DWORD v = 0;
    hrReadRegDword(key, name, &v, static_cast<DWORD>(def));
    *out = static_cast<BOOL>(v);
    return S_OK;
}

HRESULT hrWriteRegBool(HKEY key, const char* name, BOOL value) {
    return hrWriteRegDword(key, name, static_cast<DWORD>(value));
}

HRESULT hrReadRegGuid(HKEY key, const char* name, GUID* out, const GUID* def) {
    if (!out) return S_OK;
    plat::ValueType type{};
    std::vector<uint8_t> data;
    if (SUCCEEDED(ReadValue(key, name, &type, &data)) && data.size() == 16) std::memcpy(out, data.data(), 16);
    else if (def) std::memcpy(out, def, 16);
    else std::memset(out, 0, 16);
    return S_OK;
}

HRESULT hrWriteRegGuid(HKEY key, const char* name, GUID value) {
    // Puts the fields at offsets 0, 4, 6 and 8 as they lie in a GUID, because hrReadRegGuid copies
    // the 16 bytes back in one piece.
    uint8_t bytes[16];
    std::memcpy(bytes, &value.Data1, 4);
    std::memcpy(bytes + 4, &value.Data2, 2);
    std::memcpy(bytes + 6, &value.Data3, 2);
    std::memcpy(bytes + 8, value.Data4, 8);
    return WriteValue(key, name, plat::ValueType::Binary, bytes, 16);
}

void AnsiToWideN(WCHAR* out, const char* in, int count) {
    if (!out || !in || count == 0) return;
    if (count < 0) count = static_cast<int>(std::strlen(in)) + 1;
    int i = 0;
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. With count 4,
    // "hello" comes out as "hel" and a zero.
    for (; i < count - 1 && in[i]; ++i) out[i] = plat::Cp1252ToUtf16(static_cast<unsigned char>(in[i]));
    out[i] = 0;
    // Writes the last counted cell even when the text ended sooner, so count must not exceed what
    // out really holds.
    out[count - 1] = 0;
}

void WideToAnsiN(char* out, const WCHAR* in, int count) {
    if (!out || !in || count == 0) return;
    if (count < 0) {
        int len = 0;
        while (in[len]) ++len;
        count = len + 1;
    }
    int i = 0;
    for (; i < count - 1 && in[i]; ++i) {
        // Each 16-bit unit makes one byte, so a surrogate pair makes two. The '?' is what gets
        // written if the conversion leaves c untouched.
        unsigned char c = '?';
        plat::Utf16ToCp1252(in[i], &c);
        out[i] = static_cast<char>(c);
    }
    out[i] = 0;
    out[count - 1] = 0;
}

void CopyAnsi(char* out, const char* in, int count) {
    if (!out || !in || count == 0) return;
    if (count < 0) {
        std::memcpy(out, in, std::strlen(in) + 1);
        return;
    }
    // strncpy fills the rest of count with zeros after a short text but adds none after one that
    // is too long, hence the forced zero below.
    std::strncpy(out, in, static_cast<size_t>(count));
    out[count - 1] = 0;
}

// The result is never null, and the next call overwrites it; hrFindMediaFile copies it into a
// string at once.
const char* GetSdkMediaPath() {
    g_mediaPath[0] = 0;
    HKEY key = nullptr;
    if (FAILED(plat::OpenSettingsKey(HKEY_LOCAL_MACHINE, "Software\\Voltrix Apps\\Media", false, &key))) return g_mediaPath;
    plat::ValueType type{};
    std::vector<uint8_t> data;
    if (plat::ReadSettingsValue(key, "Media Root", &type, &data)) {
        std::string root(data.begin(), data.end());
        root = root.c_str();  // up to the stored zero
        // A root too long for the buffer with its suffix counts as unreadable.
        if (!CopyFitting(g_mediaPath, sizeof g_mediaPath, root + "\\Media\\")) g_mediaPath[0] = 0;
    }
    plat::CloseSettingsKey(key);
    return g_mediaPath;
}

HRESULT hrFindMediaFile(char* out, size_t outSize, const char* name) {
    if (!out || !name || outSize == 0) return E_INVALIDARG;
    // On E_FAIL the content of out varies: empty when the full path is unusable or a found path
    // does not fit, but the given name, perhaps cut, when the file is found nowhere. Callers must
    // go by the result, not by out.
    out[0] = 0;
    const std::string full = plat::AbsolutePath(name);
    if (full.empty() || full.size() > 1024) return E_FAIL;
    if (plat::IsReadableFile(full)) return CopyFitting(out, outSize, full) ? S_OK : E_FAIL;
    const std::string bare(plat::BareFileName(full));
    if (plat::IsReadableFile(bare)) return CopyFitting(out, outSize, bare) ? S_OK : E_FAIL;
    // The media folder is kept as "<root>\Media\"; the caller opens the file, so it gets the
    // path the platform opens: the root as stored (a backslash there is part of a folder name).
    std::string media = GetSdkMediaPath();
    const std::string_view suffix = "\\Media\\";
    // The strict size test turns away a bare suffix, which is what an empty stored root yields. A
    // root of /srv/data gives /srv/data/Media/ and the bare name.
    if (media.size() > suffix.size() && std::string_view(media).substr(media.size() - suffix.size()) == suffix) {
        media = media.substr(0, media.size() - suffix.size()) + "/Media/" + bare;
        if (plat::IsReadableFile(media)) return CopyFitting(out, outSize, media) ? S_OK : E_FAIL;
    }
    CopyAnsi(out, name, static_cast<int>(std::min<size_t>(outSize, 0x7FFFFFFF)));
    return E_FAIL;
}

HRESULT hrTrace(const char* file, long line, HRESULT code, const char* message) {
    char where[256];
    std::snprintf(where, sizeof where, "%s(%ld): ", file ? file : "", line);
    // Just this prefix passes through the fixed buffer and may be cut. The message is written
    // whole and not as a format, so a percent sign in it prints as it is.
    std::fputs(where, stderr);
    if (message) std::fputs(message, stderr);
    if (code != 0) std::fprintf(stderr, "(hr=%08x)\n", static_cast<uint32_t>(code));
    std::fputs("\n", stderr);
    return code;
}

BOOL StringToGuid(const char* text, GUID* out) {
    if (!out) return FALSE;
    std::memset(out, 0, sizeof *out);
    if (!text) return FALSE;
    unsigned int d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    // The X conversions store unsigned int, so locals take the numbers first and are narrowed
    // afterwards. Fewer than eleven numbers means failure, with out left zeroed.
    const int n = std::sscanf(text, "{%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                              &b[3], &b[4], &b[5], &b[6], &b[7]);
    if (n != 11) return FALSE;
    out->Data1 = d1;
    out->Data2 = static_cast<uint16_t>(d2);
    out->Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) out->Data4[i] = static_cast<uint8_t>(b[i]);
    return TRUE;
}

void GuidToString(const GUID* guid, char* out) {
    if (!guid || !out) return;
    // 32 hex digits, four hyphens, two braces and the zero make 39. No size is passed, so the
    // caller must supply that much.
    std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1, guid->Data2,
                  guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3], guid->Data4[4],
                  guid->Data4[5], guid->Data4[6], guid->Data4[7]);
}
