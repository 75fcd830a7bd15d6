// A CGraphicsApp that records its hooks, and a recording message box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/GraphicsApp.h"

// Record returns IDOK at once, so code that raises a box runs on without waiting for a user. The
// list is a function-local static shared by the whole process: entries stay until a test clears
// them. Null text is stored as an empty string.
struct Boxes {
    static std::vector<std::pair<std::string, UINT>>& list() {
        static std::vector<std::pair<std::string, UINT>> l;
        return l;
    }
    static int Record(HWND, const char* text, const char* caption, UINT flags) {
        (void)caption;
        list().push_back({text ? text : "", flags});
        return IDOK;
    }
};

class RecordingApp : public CGraphicsApp {
public:
    std::vector<std::string> log;
    std::function<HRESULT(RecordingApp&)> onStartup, onCreate, onRestore, onAdvance, onDraw, onLose, onDestroy;
    std::function<HRESULT(const D3DCAPS8*, DWORD, D3DFORMAT)> onCheck;
    int frames = 0;

    RecordingApp() {
        m_title = "Test App";
        m_creationWidth = 160;
        m_creationHeight = 120;
    }
    std::string Joined() const {
        std::string s;
        // The separator depends on s being empty, so "startup" and "create" join as "startup
        // create" with no leading space.
        for (const std::string& e : log) s += (s.empty() ? "" : " ") + e;
        return s;
    }
    // The name is logged before the callback runs, so a hook that fails still shows in the log. An
    // unset callback counts as success.
    HRESULT Run(const char* name, const std::function<HRESULT(RecordingApp&)>& f) {
        log.push_back(name);
        return f ? f(*this) : S_OK;
    }
    // Leaves no log entry, so the number of devices tried does not disturb the expected hook
    // sequence.
    HRESULT hrCheckDevice(const D3DCAPS8* c, DWORD b, D3DFORMAT f) override {
        return onCheck ? onCheck(c, b, f) : S_OK;
    }
    HRESULT hrStartup() override { return Run("startup", onStartup); }
    HRESULT hrCreateDeviceResources() override { return Run("create", onCreate); }
    HRESULT hrResetDeviceResources() override { return Run("restore", onRestore); }
    HRESULT hrAdvanceFrame() override {
        ++frames;
        return Run("update", onAdvance);
    }
    HRESULT hrDrawFrame() override { return Run("draw", onDraw); }
    HRESULT hrLoseDeviceResources() override { return Run("lose", onLose); }
    HRESULT hrDestroyDeviceResources() override { return Run("destroy", onDestroy); }
    HRESULT hrShutdown() override {
        log.push_back("shutdown");
        return S_OK;
    }
};
