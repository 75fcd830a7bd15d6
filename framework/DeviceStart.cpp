// Device start, reset, the fall-back to a window and the windowed/full-screen switch.
#include <cstdio>
#include <cstring>

#include "framework/DeviceUtil.h"
#include "framework/GraphicsApp.h"
#include "framework/util/AppUtil.h"

HRESULT CGraphicsApp::hrApplyWindowStyle() {
    if (plat::Window::IsWindow(m_window))
        m_window->SetStyle(m_windowed ? m_windowedStyle : (WS_POPUP | WS_SYSMENU | WS_VISIBLE));
    return S_OK;
}

void CGraphicsApp::PlaceWindow() {
    if (plat::Window::IsWindow(m_window)) m_window->SetWindowRect(m_windowRect);
}

// Clipping is set in both states so that a switch to a window also frees the cursor; the hardware
// cursor is only set up in full screen.
void CGraphicsApp::ApplyCursorSettings() {
    if (!m_device || !plat::Window::IsWindow(m_window)) return;
    if (m_showCursorFullscreen && !m_windowed) {
        hrSetHardwareCursor(m_device, &plat::ArrowCursorImage(), TRUE);
        m_device->ShowCursor(TRUE);
    }
    if (m_clipCursorFullscreen) m_window->ClipCursor(!m_windowed);
}

// Builds the type name, the vertex processing in brackets and, for a hardware device, the
// adapter's description. Other device types are marked as simulated except with software
// processing.
void CGraphicsApp::WriteDeviceStats() {
    AdapterEntry& a = m_adapters[m_currentAdapter];
    DeviceEntry& d = a.devices[a.currentDevice];
    bool hal = d.type == D3DDEVTYPE_HAL;
    const char* vp = "";
    // The pure device is tested first because it also carries the hardware flag and would
    // otherwise be reported as plain hardware processing.
    DWORD b = m_behaviour;
    if ((b & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (b & D3DCREATE_PUREDEVICE))
        vp = hal ? " (pure hw vp)" : " (simulated pure hw vp)";
    else if (b & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        vp = hal ? " (hw vp)" : " (simulated hw vp)";
    else if (b & D3DCREATE_MIXED_VERTEXPROCESSING)
        vp = hal ? " (mixed vp)" : " (simulated mixed vp)";
    else if (b & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        vp = " (sw vp)";
    // Bounded: an adapter's description can be far longer than the text.
    if (hal)
        std::snprintf(m_deviceStats, sizeof(m_deviceStats), "%s%s: %s", d.typeName, vp, a.identifier.Description);
    else
        std::snprintf(m_deviceStats, sizeof(m_deviceStats), "%s%s", d.typeName, vp);
}

// Clears the ready flag before calling the hook, so whatever runs during the hook already sees the
// resources as unavailable.
HRESULT CGraphicsApp::LoseResources() {
    m_resourcesReady = false;
    m_resourcesLost = true;
    return CallHook([&] { return hrLoseDeviceResources(); });
}

// Creates a device from the current adapter, device and mode entries, then runs the create and
// reset hooks. If a hardware device fails, it selects a reference device and calls itself again.
// No device may be held on entry; callers release the old one first.
HRESULT CGraphicsApp::hrStartDevice() {
    CloseHold hold(this);
    AdapterEntry& a = m_adapters[m_currentAdapter];
    DeviceEntry& d = a.devices[a.currentDevice];
    ModeEntry& mode = d.modes[d.currentMode];
    hrApplyWindowStyle();

    m_presentParams = D3DPRESENT_PARAMETERS{};
    if (m_windowed) {
        // A client area from 100 to 740 across gives a back buffer 640 wide, so the picture
        // matches the window without scaling.
        m_presentParams.BackBufferWidth = static_cast<UINT>(m_clientRect.right - m_clientRect.left);
        m_presentParams.BackBufferHeight = static_cast<UINT>(m_clientRect.bottom - m_clientRect.top);
        m_presentParams.BackBufferFormat = a.desktopMode.Format;
        m_presentParams.MultiSampleType = d.windowedMultiSample;
        m_presentParams.Windowed = d.windowed;
    } else {
        m_presentParams.BackBufferWidth = mode.width;
        m_presentParams.BackBufferHeight = mode.height;
        m_presentParams.BackBufferFormat = mode.format;
        m_presentParams.MultiSampleType = d.fullscreenMultiSample;
        m_presentParams.Windowed = FALSE;
    }
    m_presentParams.BackBufferCount = 1;
    m_presentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_presentParams.hDeviceWindow = m_window;
    m_presentParams.EnableAutoDepthStencil = m_useDepthBuffer;
    // The depth format and the vertex processing behaviour come from the mode entry even in a
    // window, where its size and format are not used.
    m_presentParams.AutoDepthStencilFormat = mode.depthFormat;

    if (d.caps.PrimitiveMiscCaps & D3DPMISCCAPS_NULLREFERENCE) hrShowError(ERR_APP_NULL_REF, ERRBOX_WARNING);

    HRESULT hr =
        m_d3d->CreateDevice(d.caps.AdapterOrdinal, d.type, m_focusWindow, mode.behaviour, &m_presentParams, &m_device);
    if (SUCCEEDED(hr)) {
        m_resourcesLost = false;
        if (m_windowed) PlaceWindow();
        m_device->GetDeviceCaps(&m_deviceCaps);
        m_behaviour = mode.behaviour;
        WriteDeviceStats();
        plat::Surface* bb = nullptr;
        if (SUCCEEDED(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb))) {
            bb->GetDesc(&m_backBufferDesc);
            // GetBackBuffer adds a reference. Keeping it would leave the device's count above zero
            // and make a later restart fail with ERR_APP_REFCOUNT.
            bb->Release();
        }
        ApplyCursorSettings();
        // The create hook runs once per device, the reset hook here and again after every Reset.
        // Both must succeed before the resources count as ready.
        hr = CallHook([&] { return hrCreateDeviceResources(); });
        if (SUCCEEDED(hr) && !m_closing) hr = CallHook([&] { return hrResetDeviceResources(); });
        if (SUCCEEDED(hr) && !m_closing) {
            m_resourcesReady = true;
            m_active = TRUE;
            return S_OK;
        }
        // A close meanwhile releases the device itself when the hold ends.
        if (m_closing) return SUCCEEDED(hr) ? E_ABORT : hr;
        // Undoes the start in reverse order: what the reset hook made, what the create hook made,
        // then the device.
        LoseResources();
        if (m_closing) return hr;
        CallHook([&] { return hrDestroyDeviceResources(); });
        ReleaseDevice(nullptr);
    }

    // Fall back to the reference device of the first adapter when a hardware device failed.
    if (d.type == D3DDEVTYPE_HAL && m_adapterCount > 0 && !m_closing) {
        AdapterEntry& first = m_adapters[0];
        for (UINT i = 0; i < first.deviceCount; ++i) {
            if (first.devices[i].type != D3DDEVTYPE_REF) continue;
            // Makes the reference device the current selection, so the nested call starts that
            // one. Its type is no longer D3DDEVTYPE_HAL, so a second failure returns instead of
            // recursing again.
            m_currentAdapter = 0;
            first.currentDevice = i;
            m_windowed = first.devices[i].windowed;
            PlaceWindow();
            hrApplyWindowStyle();
            hrShowError(hr, ERRBOX_REFERENCE);
            return hrStartDevice();
        }
    }
    return hr;
}

// Resets the existing device with m_presentParams as they stand, so a caller that wants another
// size or mode fills them in first. The create hook is not run, since the device itself survives.
HRESULT CGraphicsApp::hrResetDevice() {
    CloseHold hold(this);
    // Must come before Reset, which Direct3D refuses while resources in the default pool are still
    // held.
    HRESULT hr = LoseResources();
    if (m_closing) return E_ABORT;
    if (FAILED(hr)) return hr;
    if (!m_device) return E_FAIL;
    hr = m_device->Reset(&m_presentParams);
    if (FAILED(hr)) return hr;
    plat::Surface* bb = nullptr;
    if (SUCCEEDED(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb))) {
        bb->GetDesc(&m_backBufferDesc);
        bb->Release();
    }
    ApplyCursorSettings();
    hr = CallHook([&] { return hrResetDeviceResources(); });
    m_resourcesLost = false;
    if (m_closing) return E_ABORT;
    if (FAILED(hr)) return hr;
    m_resourcesReady = true;
    if (!m_timeRuns) {
        m_singleStep = TRUE;
        AppTimer(TIMER_START);
        AppTimer(TIMER_STOP);
    }
    return S_OK;
}

// Switches by resetting the same device rather than creating a new one. m_ready stays FALSE from
// the start of the switch until it succeeds, including after a failed change to full screen.
HRESULT CGraphicsApp::hrToggleWindowed() {
    CloseHold hold(this);
    AdapterEntry& a = m_adapters[m_currentAdapter];
    DeviceEntry& d = a.devices[a.currentDevice];
    ModeEntry& mode = d.modes[d.currentMode];
    if (!m_windowed && !d.canRenderWindowed) return hrFallBackToWindow();

    m_ready = FALSE;
    m_windowed = !m_windowed;
    // Remembered in the device entry too, because the dialog and hrStartDevice read the windowed
    // state from there.
    d.windowed = m_windowed;
    hrApplyWindowStyle();

    m_presentParams.Windowed = m_windowed;
    m_presentParams.MultiSampleType = m_windowed ? d.windowedMultiSample : d.fullscreenMultiSample;
    m_presentParams.AutoDepthStencilFormat = mode.depthFormat;
    m_presentParams.hDeviceWindow = m_window;
    if (m_windowed) {
        m_presentParams.BackBufferWidth = static_cast<UINT>(m_clientRect.right - m_clientRect.left);
        m_presentParams.BackBufferHeight = static_cast<UINT>(m_clientRect.bottom - m_clientRect.top);
        m_presentParams.BackBufferFormat = a.desktopMode.Format;
    } else {
        m_presentParams.BackBufferWidth = mode.width;
        m_presentParams.BackBufferHeight = mode.height;
        m_presentParams.BackBufferFormat = mode.format;
    }
    HRESULT hr = hrResetDevice();
    if (m_closing) return E_ABORT;
    if (FAILED(hr)) {
        // When the reset to a window fails, the device is released and started afresh; a failed
        // change to full screen is left to the caller.
        if (m_windowed) return hrFallBackToWindow();
        return E_FAIL;
    }
    if (m_windowed) PlaceWindow();
    m_ready = TRUE;
    return S_OK;
}

// Forces windowed mode with a complete restart: if the current device cannot draw in a window, the
// first one that can, in adapter order, becomes current. Without such a device it returns E_FAIL
// and leaves the selection and the running device as they were.
HRESULT CGraphicsApp::hrFallBackToWindow() {
    CloseHold hold(this);
    AdapterEntry* a = &m_adapters[m_currentAdapter];
    DeviceEntry* d = &a->devices[a->currentDevice];
    if (!d->canRenderWindowed) {
        bool found = false;
        for (UINT i = 0; i < m_adapterCount && !found; ++i)
            for (UINT j = 0; j < m_adapters[i].deviceCount && !found; ++j)
                if (m_adapters[i].devices[j].canRenderWindowed) {
                    m_currentAdapter = i;
                    m_adapters[i].currentDevice = j;
                    found = true;
                }
        if (!found) return E_FAIL;
        // The search may have moved to another adapter, so both pointers are taken again before
        // they are written through.
        a = &m_adapters[m_currentAdapter];
        d = &a->devices[a->currentDevice];
    }
    // Both are set because hrStartDevice branches on m_windowed but copies the entry's value into
    // the present parameters.
    d->windowed = TRUE;
    m_windowed = TRUE;
    m_ready = FALSE;
    if (m_device) {
        LoseResources();
        if (m_closing) return E_ABORT;  // the close destroys and releases
        // Comes after the lose hook and before the release, so that the resources give up their
        // references before the count is checked.
        CallHook([&] { return hrDestroyDeviceResources(); });
    }
    ULONG left = 0;
    ReleaseDevice(&left);
    if (left > 0) return hrShowError(ERR_APP_REFCOUNT, ERRBOX_EXIT);
    if (m_closing) return E_ABORT;
    HRESULT hr = hrStartDevice();
    if (m_closing) return E_ABORT;
    if (FAILED(hr)) return hrShowError(hr, ERRBOX_EXIT);
    m_ready = TRUE;
    return S_OK;
}
