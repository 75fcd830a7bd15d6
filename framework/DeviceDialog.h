// The "Select Device" dialog (resource 144) as a model of its controls. DeviceDialogProc works on
// this model exactly as on real controls; the ImGui view only draws it and turns clicks into the
// same WM_COMMAND notifications. Tests drive the procedure without drawing.
#pragma once

#include <string>
#include <vector>

#include "framework/GraphicsApp.h"

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr WORD IDC_DEVICE_COMBO = 1000;
constexpr WORD IDC_ADAPTER_COMBO = 1002;
constexpr WORD IDC_FULLSCREENMODES_COMBO = 1003;
constexpr WORD IDC_MULTISAMPLE_COMBO = 1005;
constexpr WORD IDC_WINDOW = 1016;
constexpr WORD IDC_FULLSCREEN = 1018;
constexpr WORD CBN_SELENDOK = 9;
constexpr WORD BN_CLICKED = 0;

struct DialogCombo {
    struct Item {
        std::string text;
        DWORD data;
    };
    std::vector<Item> items;
    int selected = -1;
    bool enabled = true;
};

struct DeviceDialogState {
    // Controls.
    DialogCombo adapters, devices, modes, multisample;
    bool windowChecked = false, fullscreenChecked = false;
    bool windowEnabled = true;
    bool ended = false;
    int result = IDCANCEL;
    // Working selection.
    CGraphicsApp* app = nullptr;
    UINT oldAdapter = 0, newAdapter = 0, oldDevice = 0, newDevice = 0, oldMode = 0, newMode = 0;
    BOOL oldWindowed = FALSE, newWindowed = FALSE;
    D3DMULTISAMPLE_TYPE oldWindowedMs = D3DMULTISAMPLE_NONE, newWindowedMs = D3DMULTISAMPLE_NONE;
    D3DMULTISAMPLE_TYPE oldFullscreenMs = D3DMULTISAMPLE_NONE, newFullscreenMs = D3DMULTISAMPLE_NONE;
};

// The process-wide dialog state (valid while the dialog is open; tests read it).
DeviceDialogState& DeviceDialog();

// Tests: replace the modal ImGui dialog with a function that drives DeviceDialogProc itself and
// returns when DeviceDialog().ended; null restores the ImGui dialog.
void SetDeviceDialogRunner(void (*runner)());
