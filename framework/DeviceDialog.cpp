/*
 * Lets the user pick adapter, device, display mode, window state and multisampling, then rebuilds
 * the graphics device for the choice. The view and a test runner both change the shared dialog
 * state through the dialog procedure, which keeps a working selection apart from the application's
 * tables and writes it there only on a changed OK. After a change command the controls are filled
 * again from that selection. The caller opens the session with WM_INITDIALOG, runs the modal part,
 * then closes the session and either returns to the earlier state or releases and restarts the
 * device.
 */
#include "framework/DeviceDialog.h"

#include <imgui.h>

#include <cstdio>

#include "framework/util/AppUtil.h"
#include "platform/text.h"

namespace {

DeviceDialogState g_dialog;
// Null selects the ImGui dialog.
void (*g_runner)() = nullptr;

// Rebuilds the four lists and the button states from the new* selection. newAdapter, newDevice and
// newMode must already be valid table indexes, as they are used here without a check.
void FillControls(DeviceDialogState& s) {
    CGraphicsApp* app = s.app;
    s.adapters = DialogCombo{};
    s.devices = DialogCombo{};
    s.modes = DialogCombo{};
    s.multisample = DialogCombo{};
    for (UINT i = 0; i < app->m_adapterCount; ++i) {
        s.adapters.items.push_back({app->m_adapters[i].identifier.Description, i});
        if (i == s.newAdapter) s.adapters.selected = static_cast<int>(i);
    }
    AdapterEntry& a = app->m_adapters[s.newAdapter];
    for (UINT i = 0; i < a.deviceCount; ++i) {
        s.devices.items.push_back({a.devices[i].typeName, i});
        if (i == s.newDevice) s.devices.selected = static_cast<int>(i);
    }
    DeviceEntry& d = a.devices[s.newDevice];
    for (UINT i = 0; i < d.modeCount; ++i) {
        const ModeEntry& m = d.modes[i];
        // Only the three 8-bit-per-channel formats are labelled 32; any other format shows as 16.
        // An 800 x 600 mode in X8R8G8B8 reads "800 x 600 x 32".
        bool bits32 = m.format == D3DFMT_X8R8G8B8 || m.format == D3DFMT_A8R8G8B8 || m.format == D3DFMT_R8G8B8;
        char text[64];
        std::snprintf(text, sizeof(text), "%u x %u x %u", m.width, m.height, bits32 ? 32u : 16u);
        s.modes.items.push_back({text, i});
        if (i == s.newMode) s.modes.selected = static_cast<int>(i);
    }
    // A reference, because the assignment after the loop writes the type back into the selection.
    // Windowed and fullscreen each keep their own type.
    D3DMULTISAMPLE_TYPE& current = s.newWindowed ? s.newWindowedMs : s.newFullscreenMs;
    // Support depends on the surface format: a window uses the desktop's format, fullscreen that
    // of the chosen mode.
    D3DFORMAT surface = s.newWindowed ? a.desktopMode.Format : d.modes[s.newMode].format;
    for (UINT t = 0; t <= 16; ++t) {
        if (t == 1) continue;
        auto type = static_cast<D3DMULTISAMPLE_TYPE>(t);
        if (FAILED(app->m_d3d->CheckDeviceMultiSampleType(d.caps.AdapterOrdinal, d.type, surface, s.newWindowed, type)))
            continue;
        char text[32];
        if (t == 0)
            std::snprintf(text, sizeof(text), "none");
        else
            std::snprintf(text, sizeof(text), "%u samples", t);
        s.multisample.items.push_back({text, t});
        // "none" is selected first and a later match replaces it. With types 0, 2 and 4 supported
        // and 4 current, the selection ends at index 2; if 4 is unsupported it stays at index 0,
        // and the current type becomes "none".
        if (t == 0 || t == static_cast<UINT>(current))
            s.multisample.selected = static_cast<int>(s.multisample.items.size()) - 1;
    }
    // No supported type at all keeps "none" (never an invalid one).
    current = s.multisample.selected >= 0
                  ? static_cast<D3DMULTISAMPLE_TYPE>(s.multisample.items[s.multisample.selected].data)
                  : D3DMULTISAMPLE_NONE;
    s.multisample.enabled = s.multisample.items.size() > 1;
    s.windowEnabled = d.canRenderWindowed != 0;
    s.windowChecked = s.newWindowed != 0;
    s.fullscreenChecked = !s.newWindowed;
    s.modes.enabled = !s.newWindowed;
}

// Only records the outcome. The modal loop stops when its callback sees ended at the end of the
// frame.
void EndDialog(DeviceDialogState& s, int result) {
    s.ended = true;
    s.result = result;
}

// The dialog drawn with ImGui over the last frame; every change goes through DeviceDialogProc.
void RunImGuiDialog() {
    DeviceDialogState& s = DeviceDialog();
    HWND w = s.app->m_window;
    // Packs the id into the low word and the code into the high word, so 1002 with code 9 gives
    // 590826. The message carries no selection, so the control's state must be updated before this
    // is called.
    auto command = [](WORD id, WORD code) {
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, static_cast<WPARAM>(id | (code << 16)), 0);
    };
    bool open = plat::RunModal(w, [&] {
        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Always);
        bool keep = true;
        ImGui::Begin("Select Device", &keep,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
        // c refers to the combo inside the dialog state, because a command refills the items while
        // the loop below is running. The loop therefore reads the size and the items afresh on
        // each pass.
        auto combo = [&](const char* label, DialogCombo& c, WORD id) {
            ImGui::BeginDisabled(!c.enabled);
            std::string preview =
                c.selected >= 0 ? plat::Cp1252ToUtf8(c.items[static_cast<size_t>(c.selected)].text) : std::string();
            ImGui::SetNextItemWidth(260);
            if (ImGui::BeginCombo(label, preview.c_str())) {
                for (size_t i = 0; i < c.items.size(); ++i) {
                    // ImGui hides what follows "##" but uses it for the id. Modes that differ only
                    // in format can have the same text, and the index keeps them apart.
                    std::string t = plat::Cp1252ToUtf8(c.items[i].text) + "##" + std::to_string(i);
                    if (ImGui::Selectable(t.c_str(), static_cast<int>(i) == c.selected)) {
                        c.selected = static_cast<int>(i);
                        command(id, CBN_SELENDOK);
                    }
                }
                ImGui::EndCombo();
            }
            ImGui::EndDisabled();
        };
        ImGui::TextDisabled("Rendering device");
        combo("Adapter", s.adapters, IDC_ADAPTER_COMBO);
        combo("Device", s.devices, IDC_DEVICE_COMBO);
        ImGui::Separator();
        ImGui::TextDisabled("Rendering mode");
        ImGui::BeginDisabled(!s.windowEnabled);
        if (ImGui::RadioButton("Use desktop window", s.windowChecked)) {
            s.windowChecked = true;
            s.fullscreenChecked = false;
            command(IDC_WINDOW, BN_CLICKED);
        }
        ImGui::EndDisabled();
        if (ImGui::RadioButton("Fullscreen mode:", s.fullscreenChecked)) {
            s.windowChecked = false;
            s.fullscreenChecked = true;
            command(IDC_FULLSCREEN, BN_CLICKED);
        }
        combo("##modes", s.modes, IDC_FULLSCREENMODES_COMBO);
        ImGui::Separator();
        ImGui::TextDisabled("Multisample");
        combo("Multisample Type", s.multisample, IDC_MULTISAMPLE_COMBO);
        ImGui::Separator();
        if (ImGui::Button("OK", ImVec2(80, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)))
            command(IDOK, BN_CLICKED);
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(80, 0)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) || !keep)
            command(IDCANCEL, BN_CLICKED);
        ImGui::End();
        return !s.ended;
    });
    // A modal loop that ends without a decision counts as Cancel.
    if (!open && !s.ended) EndDialog(s, IDCANCEL);
}

}  // namespace

DeviceDialogState& DeviceDialog() {
    return g_dialog;
}
void SetDeviceDialogRunner(void (*runner)()) {
    g_runner = runner;
}

// Handles WM_INITDIALOG, whose lParam is the application, and WM_COMMAND while a session is open.
// Other messages, and commands outside a session, return FALSE.
BOOL CGraphicsApp::DeviceDialogProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceDialogState& s = g_dialog;
    if (message == WM_INITDIALOG) {
        CGraphicsApp* app = reinterpret_cast<CGraphicsApp*>(lParam);
        // Clears the outcome and controls of an earlier session.
        s = DeviceDialogState{};
        s.app = app;
        // The old* values stay as they were for the comparison at OK; the new* values follow the
        // controls.
        s.oldAdapter = s.newAdapter = app->m_currentAdapter;
        AdapterEntry& a = app->m_adapters[s.newAdapter];
        s.oldDevice = s.newDevice = a.currentDevice;
        DeviceEntry& d = a.devices[s.newDevice];
        s.oldMode = s.newMode = d.currentMode;
        s.oldWindowed = s.newWindowed = d.windowed;
        s.oldWindowedMs = s.newWindowedMs = d.windowedMultiSample;
        s.oldFullscreenMs = s.newFullscreenMs = d.fullscreenMultiSample;
        FillControls(s);
        return TRUE;
    }
    if (message != WM_COMMAND || !s.app) return FALSE;
    CGraphicsApp* app = s.app;
    // Done for every command, so the two radio buttons need no case of their own: they fall
    // through to the refill. A new adapter or device replaces this value below with its stored
    // one.
    s.newWindowed = s.windowChecked ? TRUE : FALSE;
    WORD id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDOK) {
        // An unchanged selection ends as Cancel, which spares the caller a device rebuild.
        if (s.newAdapter == s.oldAdapter && s.newDevice == s.oldDevice && s.newMode == s.oldMode &&
            s.newWindowed == s.oldWindowed && s.newWindowedMs == s.oldWindowedMs &&
            s.newFullscreenMs == s.oldFullscreenMs) {
            EndDialog(s, IDCANCEL);
            return TRUE;
        }
        // Up to here only the dialog state has changed, so Cancel has nothing to undo in the
        // tables.
        app->m_currentAdapter = s.newAdapter;
        AdapterEntry& a = app->m_adapters[s.newAdapter];
        a.currentDevice = s.newDevice;
        DeviceEntry& d = a.devices[s.newDevice];
        d.currentMode = s.newMode;
        d.windowed = s.newWindowed;
        d.windowedMultiSample = s.newWindowedMs;
        d.fullscreenMultiSample = s.newFullscreenMs;
        EndDialog(s, IDOK);
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(s, IDCANCEL);
        return TRUE;
    }
    if (code == CBN_SELENDOK) {
        auto pick = [](const DialogCombo& c) -> int { return c.selected; };
        switch (id) {
            case IDC_ADAPTER_COMBO:
                if (pick(s.adapters) >= 0) {
                    // List positions equal table indexes here, since FillControls adds every entry
                    // in order.
                    s.newAdapter = static_cast<UINT>(pick(s.adapters));
                    AdapterEntry& a = app->m_adapters[s.newAdapter];
                    s.newDevice = a.currentDevice;
                    s.newMode = a.devices[s.newDevice].currentMode;
                    s.newWindowed = a.devices[s.newDevice].windowed;
                }
                break;
            case IDC_DEVICE_COMBO:
                if (pick(s.devices) >= 0) {
                    s.newDevice = static_cast<UINT>(pick(s.devices));
                    DeviceEntry& d = app->m_adapters[s.newAdapter].devices[s.newDevice];
                    s.newMode = d.currentMode;
                    s.newWindowed = d.windowed;
                }
                break;
            case IDC_FULLSCREENMODES_COMBO:
                if (pick(s.modes) >= 0) s.newMode = static_cast<UINT>(pick(s.modes));
                break;
            case IDC_MULTISAMPLE_COMBO:
                if (pick(s.multisample) >= 0) {
                    // Unsupported types are left out of the list, so the position is not the type:
                    // with 0, 2 and 4 listed, position 2 means type 4. The item's data holds the
                    // type.
                    auto t = static_cast<D3DMULTISAMPLE_TYPE>(s.multisample.items[s.multisample.selected].data);
                    (s.newWindowed ? s.newWindowedMs : s.newFullscreenMs) = t;
                }
                break;
            default:
                break;
        }
    }
    FillControls(s);
    return TRUE;
}

// Leaves fullscreen before showing the dialog. Cancel switches back, while OK tears down the
// device and starts one from the selected entries.
HRESULT CGraphicsApp::hrChooseDeviceDialog() {
    const bool fromFullscreen = !m_windowed;
    if (fromFullscreen) {
        HRESULT hr = hrToggleWindowed();
        // Checked before the result, so that no error box appears once a close is under way.
        if (m_closing) return E_ABORT;
        if (FAILED(hr)) {
            hrShowError(ERR_APP_RESET, ERRBOX_EXIT);
            return E_FAIL;
        }
        // The switch left a new, black back buffer: the dialog shows over the game's picture.
        m_ready = FALSE;
        plat::SendMessage(m_window, WM_PAINT, 0, 0);
        if (m_closing) return E_ABORT;
    }
    DeviceDialogProc(nullptr, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(this));
    if (fromFullscreen) {
        // The dialog offers the mode the game was in, so Cancel and an unchanged OK keep it.
        g_dialog.oldWindowed = g_dialog.newWindowed = FALSE;
        // WM_INITDIALOG filled the controls for the windowed state; the radio buttons, mode list
        // and multisample list must now match fullscreen.
        FillControls(g_dialog);
    }
    if (g_runner)
        g_runner();
    else
        RunImGuiDialog();
    int result = g_dialog.ended ? g_dialog.result : IDCANCEL;
    // Ends the session: further commands are refused until the next WM_INITDIALOG.
    g_dialog.app = nullptr;
    if (m_closing) return S_OK;
    if (result != IDOK) {
        if (!fromFullscreen) return S_OK;
        HRESULT hr = hrToggleWindowed();
        if (m_closing) return E_ABORT;
        if (FAILED(hr)) {
            hrShowError(ERR_APP_RESET, ERRBOX_EXIT);
            return E_FAIL;
        }
        return S_OK;
    }

    // A close requested by a hook or error box below waits until this function returns.
    CloseHold hold(this);
    AdapterEntry& a = m_adapters[m_currentAdapter];
    m_windowed = a.devices[a.currentDevice].windowed;
    if (m_device) {
        // Resources are lost before they are destroyed, and both happen while the device still
        // exists.
        LoseResources();
        if (m_closing) return E_ABORT;  // the close destroys and releases
        CallHook([&] { return hrDestroyDeviceResources(); });
    }
    ULONG left = 0;
    ReleaseDevice(&left);
    // References still held on the old device stop the change here, before a new device is
    // started.
    if (left > 0) return hrShowError(ERR_APP_REFCOUNT, ERRBOX_EXIT);
    if (m_closing) return E_ABORT;
    HRESULT hr = hrStartDevice();
    if (m_closing) return E_ABORT;
    if (FAILED(hr)) return hrShowError(hr, ERRBOX_EXIT);
    // With time stopped, START is followed at once by STOP, so the clock is not left running after
    // the change.
    if (!m_timeRuns) {
        m_singleStep = TRUE;
        AppTimer(TIMER_START);
        AppTimer(TIMER_STOP);
    }
    return S_OK;
}
