// The few lines of text shown at the top of the screen: joins, departures, the administrator's
// messages and the kill texts. Ten lines, each with its own colour, gone five seconds after they were
// added; when more than ten arrive in that time the oldest gives way.
//
// Thread rules: AddLine may be called from any thread (several at once); Age, GetCapacity and GetLine
// run on the game thread. One mutex guards everything and is a leaf: nothing is called while it is held.
#pragma once

#include <cstddef>
#include <mutex>

#include "platform/types.h"

class CMessageLog {
public:
    static constexpr int kCapacity = 10;
    static constexpr size_t kTextSize = 256;  // bytes of a line's text, the terminating zero included

    CMessageLog();
    ~CMessageLog();

    // A null text is an empty line; a text longer than 255 characters is cut.
    void AddLine(const char* text, BYTE red, BYTE green, BYTE blue);
    // Takes the elapsed seconds off every shown line; a line whose time is used up goes.
    void Age(float elapsed);
    int GetCapacity();
    // The line at position i counted from the oldest. A line that is not shown reads as " " in the colour
    // it last had; a position outside 0..9 reads as an empty text in white. The text is cut to textSize
    // (terminating zero included); a null text or a zero size gets no text.
    void GetLine(int i, char* text, BYTE* red, BYTE* green, BYTE* blue, size_t textSize = kTextSize);

private:
    struct Line {
        DWORD active = 0;
        float remaining = 0;
        char text[kTextSize] = {};
        BYTE colour[3] = {255, 255, 255};
    };

    std::mutex m_lock;
    int m_head = 0;
    int m_tail = 0;
    int m_capacity = kCapacity;
    float m_lifetime = 5.0f;
    Line m_lines[kCapacity];
};
