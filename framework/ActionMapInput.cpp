/*
 * Keeps a growing array of the input devices that match a stored action format, and gives each its
 * cooperative level and action map. hrCreate makes the input system and starts an enumeration,
 * which comes back through EnumDevicesCallback to hrAddDevice, where each device is appended,
 * shown to the owner's callback and mapped. GetDeviceList sends devices plugged in later down the
 * same path. The window, user, format and callback are shared by these steps, so they are stored
 * before an enumeration begins.
 */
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
    m_subsystemStarted = SDL_InitSubSystem(kSubsystems) == 0;
    // If this allocation fails the capacity stays 0, and the first hrAddDevice tries again, since
    // realloc on a null pointer allocates afresh.
    m_devices = static_cast<InputDeviceEntry*>(std::calloc(kGrowBy, sizeof(InputDeviceEntry)));
    if (m_devices) m_capacity = kGrowBy;
}

CActionMapInput::~CActionMapInput() {
    // The devices go before the input system that listed them, and SDL's subsystems stop last.
    ReleaseDevices();
    std::free(m_devices);
    if (m_input) m_input->Release();
    if (m_subsystemStarted) SDL_QuitSubSystem(kSubsystems);
}

void CActionMapInput::ReleaseDevices() {
    for (DWORD i = 0; i < m_deviceCount; ++i) {
        if (!m_devices[i].device) continue;
        m_devices[i].device->Unacquire();
        m_devices[i].device->Release();
        m_devices[i].device = nullptr;
    }
}

HRESULT CActionMapInput::hrCreate(HWND window, const char* userName, DIACTIONFORMAT* format,
                                  DeviceAddedCallback callback, void* context) {
    m_window = window;
    if (userName) {
        m_userName = userName;
        m_user = m_userName.c_str();
    } else {
        m_user = nullptr;
    }
    m_callback = callback;
    m_callbackContext = context;
    if (!format) return E_INVALIDARG;
    if (m_input) {
        m_input->Release();
        m_input = nullptr;
    }
    HRESULT hr = plat::InputSystem::Create(&m_input);
    if (FAILED(hr)) return hr;
    // Menus, dialogs and the configuration screen take the input while they are open.
    m_input->SetModalQuery([] { return plat::IsModalActive(); });
    hr = hrSetActionFormat(format, TRUE);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CActionMapInput::hrSetActionFormat(DIACTIONFORMAT* format, BOOL enumerateAgain) {
    if (!format) return E_INVALIDARG;
    // hrShowDeviceConfig passes m_format itself, which needs no copy. A new format is kept even
    // when there is no input system yet.
    if (format != &m_format) m_format = *format;
    if (!m_input) return DIERR_NOTINITIALIZED;
    if (enumerateAgain) {
        ReleaseDevices();
        // ReleaseDevices empties the entries but leaves the count. Without this reset hrAddDevice
        // would append behind the emptied entries.
        m_deviceCount = 0;
        HRESULT hr = m_input->EnumDevicesBySemantics(m_user, &m_format, &CActionMapInput::EnumDevicesCallback, this, 0);
        return FAILED(hr) ? hr : S_OK;
    }
    // Keeps the list and only maps its devices anew, unacquired first as DirectInput asks. A
    // failure part way leaves the earlier devices on the new format and the later ones on the old.
    UnacquireAll();
    for (DWORD i = 0; i < m_deviceCount; ++i) {
        plat::InputDevice* d = m_devices[i].device;
        if (!d) continue;
        HRESULT hr = d->BuildActionMap(&m_format, m_user, 0);
        if (FAILED(hr)) return hr;
        hr = d->SetActionMap(&m_format, m_user, 0);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CActionMapInput::GetDeviceList(InputDeviceEntry** devices, DWORD* count) {
    if (!devices || !count) return E_INVALIDARG;
    // A device plugged in while the game runs joins the list as an enumeration would add it.
    if (m_input && m_input->HasNewDevices())
        m_input->EnumNewDevicesBySemantics(m_user, &m_format, &CActionMapInput::EnumDevicesCallback, this);
    *devices = m_devices;
    *count = m_deviceCount;
    return S_OK;
}

// A failure before the count rises leaves the list as it was. After that the device stays listed
// with its reference, even if the owner's callback or the action map fails.
HRESULT CActionMapInput::hrAddDevice(const DIDEVICEINSTANCE* instance, plat::InputDevice* device) {
    if (!device) return E_INVALIDARG;
    device->Unacquire();
    HRESULT hr = device->SetCooperativeLevel(m_window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    if (FAILED(hr)) return hr;
    // The array grows before the count does, so a failed growth loses nothing.
    if (m_deviceCount + 1 > m_capacity) {
        DWORD capacity = m_capacity + kGrowBy;
        auto* grown = static_cast<InputDeviceEntry*>(std::realloc(m_devices, capacity * sizeof(InputDeviceEntry)));
        if (!grown) return E_OUTOFMEMORY;
        // realloc leaves the added part unset, so it is cleared as calloc did for the first block:
        // an eleventh device raises the capacity from 10 to 20 and clears entries 10 to 19.
        std::memset(grown + m_capacity, 0, kGrowBy * sizeof(InputDeviceEntry));
        m_devices = grown;
        m_capacity = capacity;
    }
    ++m_deviceCount;
    InputDeviceEntry* entry = &m_devices[m_deviceCount - 1];
    entry->device = device;
    device->AddRef();
    if (m_callback) {
        hr = m_callback(entry, instance, m_callbackContext);
        if (FAILED(hr)) return hr;
    }
    hr = device->BuildActionMap(&m_format, m_user, 0);
    if (FAILED(hr)) return hr;
    hr = device->SetActionMap(&m_format, m_user, 0);
    return FAILED(hr) ? hr : S_OK;
}

BOOL CActionMapInput::EnumDevicesCallback(const DIDEVICEINSTANCE* instance, plat::InputDevice* device, DWORD, DWORD,
                                          void* context) {
    static_cast<CActionMapInput*>(context)->hrAddDevice(instance, device);
    // The result of hrAddDevice is dropped so that one device that fails does not end the
    // enumeration for the rest.
    return DIENUM_CONTINUE;
}

HRESULT CActionMapInput::hrShowDeviceConfig(HWND window, void* targetSurface, LPDICONFIGUREDEVICESCALLBACK callback,
                                            DWORD flags, void* callbackData) {
    if (!m_input) return DIERR_NOTINITIALIZED;
    DICONFIGUREDEVICESPARAMS params;
    if (m_user) {
        params.dwcUsers = 1;
        params.lptszUserNames = m_user;
    }
    params.dwcFormats = 1;
    params.lprgFormats = &m_format;
    params.hwnd = window;
    params.lpUnkDDSTarget = targetSurface;
    // The devices are let go before the screen opens, and nothing here acquires them again
    // afterwards. Only an edit can change the mappings, so only then are the devices listed anew.
    UnacquireAll();
    HRESULT hr = m_input->ConfigureDevices(callback, &params, flags, callbackData);
    if (FAILED(hr)) return hr;
    if (flags & DICD_EDIT) {
        hr = hrSetActionFormat(&m_format, TRUE);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CActionMapInput::UnacquireAll() {
    for (DWORD i = 0; i < m_deviceCount; ++i)
        if (m_devices[i].device) m_devices[i].device->Unacquire();
}

void CActionMapInput::SetFocusWindow(HWND window) {
    // Kept for devices added later; those already listed get the new window below, while
    // unacquired.
    m_window = window;
    UnacquireAll();
    for (DWORD i = 0; i < m_deviceCount; ++i)
        if (m_devices[i].device)
            m_devices[i].device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
}
