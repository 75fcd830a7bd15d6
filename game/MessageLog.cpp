/*
 * Keeps the message lines in a ring of fixed slots that AddLine, Age and GetLine share under one
 * lock. AddLine writes at m_tail, Age moves m_head on as lines run out, and GetLine reads by
 * offset from m_head. Both indices wrap at m_capacity.
 */
#include "game/MessageLog.h"

#include <cstring>

namespace {

// Copies at most size - 1 bytes and always terminates.
void CopyCut(char* out, size_t size, const char* in) {
    if (!out || size == 0) return;
    size_t n = in ? strnlen(in, size - 1) : 0;
    std::memcpy(out, in ? in : "", n);
    out[n] = '\0';
}

}  // namespace

CMessageLog::CMessageLog() = default;

CMessageLog::~CMessageLog() = default;

void CMessageLog::AddLine(const char* text, BYTE red, BYTE green, BYTE blue) {
    std::lock_guard<std::mutex> hold(m_lock);
    int active = 0;
    for (const Line& l : m_lines) active += l.active ? 1 : 0;
    // In a full ring head and tail are the same slot. With both at 3, the new line overwrites slot
    // 3 and the head moves to 4, now the oldest.
    if (active == m_capacity) m_head = (m_head + 1) % m_capacity;
    Line& line = m_lines[m_tail];
    line.active = 1;
    CopyCut(line.text, kTextSize, text);
    line.colour[0] = red;
    line.colour[1] = green;
    line.colour[2] = blue;
    line.remaining = m_lifetime;
    m_tail = (m_tail + 1) % m_capacity;
}

void CMessageLog::Age(float elapsed) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (Line& line : m_lines) {
        if (!line.active) continue;
        line.remaining -= elapsed;
        if (line.remaining <= 0.0f) {
            line.active = 0;
            // Lines get equal lifetimes and age together, so they run out in the order they were
            // added; one step per line keeps the head on the oldest.
            m_head = (m_head + 1) % m_capacity;
        }
    }
}

int CMessageLog::GetCapacity() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_capacity;
}

void CMessageLog::GetLine(int i, char* text, BYTE* red, BYTE* green, BYTE* blue, size_t textSize) {
    std::lock_guard<std::mutex> hold(m_lock);
    const char* shown = "";
    BYTE colour[3] = {255, 255, 255};
    if (i >= 0 && i < m_capacity) {
        const Line& line = m_lines[(m_head + i) % m_capacity];
        shown = line.active ? line.text : " ";
        std::memcpy(colour, line.colour, sizeof colour);
    }
    CopyCut(text, textSize, shown);
    if (red) *red = colour[0];
    if (green) *green = colour[1];
    if (blue) *blue = colour[2];
}
