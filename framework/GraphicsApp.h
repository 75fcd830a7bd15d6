// CGraphicsApp: the base of the client's one application object. It owns the window, the graphics
// system ("Direct3D object") and device, the table of adapters, devices and modes, the presentation
// parameters and the frame clock, and runs the message loop. A derived class supplies the game
// through the fourteen virtual operations below, called in a fixed order:
//   create:  hrCreateDeviceResources -> hrResetDeviceResources
//   reset:   hrLoseDeviceResources -> (device reset) -> hrResetDeviceResources
//   release: hrLoseDeviceResources -> hrDestroyDeviceResources -> (device released)
// A close requested while a hook runs (an error box inside the update, say) takes effect when the
// whole frame, start, reset, switch, fall-back or dialog change has returned: each of them stops at
// the next hook boundary, and from then on no hook, update, drawing or present runs.
#pragma once

#include <cstdint>

#include "framework/D3DNames.h"
#include "platform/types.h"
#include "platform/window/Window.h"

// Error codes of the error box.
constexpr HRESULT ERR_APP_NO_D3D = MakeHresult(0x82000001u);
constexpr HRESULT ERR_APP_NO_DEVICE = MakeHresult(0x82000003u);
constexpr HRESULT ERR_APP_NO_WINDOWED_DEVICE = MakeHresult(0x82000004u);
constexpr HRESULT ERR_APP_NO_HAL = MakeHresult(0x82000005u);
constexpr HRESULT ERR_APP_HAL_UNFIT = MakeHresult(0x82000006u);
constexpr HRESULT ERR_APP_HAL_NO_WINDOW = MakeHresult(0x82000007u);
constexpr HRESULT ERR_APP_HAL_NO_DESKTOP_WINDOW = MakeHresult(0x82000008u);
constexpr HRESULT ERR_APP_HAL_UNFIT_DESKTOP = MakeHresult(0x82000009u);
constexpr HRESULT ERR_APP_REFCOUNT = MakeHresult(0x8200000Au);
constexpr HRESULT ERR_APP_MEDIA = MakeHresult(0x8200000Bu);
constexpr HRESULT ERR_APP_RESET = MakeHresult(0x8200000Cu);
constexpr HRESULT ERR_APP_NULL_REF = MakeHresult(0x8200000Du);

// Kinds of the error box.
constexpr int ERRBOX_WARNING = 0;
constexpr int ERRBOX_EXIT = 1;
constexpr int ERRBOX_REFERENCE = 2;

// Resource ids: menu commands, menus, accelerator table, icon and dialog.
constexpr WORD IDM_CHANGEDEVICE = 40002;
constexpr WORD IDM_TOGGLEFULLSCREEN = 40003;
constexpr WORD IDM_EXIT = 40006;
constexpr WORD IDM_CONFIGINPUT = 40011;
constexpr WORD IDR_MAIN_ACCEL = 113;
constexpr WORD IDR_MENU = 141;
constexpr WORD IDR_POPUP = 142;
constexpr WORD IDI_MAIN_ICON = 101;
constexpr WORD IDD_SELECTDEVICE = 144;

// Limits of the adapter table.
constexpr UINT kMaxAdapters = 10;
constexpr UINT kMaxDevices = 5;
constexpr UINT kMaxModes = 150;
constexpr UINT kMaxWorkingModes = 100;
constexpr UINT kMaxWorkingFormats = 20;

struct ModeEntry {
    UINT width = 0;
    UINT height = 0;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    DWORD behaviour = 0;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
};

struct DeviceEntry {
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    D3DCAPS8 caps;
    const char* typeName = "";
    BOOL canRenderWindowed = FALSE;
    UINT modeCount = 0;
    ModeEntry modes[kMaxModes];
    UINT currentMode = 0;
    BOOL windowed = FALSE;
    D3DMULTISAMPLE_TYPE windowedMultiSample = D3DMULTISAMPLE_NONE;
    D3DMULTISAMPLE_TYPE fullscreenMultiSample = D3DMULTISAMPLE_NONE;
};

struct AdapterEntry {
    D3DADAPTER_IDENTIFIER8 identifier;
    D3DDISPLAYMODE desktopMode;
    UINT deviceCount = 0;
    DeviceEntry devices[kMaxDevices];
    UINT currentDevice = 0;
};

// The menus and accelerator table of the program.
const plat::Menu& MainMenu();                        // menu 141
const plat::Menu& PopupMenu();                       // menu 142
const std::vector<plat::Accel>& MainAccelerators();  // table 113

class CGraphicsApp {
public:
    CGraphicsApp();
    virtual ~CGraphicsApp() = default;

    // The fourteen operations, in slot order.
    virtual HRESULT hrApplyWindowStyle();
    virtual HRESULT hrCheckDevice(const D3DCAPS8* caps, DWORD behaviour, D3DFORMAT displayFormat);
    virtual HRESULT hrStartup();
    virtual HRESULT hrCreateDeviceResources();
    virtual HRESULT hrResetDeviceResources();
    virtual HRESULT hrAdvanceFrame();
    virtual HRESULT hrDrawFrame();
    virtual HRESULT hrLoseDeviceResources();
    virtual HRESULT hrDestroyDeviceResources();
    virtual HRESULT hrShutdown();
    virtual HRESULT hrCreateAppWindow(HINSTANCE instance);
    virtual int RunMessageLoop();
    virtual LRESULT HandleWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    virtual void SetPaused(BOOL pause);

    static LRESULT StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT hrRunFrame();
    HRESULT hrShowError(HRESULT code, int kind);
    HRESULT hrStopDevice();

    // Enumeration and the device dialog.
    HRESULT hrEnumerateDevices();
    static int CompareDisplayModes(const D3DDISPLAYMODE* a, const D3DDISPLAYMODE* b);
    BOOL FindDepthFormat(UINT ordinal, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT* depthFormat);
    HRESULT hrChooseDeviceDialog();
    static BOOL DeviceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    // Device start, reset and switch.
    HRESULT hrStartDevice();
    HRESULT hrResetDevice();
    HRESULT hrToggleWindowed();
    HRESULT hrFallBackToWindow();

    // True once a close is under way (the update should return at once).
    bool IsClosing() const { return m_closing; }
    // True while the device's resources are complete (after create and restore, until lose).
    bool DeviceResourcesReady() const { return m_resourcesReady; }

    // The data, in the order of the design.
    AdapterEntry m_adapters[kMaxAdapters];
    UINT m_adapterCount = 0;
    UINT m_currentAdapter = 0;
    BOOL m_windowed = FALSE;
    BOOL m_active = FALSE;
    BOOL m_ready = FALSE;
    BOOL m_hasFocus = FALSE;
    BOOL m_timeRuns = TRUE;
    BOOL m_singleStep = FALSE;
    D3DPRESENT_PARAMETERS m_presentParams;
    HWND m_window = nullptr;
    HWND m_focusWindow = nullptr;
    LPDIRECT3D8 m_d3d = nullptr;
    LPDIRECT3DDEVICE8 m_device = nullptr;
    D3DCAPS8 m_deviceCaps;
    D3DSURFACE_DESC m_backBufferDesc;
    DWORD m_behaviour = 0;
    DWORD m_windowedStyle = 0;
    RECT m_windowRect;
    RECT m_clientRect;
    float m_time = 0;
    float m_frameTime = 0;
    float m_fps = 0;
    char m_deviceStats[90] = "";
    char m_frameStats[90] = "";
    const char* m_title = "D3D8 Application";
    BOOL m_useDepthBuffer = FALSE;
    DWORD m_minDepthBits = 16;
    DWORD m_minStencilBits = 0;
    DWORD m_creationWidth = 400;
    DWORD m_creationHeight = 300;
    BOOL m_showCursorFullscreen = FALSE;
    BOOL m_clipCursorFullscreen = TRUE;

protected:
    // Holds a close requested meanwhile (by a hook or an exit box) until the outermost operation
    // that holds it has returned, so that no operation goes on through released objects.
    class CloseHold {
    public:
        explicit CloseHold(CGraphicsApp* app) : m_app(app) { ++m_app->m_holdDepth; }
        ~CloseHold() {
            if (--m_app->m_holdDepth == 0 && m_app->m_closePending) {
                m_app->m_closePending = false;
                m_app->CloseNow();
            }
        }
        CloseHold(const CloseHold&) = delete;
        CloseHold& operator=(const CloseHold&) = delete;

    private:
        CGraphicsApp* m_app;
    };
    // Runs a hook; a close requested meanwhile is carried out when the outermost hold ends.
    template <typename F>
    HRESULT CallHook(F&& hook) {
        CloseHold hold(this);
        return hook();
    }
    HRESULT LoseResources();
    void CloseNow();
    void ReleaseDevice(ULONG* left);
    void ApplyCursorSettings();
    void WriteDeviceStats();
    void PlaceWindow();

    int m_holdDepth = 0;
    bool m_closePending = false;
    bool m_resourcesLost = false;  // the lose hook ran and no restore has followed
    bool m_closing = false;
    bool m_closed = false;
    bool m_resourcesReady = false;
};

extern CGraphicsApp* g_pGraphicsApp;

// Tests: where the graphics system comes from (null restores the OpenGL one) and the pause count.
void SetGraphicsSystemFactory(plat::GfxSystem* (*factory)());
int GraphicsAppPauseCount();
void ResetGraphicsAppGlobals();
