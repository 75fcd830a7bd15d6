// The action-map input device manager: the list of input devices the owner's action format maps to,
// each with its cooperative level, its action map and the owner's per-device data, and the input
// configuration screen, after which the devices are listed again.
#pragma once

#include <string>

#include "platform/input/Input.h"
#include "platform/types.h"

struct InputDeviceEntry {
    plat::InputDevice* device;  // one reference held by the list
    void* ownerData;            // the owner's; written only by the device-added callback
};

// Called for each device the manager adds, before its action map is built.
using DeviceAddedCallback = HRESULT (*)(InputDeviceEntry* entry, const DIDEVICEINSTANCE* instance, void* context);

class CActionMapInput {
public:
    CActionMapInput();
    ~CActionMapInput();
    CActionMapInput(const CActionMapInput&) = delete;
    CActionMapInput& operator=(const CActionMapInput&) = delete;

    HRESULT hrCreate(HWND window, const char* userName, DIACTIONFORMAT* format, DeviceAddedCallback callback,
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
    DWORD capacity() const { return m_capacity; }
    plat::InputSystem* inputSystem() const { return m_input; }

private:
    void ReleaseDevices();

    BOOL m_subsystemStarted = FALSE;
    HWND m_window = nullptr;
    const char* m_user = nullptr;  // points into m_userName, or null for the current user
    plat::InputSystem* m_input = nullptr;
    InputDeviceEntry* m_devices = nullptr;
    DWORD m_capacity = 0;
    DWORD m_deviceCount = 0;
    DIACTIONFORMAT m_format{};
    DeviceAddedCallback m_callback = nullptr;
    void* m_callbackContext = nullptr;
    std::string m_userName;
};
