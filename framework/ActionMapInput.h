// The action-map input device manager: the list of input devices the owner's action format maps to,
// each with its cooperative level, its action map and the owner's per-device data, and the input
// configuration screen, after which the devices are listed again.
#pragma once

#include <string>

#include "platform/input/Input.h"
#include "platform/types.h"

struct InputDeviceEntry {
    plat::InputDevice* pDevice;  // one reference held by the list
    void* pOwnerData;            // the owner's; written only by the device-added callback
};

// Called for each device the manager adds, before its action map is built.
using LPDIMANAGERCALLBACK = HRESULT (*)(InputDeviceEntry* entry, const DIDEVICEINSTANCE* instance, void* context);

class CActionMapInput {
public:
    CActionMapInput();
    ~CActionMapInput();
    CActionMapInput(const CActionMapInput&) = delete;
    CActionMapInput& operator=(const CActionMapInput&) = delete;

    HRESULT hrCreate(HWND window, const char* userName, DIACTIONFORMAT* format, LPDIMANAGERCALLBACK callback,
                     void* context);
    HRESULT hrSetActionFormat(DIACTIONFORMAT* format, BOOL enumerateAgain);
    // The array stays valid until the next enumeration or growth. Devices plugged in since the last
    // call are added first.
    HRESULT GetDeviceList(InputDeviceEntry** devices, DWORD* count);
    HRESULT hrAddDevice(const DIDEVICEINSTANCE* instance, plat::InputDevice* device);
    static BOOL EnumDevicesCallback(const DIDEVICEINSTANCE* instance, plat::InputDevice* device, DWORD flags,
                                    DWORD remaining, void* context);
    HRESULT hrShowDeviceConfig(HWND window, void* targetSurface, LPDICONFIGUREDEVICESCALLBACK callback, DWORD flags,
                               void* callbackData);
    void UnacquireAll();
    void SetFocusWindow(HWND window);

    // Tests.
    DWORD capacity() const { return m_dwCapacity; }
    plat::InputSystem* inputSystem() const { return m_pDI; }

private:
    void ReleaseDevices();

    BOOL m_bSubsystemStarted = FALSE;
    HWND m_hWnd = nullptr;
    const char* m_strUserName = nullptr;  // points into m_userName, or null for the current user
    plat::InputSystem* m_pDI = nullptr;
    InputDeviceEntry* m_pDevices = nullptr;
    DWORD m_dwCapacity = 0;
    DWORD m_dwNumDevices = 0;
    DIACTIONFORMAT m_diaf{};
    LPDIMANAGERCALLBACK m_pCallback = nullptr;
    void* m_pCallbackContext = nullptr;
    std::string m_userName;
};
