// The server window's model, shared by its three faces: the log list and the administrator's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The log list: the newest lines, Windows-1252 text.
class ServerLogModel {
public:
    static constexpr size_t kKeep = 10000;
    void Add(const std::string& line) {
        lines_.push_back(line);
        if (lines_.size() > kKeep) lines_.pop_front();
        ++revision_;
    }
    const std::deque<std::string>& lines() const { return lines_; }
    uint64_t revision() const { return revision_; }

private:
    std::deque<std::string> lines_;
    uint64_t revision_ = 0;
};

// The administrator's line as typed, in UTF-8; it holds no more than fits the record once the
// "Server-Admin: " prefix is added.
class AdminLineModel {
public:
    static constexpr size_t kMaxChars = 113;
    // Appends typed UTF-8 text; characters beyond the limit and control characters are ignored.
    void Type(const std::string& utf8);
    void Backspace();
    // The line in Windows-1252, emptying the field.
    std::string Submit();
    const std::string& text() const { return utf8_; }
    void Clear() { utf8_.clear(); }

private:
    size_t Chars() const;
    std::string utf8_;
};

// A message box in the face in use.
struct ServerMessage {
    std::string text, caption;
};

// One face of the server window.
class IServerFace {
public:
    virtual ~IServerFace() = default;
    virtual const char* name() const = 0;
    virtual void AddLogLine(const std::string& line) = 0;
    // Handles waiting input and redraws; submitted administrator lines (Windows-1252) are appended.
    // Sets *quit when the window was closed.
    virtual void Poll(std::vector<std::string>* adminLines, bool* quit) = 0;
    virtual void ShowMessageBox(const ServerMessage& box) = 0;
};
