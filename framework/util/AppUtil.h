// Timer, settings, text and media-file helpers shared by the client framework and the server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/settings.h"
#include "platform/types.h"

// Commands of AppTimer.
enum ETimerCommand {
    TIMER_RESET = 0,
    TIMER_START = 1,
    TIMER_STOP = 2,
    TIMER_ADVANCE = 3,
    TIMER_GETABSOLUTETIME = 4,
    TIMER_GETAPPTIME = 5,
    TIMER_GETELAPSEDTIME = 6,
};

// The process-wide frame clock. Returns seconds, or -1.0 for an unknown command.
float AppTimer(int command);

// The clock behind AppTimer. With a counter, ticks come from counter() at frequency ticks a
// second; without one, seconds() gives milliseconds-based seconds as the multimedia clock did.
struct AppTimerClock {
    bool hasCounter;
    int64_t frequency;
    int64_t (*counter)();
    double (*seconds)();
};
// Tests install their own clock; this also forgets the timer's state, as at process start.
void SetAppTimerClockForTesting(const AppTimerClock* clock);

// Settings values on an open key. Reads never fail: anything missing yields the default.
HRESULT hrReadRegString(HKEY key, const char* name, char* out, DWORD outSize, const char* def);
HRESULT hrWriteRegString(HKEY key, const char* name, const char* text);
HRESULT hrReadRegDword(HKEY key, const char* name, DWORD* out, DWORD def);
HRESULT hrWriteRegDword(HKEY key, const char* name, DWORD value);
HRESULT hrReadRegBool(HKEY key, const char* name, BOOL* out, BOOL def);
HRESULT hrWriteRegBool(HKEY key, const char* name, BOOL value);
HRESULT hrReadRegGuid(HKEY key, const char* name, GUID* out, const GUID* def);
HRESULT hrWriteRegGuid(HKEY key, const char* name, GUID value);

// Counted conversions; count counts output characters including the terminating zero, -1 means
// the input's length plus one, 0 or a null pointer does nothing.
void AnsiToWideN(WCHAR* out, const char* in, int count);
void WideToAnsiN(char* out, const WCHAR* in, int count);
void CopyAnsi(char* out, const char* in, int count);

// The shared media folder named by the machine-wide setting, or "".
const char* GetSdkMediaPath();
// Finds a file for reading: its full path, its bare name, then the media folder. outSize is the
// capacity of out; a result that does not fit fails with E_FAIL and out terminated.
HRESULT hrFindMediaFile(char* out, size_t outSize, const char* name);

// Writes "file(line): message(hr=xxxxxxxx)" to standard error and returns code.
HRESULT hrTrace(const char* file, long line, HRESULT code, const char* message);

BOOL StringToGuid(const char* text, GUID* out);
// out receives 38 characters and the zero.
void GuidToString(const GUID* guid, char* out);
