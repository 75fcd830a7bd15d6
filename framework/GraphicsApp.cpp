/*
 * Runs the life of a Direct3D application: it creates the window and device, pumps messages, draws
 * frames between them, and tears everything down. Derived behaviour enters through the hook
 * methods, whose base versions succeed and do nothing. m_active and m_ready gate the frame loop,
 * and a shared pause count drives m_ready and the timer. A close that arrives during a hook or
 * operation just sets flags, so code that can run one checks m_closing afterwards. Shutdown
 * releases resources, device and Direct3D object in that order before the window goes.
 */
#include "framework/GraphicsApp.h"

#include <cstdio>
#include <cstring>

#include "framework/util/AppUtil.h"

// The application that receives window messages; the constructor sets it, so the latest object
// wins.
CGraphicsApp* g_pGraphicsApp = nullptr;

namespace {

// Number of unfinished pause requests. It lives outside the class, so it outlasts an application
// object until ResetGraphicsAppGlobals clears it.
int g_pauseCount = 0;
// The start of the current frame-rate interval; g_statsFrames counts the frames presented since
// then.
float g_statsClock = 0.0f;
DWORD g_statsFrames = 0;
// When set, it supplies the graphics system in place of the platform's own. It has to be set
// before hrCreateAppWindow, which asks for the system once.
plat::GfxSystem* (*g_systemFactory)() = nullptr;

plat::GfxSystem* MakeSystem() {
    if (g_systemFactory) return g_systemFactory();
    return plat::CreateGfxSystem(nullptr);
}

}  // namespace

void SetGraphicsSystemFactory(plat::GfxSystem* (*factory)()) {
    g_systemFactory = factory;
}
int GraphicsAppPauseCount() {
    return g_pauseCount;
}
// Clears the pause and statistics state; the factory and the application pointer stay.
void ResetGraphicsAppGlobals() {
    g_pauseCount = 0;
    g_statsClock = 0.0f;
    g_statsFrames = 0;
}

const plat::Menu& MainMenu() {
    static const plat::Menu m{"&File",
                              {{IDM_CHANGEDEVICE, "Config &display...\tF2"},
                               {IDM_CONFIGINPUT, "Configure &input...\tF3"},
                               {0, ""},
                               {IDM_EXIT, "E&xit\tESC"}}};
    return m;
}

const plat::Menu& PopupMenu() {
    static const plat::Menu m{"Popup",
                              {{IDM_CHANGEDEVICE, "Config &display...\tF2"},
                               {IDM_CONFIGINPUT, "Configure &input...\tF3"},
                               {0, ""},
                               {IDM_EXIT, "E&xit"}}};
    return m;
}

// RunMessageLoop offers each message to this table before dispatching it, so these keys work as
// the menu commands with the same numbers do.
const std::vector<plat::Accel>& MainAccelerators() {
    static const std::vector<plat::Accel> t = {{plat::FVIRTKEY, SDLK_ESCAPE, IDM_EXIT},
                                               {plat::FVIRTKEY | plat::FALT, SDLK_RETURN, IDM_TOGGLEFULLSCREEN},
                                               {plat::FVIRTKEY | plat::FALT, SDLK_x, IDM_EXIT}};
    return t;
}

CGraphicsApp::CGraphicsApp() {
    g_pGraphicsApp = this;
}

// The default accepts whatever the enumeration offers. An override that fails removes that
// behaviour and format combination from the device list.
HRESULT CGraphicsApp::hrCheckDevice(const D3DCAPS8*, DWORD, D3DFORMAT) {
    return S_OK;
}
HRESULT CGraphicsApp::hrStartup() {
    return S_OK;
}
HRESULT CGraphicsApp::hrCreateDeviceResources() {
    return S_OK;
}
HRESULT CGraphicsApp::hrResetDeviceResources() {
    return S_OK;
}
HRESULT CGraphicsApp::hrAdvanceFrame() {
    return S_OK;
}
HRESULT CGraphicsApp::hrDrawFrame() {
    return S_OK;
}
HRESULT CGraphicsApp::hrLoseDeviceResources() {
    return S_OK;
}
HRESULT CGraphicsApp::hrDestroyDeviceResources() {
    return S_OK;
}
HRESULT CGraphicsApp::hrShutdown() {
    return S_OK;
}

// Builds everything in dependency order: graphics system, device list, window, startup hook,
// device. Each failure releases the graphics system before the error is shown, and m_ready is set
// as the last step.
HRESULT CGraphicsApp::hrCreateAppWindow(HINSTANCE) {
    // The hold covers the whole creation, so a close request meanwhile cannot destroy objects
    // still in use here.
    CloseHold hold(this);
    m_d3d = MakeSystem();
    if (!m_d3d) return hrShowError(ERR_APP_NO_D3D, ERRBOX_EXIT);

    // Enumeration comes before the window, so a machine without a usable device gets the message
    // box and no window.
    HRESULT hr = hrEnumerateDevices();
    if (FAILED(hr)) {
        m_d3d->Release();
        m_d3d = nullptr;
        return hrShowError(hr, ERRBOX_EXIT);
    }

    plat::WindowDesc desc;
    desc.title = m_title ? m_title : "";
    desc.clientWidth = static_cast<int>(m_creationWidth);
    desc.clientHeight = static_cast<int>(m_creationHeight);
    desc.menuStrip = {MainMenu()};
    desc.style = WS_OVERLAPPED_GAME;
    desc.proc = &CGraphicsApp::StaticWindowProc;
    std::string error;
    m_window = plat::Window::Create(desc, &error);
    if (!m_window) {
        m_d3d->Release();
        m_d3d = nullptr;
        return hrShowError(E_FAIL, ERRBOX_EXIT);
    }
    if (!m_focusWindow) m_focusWindow = m_window;
    // The style and rectangles are remembered as the windowed state; m_clientRect is also what a
    // later resize is compared with.
    m_windowedStyle = m_window->GetStyle();
    m_windowRect = m_window->GetWindowRect();
    m_clientRect = m_window->GetClientRect();

    // Started before the hook, so startup code can already read the time.
    AppTimer(TIMER_START);

    hr = CallHook([&] { return hrStartup(); });
    if (FAILED(hr)) {
        if (m_d3d) m_d3d->Release();
        m_d3d = nullptr;
        return hrShowError(hr, ERRBOX_EXIT);
    }
    // A close during startup is the user's wish, so it ends with E_ABORT and no error box.
    if (m_closing) return E_ABORT;
    hr = hrStartDevice();
    if (m_closing) return E_ABORT;
    if (FAILED(hr)) {
        if (m_d3d) m_d3d->Release();
        m_d3d = nullptr;
        return hrShowError(hr, ERRBOX_EXIT);
    }
    m_ready = TRUE;
    return S_OK;
}

// Messages can arrive while Window::Create is still running, so they go through the global
// pointer, which is set before then.
LRESULT CGraphicsApp::StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_pGraphicsApp) return plat::DefWindowProc(hwnd, message, wParam, lParam);
    return g_pGraphicsApp->HandleWindowMessage(hwnd, message, wParam, lParam);
}

LRESULT CGraphicsApp::HandleWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A case that returns has consumed the message; one that breaks goes on to the default
    // handling at the end.
    switch (message) {
        case WM_PAINT:
            // Only a device whose resources are complete is drawn (not inside the create hook).
            if (m_device && !m_ready && m_windowed && m_resourcesReady && !m_closing) {
                // While m_ready is set the frame loop repaints anyway, so this serves a paused
                // window, for example behind an open menu.
                CallHook([&] { return hrDrawFrame(); });
                // The hook may have led to a close, so the device is checked again before
                // presenting.
                if (m_device && !m_closing) m_device->Present(nullptr, nullptr, nullptr, nullptr);
            }
            break;
        case WM_GETMINMAXINFO:
            if (lParam) {
                auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
                mmi->ptMinTrackSize.x = 100;
                mmi->ptMinTrackSize.y = 100;
            }
            break;
        case WM_SIZE:
            if (wParam == SIZE_MINIMIZED || wParam == SIZE_MAXHIDE) {
                // A minimised full-screen application must not keep the cursor confined.
                if (m_clipCursorFullscreen && !m_windowed && plat::Window::IsWindow(m_window))
                    m_window->ClipCursor(false);
                // With m_active off the message loop blocks until a message arrives and draws no
                // frames.
                m_active = FALSE;
            } else {
                m_active = TRUE;
            }
            break;
        case WM_ACTIVATEAPP:
            m_hasFocus = static_cast<BOOL>(wParam);
            break;
        case WM_SETCURSOR:
            if (m_active && m_ready && !m_windowed) {
                // In full screen the system cursor gives way to the device's own. Returning TRUE
                // stops the default handling from setting a cursor again.
                plat::ShowCursor(false);
                if (m_showCursorFullscreen && m_device) m_device->ShowCursor(TRUE);
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE:
            if (m_active && m_ready && m_device && plat::Window::IsWindow(m_window)) {
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // In a window the client position is turned into screen coordinates; in full
                // screen it is passed on as it is.
                if (m_windowed) p = m_window->ClientToScreen(p);
                m_device->SetCursorPosition(p.x, p.y, 0);
            }
            break;
        // Windows runs its own message loop for menus and for sizing, so frames stop until the
        // matching exit message.
        case WM_ENTERMENULOOP:
        case WM_ENTERSIZEMOVE:
            SetPaused(TRUE);
            break;
        case WM_EXITMENULOOP:
            SetPaused(FALSE);
            break;
        case WM_EXITSIZEMOVE:
            SetPaused(FALSE);
            if (m_active && m_windowed && plat::Window::IsWindow(m_window)) {
                RECT old = m_clientRect;
                m_windowRect = m_window->GetWindowRect();
                m_clientRect = m_window->GetClientRect();
                // Sizes are compared, not positions. Dragging an 800 x 600 window elsewhere leaves
                // the device alone, while resizing it to 900 x 600 resets it.
                if (old.right - old.left != m_clientRect.right - m_clientRect.left ||
                    old.bottom - old.top != m_clientRect.bottom - m_clientRect.top) {
                    // Keeps frames from being drawn until the reset is done.
                    m_ready = FALSE;
                    m_presentParams.BackBufferWidth = static_cast<UINT>(m_clientRect.right - m_clientRect.left);
                    m_presentParams.BackBufferHeight = static_cast<UINT>(m_clientRect.bottom - m_clientRect.top);
                    HRESULT hr = hrResetDevice();
                    // A close during the reset has already cleared the flags, and setting m_ready
                    // below would undo that.
                    if (m_closing) return 0;
                    if (FAILED(hr)) {
                        hrShowError(ERR_APP_RESET, ERRBOX_EXIT);
                        return 0;
                    }
                    m_ready = TRUE;
                }
            }
            break;
        case WM_NCHITTEST:
            // In full screen the whole window counts as client area, so no border or caption can
            // be grabbed.
            if (!m_windowed) return HTCLIENT;
            break;
        case WM_SYSCOMMAND:
            // These commands would move the full-screen window, open its menu or blank the
            // display, so they are swallowed.
            if (!m_windowed && (wParam == SC_MOVE || wParam == SC_SIZE || wParam == SC_MAXIMIZE ||
                                wParam == SC_KEYMENU || wParam == SC_MONITORPOWER))
                return 1;
            break;
        case WM_POWERBROADCAST:
            if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMRESUMESUSPEND) return TRUE;
            break;
        case WM_CONTEXTMENU:
            if (m_windowed) plat::TrackPopupMenu(PopupMenu(), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), hwnd);
            break;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDM_CHANGEDEVICE:
                    if (m_active && m_ready) {
                        SetPaused(TRUE);
                        // The pause is lifted on success alone; after a failure the count stays
                        // raised and frames stay off.
                        if (SUCCEEDED(hrChooseDeviceDialog())) SetPaused(FALSE);
                    }
                    return 0;
                case IDM_TOGGLEFULLSCREEN:
                    if (m_active && m_ready) {
                        SetPaused(TRUE);
                        HRESULT hr = hrToggleWindowed();
                        if (m_closing) return 0;  // a close during the switch: nothing to report
                        if (FAILED(hr))
                            hrShowError(ERR_APP_RESET, ERRBOX_EXIT);
                        else
                            SetPaused(FALSE);
                    }
                    return 0;
                case IDM_EXIT:
                    // Goes through WM_CLOSE so that the menu, the keys and the window's close
                    // button share one path.
                    plat::SendMessage(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_CLOSE:
            // Inside a hold the close is recorded, and the cleared flags make running code stop at
            // its next check.
            if (m_holdDepth > 0) {
                // Inside a hook or an operation: the objects they work on must outlive them.
                m_closePending = true;
                m_closing = true;
                m_active = FALSE;
                m_ready = FALSE;
            } else {
                CloseNow();
            }
            return 0;
        default:
            break;
    }
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

// The guard makes a second request harmless, including one sent while the window is being
// destroyed. The device goes before the window it draws into, and the quit message then ends
// RunMessageLoop.
void CGraphicsApp::CloseNow() {
    if (m_closed) return;
    m_closed = true;
    m_closing = true;
    hrStopDevice();
    if (plat::Window::IsWindow(m_window)) m_window->Destroy();
    plat::PostQuitMessage(0);
}

// Release returns the number of references still held. The caller can compare it with 0 to find
// objects that were not freed; without a device the result is 0.
void CGraphicsApp::ReleaseDevice(ULONG* left) {
    ULONG n = 0;
    if (m_device) n = m_device->Release();
    m_device = nullptr;
    if (left) *left = n;
}

// Undoes creation in reverse: the lose hook, the destroy hook, the device, then the Direct3D
// object. hrShutdown runs at the end even if there was no device.
HRESULT CGraphicsApp::hrStopDevice() {
    m_active = FALSE;
    m_ready = FALSE;
    if (m_device) {
        m_resourcesReady = false;
        // A close that stopped a reset or switch after its lose hook needs no second one.
        if (!m_resourcesLost) hrLoseDeviceResources();
        // Set before the destroy hook, so the state already reads as lost while it runs.
        m_resourcesLost = true;
        hrDestroyDeviceResources();
        ReleaseDevice(nullptr);
        if (m_d3d) m_d3d->Release();
        m_d3d = nullptr;
    }
    // Covers the case of a graphics system without a device.
    if (m_d3d) {
        m_d3d->Release();
        m_d3d = nullptr;
    }
    return hrShutdown();
}

// An active application polls and uses the gaps between messages for frames; an inactive one
// sleeps in GetMessage. The result is the exit code carried by the last message.
int CGraphicsApp::RunMessageLoop() {
    const std::vector<plat::Accel>& accel = MainAccelerators();
    plat::Msg msg;
    msg.message = WM_NULL;
    for (;;) {
        bool got;
        if (m_active) {
            got = plat::PeekMessage(&msg);
        } else {
            got = true;
            if (!plat::GetMessage(&msg)) break;
        }
        if (got) {
            if (msg.message == WM_QUIT) break;
            if (!plat::TranslateAccelerator(m_window, accel, msg)) plat::DispatchMessage(msg);
        } else if (m_active && m_ready) {
            // A failed frame ends the application by the normal close, whose quit message then
            // leaves the loop.
            if (FAILED(hrRunFrame())) plat::SendMessage(m_window, WM_CLOSE, 0, 0);
        } else {
            plat::WaitMessage(1);  // paused but active: keep polling without spinning flat out
        }
    }
    return static_cast<int>(msg.wParam);
}

// One frame: check the device, advance time, draw, update the statistics, present. S_OK also
// covers frames skipped on purpose, since the loop closes the application on a failure.
HRESULT CGraphicsApp::hrRunFrame() {
    CloseHold hold(this);
    if (!m_device || m_closing) return S_OK;
    HRESULT hr = m_device->TestCooperativeLevel();
    if (FAILED(hr)) {
        // A lost device cannot be reset yet, so the frame is skipped and the check repeated on the
        // next one.
        if (hr == D3DERR_DEVICELOST) return S_OK;
        if (hr == D3DERR_DEVICENOTRESET) {
            // The desktop format may have changed while the device was lost, and a windowed back
            // buffer has to follow it.
            if (m_windowed) {
                AdapterEntry& a = m_adapters[m_currentAdapter];
                // The ordinal comes from the caps because the adapter index can skip adapters that
                // had no usable device.
                UINT ordinal = a.devices[a.currentDevice].caps.AdapterOrdinal;
                m_d3d->GetAdapterDisplayMode(ordinal, &a.desktopMode);
                m_presentParams.BackBufferFormat = a.desktopMode.Format;
            }
            hr = hrResetDevice();
            return m_closing ? S_OK : hr;  // a close meanwhile needs no second one from the loop
        }
        return hr;
    }
    float t = AppTimer(TIMER_GETAPPTIME);
    float dt = AppTimer(TIMER_GETELAPSEDTIME);
    // With the clock running, no elapsed time means nothing has moved, so drawing again would be
    // wasted work.
    if (dt == 0.0f && m_timeRuns) return S_OK;
    // When time is stopped the scene is still drawn but not advanced, unless one step was
    // requested; that request is used up below.
    if (m_timeRuns || m_singleStep) {
        m_time = t;
        m_frameTime = dt;
        hr = CallHook([&] { return hrAdvanceFrame(); });
        if (FAILED(hr)) return m_closing ? S_OK : hr;
        m_singleStep = FALSE;
    }
    // After a close asked for in the update nothing is drawn or presented.
    if (m_closing || !m_device) return S_OK;
    hr = CallHook([&] { return hrDrawFrame(); });
    if (FAILED(hr)) return m_closing ? S_OK : hr;
    if (m_closing || !m_device) return S_OK;

    float now = AppTimer(TIMER_GETABSOLUTETIME);
    ++g_statsFrames;
    // The rate is averaged over a little more than a second: 61 frames in 1.02 seconds give 59.80.
    if (now - g_statsClock > 1.0f) {
        m_fps = static_cast<float>(g_statsFrames) / (now - g_statsClock);
        g_statsFrames = 0;
        g_statsClock = now;
        AdapterEntry& a = m_adapters[m_currentAdapter];
        DeviceEntry& d = a.devices[a.currentDevice];
        D3DDISPLAYMODE mode;
        m_d3d->GetAdapterDisplayMode(d.caps.AdapterOrdinal, &mode);
        int n = std::snprintf(m_frameStats, sizeof(m_frameStats), "%.02f fps (%dx%dx%d)", m_fps,
                              static_cast<int>(m_backBufferDesc.Width), static_cast<int>(m_backBufferDesc.Height),
                              mode.Format == D3DFMT_X8R8G8B8 ? 32 : 16);
        // snprintf returns the length it wanted, which can exceed the buffer, so it is cut to what
        // was stored; an error counts as empty text.
        size_t len = n > 0 ? std::min(static_cast<size_t>(n), sizeof(m_frameStats) - 1) : 0;
        // Adds at the end and measures again, so text that does not fit is cut and later additions
        // stay inside the buffer.
        auto append = [&](const char* s) {
            std::snprintf(m_frameStats + len, sizeof(m_frameStats) - len, "%s", s);
            len = std::strlen(m_frameStats);
        };
        if (m_useDepthBuffer) {
            switch (d.modes[d.currentMode].depthFormat) {
                case D3DFMT_D16:
                    append(" (D16)");
                    break;
                case D3DFMT_D15S1:
                    append(" (D15S1)");
                    break;
                case D3DFMT_D24X8:
                    append(" (D24X8)");
                    break;
                case D3DFMT_D24S8:
                    append(" (D24S8)");
                    break;
                case D3DFMT_D24X4S4:
                    append(" (D24X4S4)");
                    break;
                case D3DFMT_D32:
                    append(" (D32)");
                    break;
                default:
                    break;
            }
        }
        UINT ms = m_windowed ? d.windowedMultiSample : d.fullscreenMultiSample;
        if (ms >= 2 && ms <= 16) {
            char buf[24];
            std::snprintf(buf, sizeof(buf), " (%ux Multisample)", ms);
            append(buf);
        }
    }
    // The result is not used: a device lost here is noticed by TestCooperativeLevel in the next
    // frame.
    m_device->Present(nullptr, nullptr, nullptr, nullptr);
    return S_OK;
}

// Requests nest, so each TRUE needs its FALSE. A menu loop raises the count to 1 and the display
// dialog to 2; leaving one gives 1, still paused, and frames resume at 0.
void CGraphicsApp::SetPaused(BOOL pause) {
    g_pauseCount += pause ? 1 : -1;
    m_ready = g_pauseCount == 0 ? TRUE : FALSE;
    // The timer stops on the first request and starts again when the last one ends, so nested
    // pauses do not touch it. A clock the application itself has stopped is left alone.
    if (pause && g_pauseCount == 1 && m_timeRuns) AppTimer(TIMER_STOP);
    if (g_pauseCount == 0 && m_timeRuns) AppTimer(TIMER_START);
}

// Shows the text for a code and returns the code unchanged, so a caller can report and return in
// one statement.
HRESULT CGraphicsApp::hrShowError(HRESULT code, int kind) {
    char text[512];
    const char* s;
    // Failure codes are negative as HRESULT, so the value is made unsigned to match the case
    // labels.
    switch (static_cast<uint32_t>(code)) {
        case 0x82000001u:
            s = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
                "correctly installed on your\nsystem.  Also make sure that this program\nwas compiled with header "
                "files that match\nthe installed DirectX DLLs.";
            break;
        case 0x82000003u:
            s = "Could not find any compatible Direct3D\ndevices.";
            break;
        case 0x82000004u:
            s = "This program cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
                "desktop settings to a\n16- or 32-bit display mode and re-run this\nprogram.";
            break;
        case 0x82000005u:
            s = "No hardware-accelerated Direct3D devices\nwere found.";
            break;
        case 0x82000006u:
            s = "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
            break;
        case 0x82000007u:
            s = "Your Direct3D hardware accelerator cannot\nrender into a window.\nPress F2 while the app is running "
                "to see a\nlist of available devices and modes.";
            break;
        case 0x82000008u:
            s = "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
                "settings.\nPress F2 while the app is running to see a\nlist of available devices and modes.";
            break;
        case 0x82000009u:
            s = "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator "
                "with the current desktop display\nsettings.\nPress F2 while the app is running to see a\nlist of "
                "available devices and modes.";
            break;
        case 0x8200000Au:
            s = "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
            break;
        case 0x8200000Bu:
            s = "Could not load required media.";
            break;
        case 0x8200000Cu:
            s = "Could not reset the Direct3D device.";
            break;
        case 0x8200000Du:
            s = "Warning: Nothing will be rendered.\nThe reference rendering device was selected, but your\ncomputer "
                "only has a reduced-functionality reference device\ninstalled.  Install the development kit to get "
                "the full\nreference device.\n";
            break;
        case 0x8007000Eu:
            s = "Not enough memory.";
            break;
        case 0x8876017Cu:
            s = "Not enough video memory.";
            break;
        default:
            s = "Generic application error. Enable\ndebug output for detailed information.";
            break;
    }
    const char* tail = "";
    UINT icon = MB_ICONWARNING;
    if (kind == ERRBOX_EXIT) {
        tail = "\n\nThis program will now exit.";
        icon = MB_ICONERROR;
    } else if (kind == ERRBOX_REFERENCE) {
        tail =
            "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D "
            "feature set, but runs very slowly.";
    }
    std::snprintf(text, sizeof(text), "%s%s", s, tail);
    plat::MessageBox(nullptr, text, m_title ? m_title : "", MB_OK | icon);
    // Sent after the box is dismissed. During creation or another held operation the close is
    // deferred, and before the window exists there is nothing to close.
    if (kind == ERRBOX_EXIT && plat::Window::IsWindow(m_window)) plat::SendMessage(m_window, WM_CLOSE, 0, 0);
    return code;
}
