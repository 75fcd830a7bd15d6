#include "framework/ActionMapInput.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/window/Window.h"

namespace {
constexpr DWORD kGrowBy = 10;
constexpr Uint32 kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;
}  // namespace

CActionMapInput::CActionMapInput() {
    // SDL counts its subsystem starts, so a second start counts as success, like a second COM start.
    m_bSubsystemStarted = SDL_InitSubSystem(kSubsystems) == 0;
    m_pDevices = static_cast<InputDeviceEntry*>(std::calloc(kGrowBy, sizeof(InputDeviceEntry)));
    if (m_pDevices) m_dwCapacity = kGrowBy;
}

CActionMapInput::~CActionMapInput() {
    ReleaseDevices();
    std::free(m_pDevices);
    if (m_pDI) m_pDI->Release();
    if (m_bSubsystemStarted) SDL_QuitSubSystem(kSubsystems);
}

void CActionMapInput::ReleaseDevices() {
    for (DWORD i = 0; i < m_dwNumDevices; ++i) {
        if (!m_pDevices[i].pDevice) continue;
        m_pDevices[i].pDevice->Unacquire();
        m_pDevices[i].pDevice->Release();
        m_pDevices[i].pDevice = nullptr;
    }
}

HRESULT CActionMapInput::hrCreate(HWND window, const char* userName, DIACTIONFORMAT* format,
                                  LPDIMANAGERCALLBACK callback, void* context) {
    m_hWnd = window;
    if (userName) {
        m_userName = userName;
        m_strUserName = m_userName.c_str();
    } else {
        m_strUserName = nullptr;
    }
    m_pCallback = callback;
    m_pCallbackContext = context;
    if (!format) return E_INVALIDARG;
    if (m_pDI) {
        m_pDI->Release();
        m_pDI = nullptr;
    }
    HRESULT hr = plat::InputSystem::Create(&m_pDI);
    if (FAILED(hr)) return hr;
    // Menus, dialogs and the configuration screen take the input while they are open.
    m_pDI->SetModalQuery([] { return plat::IsModalActive(); });
    hr = hrSetActionFormat(format, TRUE);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CActionMapInput::hrSetActionFormat(DIACTIONFORMAT* format, BOOL enumerateAgain) {
    if (!format) return E_INVALIDARG;
    if (format != &m_diaf) m_diaf = *format;
    if (!m_pDI) return DIERR_NOTINITIALIZED;
    if (enumerateAgain) {
        ReleaseDevices();
        m_dwNumDevices = 0;
        HRESULT hr =
            m_pDI->EnumDevicesBySemantics(m_strUserName, &m_diaf, &CActionMapInput::EnumDevicesCallback, this, 0);
        return FAILED(hr) ? hr : S_OK;
    }
    UnacquireAll();
    for (DWORD i = 0; i < m_dwNumDevices; ++i) {
        plat::InputDevice* d = m_pDevices[i].pDevice;
        if (!d) continue;
        HRESULT hr = d->BuildActionMap(&m_diaf, m_strUserName, 0);
        if (FAILED(hr)) return hr;
        hr = d->SetActionMap(&m_diaf, m_strUserName, 0);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CActionMapInput::GetDeviceList(InputDeviceEntry** devices, DWORD* count) {
    if (!devices || !count) return E_INVALIDARG;
    // A device plugged in while the game runs joins the list as an enumeration would add it.
    if (m_pDI && m_pDI->HasNewDevices())
        m_pDI->EnumNewDevicesBySemantics(m_strUserName, &m_diaf, &CActionMapInput::EnumDevicesCallback, this);
    *devices = m_pDevices;
    *count = m_dwNumDevices;
    return S_OK;
}

HRESULT CActionMapInput::hrAddDevice(const DIDEVICEINSTANCE* instance, plat::InputDevice* device) {
    if (!device) return E_INVALIDARG;
    device->Unacquire();
    HRESULT hr = device->SetCooperativeLevel(m_hWnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    if (FAILED(hr)) return hr;
    // The array grows before the count does, so a failed growth loses nothing.
    if (m_dwNumDevices + 1 > m_dwCapacity) {
        DWORD capacity = m_dwCapacity + kGrowBy;
        auto* grown = static_cast<InputDeviceEntry*>(std::realloc(m_pDevices, capacity * sizeof(InputDeviceEntry)));
        if (!grown) return E_OUTOFMEMORY;
        std::memset(grown + m_dwCapacity, 0, kGrowBy * sizeof(InputDeviceEntry));
        m_pDevices = grown;
        m_dwCapacity = capacity;
    }
    ++m_dwNumDevices;
    InputDeviceEntry* entry = &m_pDevices[m_dwNumDevices - 1];
    entry->pDevice = device;
    device->AddRef();
    if (m_pCallback) {
        hr = m_pCallback(entry, instance, m_pCallbackContext);
        if (FAILED(hr)) return hr;
    }
    hr = device->BuildActionMap(&m_diaf, m_strUserName, 0);
    if (FAILED(hr)) return hr;
    hr = device->SetActionMap(&m_diaf, m_strUserName, 0);
    return FAILED(hr) ? hr : S_OK;
}

BOOL CActionMapInput::EnumDevicesCallback(const DIDEVICEINSTANCE* instance, plat::InputDevice* device, DWORD, DWORD,
                                          void* context) {
    static_cast<CActionMapInput*>(context)->hrAddDevice(instance, device);
    return DIENUM_CONTINUE;
}

HRESULT CActionMapInput::hrShowDeviceConfig(HWND window, void* targetSurface, LPDICONFIGUREDEVICESCALLBACK callback,
                                            DWORD flags, void* callbackData) {
    if (!m_pDI) return DIERR_NOTINITIALIZED;
    DICONFIGUREDEVICESPARAMS params;
    if (m_strUserName) {
        params.dwcUsers = 1;
        params.lptszUserNames = m_strUserName;
    }
    params.dwcFormats = 1;
    params.lprgFormats = &m_diaf;
    params.hwnd = window;
    params.lpUnkDDSTarget = targetSurface;
    UnacquireAll();
    HRESULT hr = m_pDI->ConfigureDevices(callback, &params, flags, callbackData);
    if (FAILED(hr)) return hr;
    if (flags & DICD_EDIT) {
        hr = hrSetActionFormat(&m_diaf, TRUE);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CActionMapInput::UnacquireAll() {
    for (DWORD i = 0; i < m_dwNumDevices; ++i)
        if (m_pDevices[i].pDevice) m_pDevices[i].pDevice->Unacquire();
}

void CActionMapInput::SetFocusWindow(HWND window) {
    m_hWnd = window;
    UnacquireAll();
    for (DWORD i = 0; i < m_dwNumDevices; ++i)
        if (m_pDevices[i].pDevice)
            m_pDevices[i].pDevice->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
}
