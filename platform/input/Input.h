// The input layer: action-mapped input devices on SDL2 (keyboard, mouse, every joystick and game
// controller, hot-plugged ones too), in the shape the framework's device manager expects.
//
// An InputSystem watches SDL's event stream (an event watch, so events pushed by the program itself
// count too) and keeps one entry per physical device. Devices are enumerated by the semantics of an
// action format: a device is offered when at least one action can map to one of its controls. Each
// device object builds an action map (the user's saved mapping for this action map and device, else
// the defaults of the semantics) and, while acquired, buffers one record per change of a mapped
// control: keys and buttons 0x80 down and 0 up (key repeats are not changes), axes scaled into the
// format's range after the dead zone. A press and a release inside one frame are two records.
//
// Held actions never stick: when the window loses focus, a modal screen opens, the device is
// unacquired or unplugged, every mapped control that last reported something other than rest gets
// a release (or centre) record, which the next read returns even though the device is no longer
// acquired. Reading an unacquired device with nothing left to deliver fails.
//
// Used on the window thread; the event watch may run on any thread and takes the system's lock.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace plat {
class Window;
}
using HWND = plat::Window*;
using ULONG = uint32_t;

// Result codes.
constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DI_NOEFFECT = S_FALSE;
constexpr HRESULT DI_BUFFEROVERFLOW = S_FALSE;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOTACQUIRED = MakeHresult(0x8007000Cu);
constexpr HRESULT DIERR_INPUTLOST = MakeHresult(0x8007001Eu);
constexpr HRESULT DIERR_ACQUIRED = MakeHresult(0x800700AAu);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = MakeHresult(0x80070005u);
constexpr HRESULT DIERR_UNPLUGGED = MakeHresult(0x80040209u);
constexpr HRESULT DIERR_NOTINITIALIZED = MakeHresult(0x80070015u);
constexpr HRESULT DIERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DIERR_CANCELLED = MakeHresult(0x800704C7u);

constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// Cooperative levels.
constexpr DWORD DISCL_EXCLUSIVE = 0x1;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x2;
constexpr DWORD DISCL_FOREGROUND = 0x4;
constexpr DWORD DISCL_BACKGROUND = 0x8;

// Configuration screen flags.
constexpr DWORD DICD_DEFAULT = 0x0;
constexpr DWORD DICD_EDIT = 0x1;

// Action flags and how an action came to its control.
constexpr DWORD DIA_APPFIXED = 0x10;
constexpr DWORD DIAH_UNMAPPED = 0x0;
constexpr DWORD DIAH_USERCONFIG = 0x1;
constexpr DWORD DIAH_APPREQUESTED = 0x2;
constexpr DWORD DIAH_DEFAULT = 0x20;

// Device data reads.
constexpr DWORD DIGDD_PEEK = 0x1;

// Properties and how their header addresses the device.
constexpr DWORD DIPROP_BUFFERSIZE = 1;
constexpr DWORD DIPROP_RANGE = 4;
constexpr DWORD DIPROP_DEADZONE = 5;
constexpr DWORD DIPROP_SATURATION = 6;
constexpr DWORD DIPH_DEVICE = 0;

// Device types.
constexpr DWORD DI8DEVTYPE_MOUSE = 0x12;
constexpr DWORD DI8DEVTYPE_KEYBOARD = 0x13;
constexpr DWORD DI8DEVTYPE_JOYSTICK = 0x14;
constexpr DWORD DI8DEVTYPE_GAMEPAD = 0x15;

// Semantics: the genre in the top byte; bits 9-10 the kind of control (1 axis, 2 button, 3 hat);
// for a genre axis bits 15-22 the axis it prefers (1 x, 2 y, 3 z...); the low byte an index.
// Keyboard semantics are 0x81000400 | the key's scan code.
constexpr DWORD DIVIRTUAL_CAD_FLYBY = 0x24000000;
constexpr DWORD DIAXIS_CADF_LATERAL = 0x24008201;
constexpr DWORD DIAXIS_CADF_MOVE = 0x24010202;
constexpr DWORD DIKEYBOARD(BYTE scanCode) {
    return 0x81000400u | scanCode;
}

// Key scan codes (positional, as on a PC keyboard).
constexpr BYTE DIK_ESCAPE = 0x01, DIK_RETURN = 0x1C, DIK_SPACE = 0x39, DIK_F1 = 0x3B, DIK_F2 = 0x3C, DIK_F3 = 0x3D,
               DIK_F4 = 0x3E, DIK_F5 = 0x3F, DIK_F6 = 0x40, DIK_UP = 0xC8, DIK_LEFT = 0xCB, DIK_RIGHT = 0xCD,
               DIK_DOWN = 0xD0;
constexpr DWORD DIKEYBOARD_LEFT = DIKEYBOARD(DIK_LEFT);
constexpr DWORD DIKEYBOARD_RIGHT = DIKEYBOARD(DIK_RIGHT);
constexpr DWORD DIKEYBOARD_UP = DIKEYBOARD(DIK_UP);
constexpr DWORD DIKEYBOARD_DOWN = DIKEYBOARD(DIK_DOWN);
constexpr DWORD DIKEYBOARD_F1 = DIKEYBOARD(DIK_F1);
constexpr DWORD DIKEYBOARD_F2 = DIKEYBOARD(DIK_F2);
constexpr DWORD DIKEYBOARD_F3 = DIKEYBOARD(DIK_F3);
constexpr DWORD DIKEYBOARD_F5 = DIKEYBOARD(DIK_F5);
constexpr DWORD DIKEYBOARD_F6 = DIKEYBOARD(DIK_F6);

struct DIACTION {
    uintptr_t uAppData = 0;
    DWORD dwSemantic = 0;
    DWORD dwFlags = 0;
    const char* lptszActionName = nullptr;
    GUID guidInstance{};  // written by BuildActionMap: the device the action is mapped to
    DWORD dwObjID = 0;    // the control (see MakeInputControl)
    DWORD dwHow = 0;      // DIAH_*
};

struct DIACTIONFORMAT {
    DWORD dwSize = sizeof(DIACTIONFORMAT);
    DWORD dwActionSize = sizeof(DIACTION);
    DWORD dwDataSize = 0;
    DWORD dwNumActions = 0;
    DIACTION* rgoAction = nullptr;
    GUID guidActionMap{};  // keys the user's saved mappings
    DWORD dwGenre = 0;
    DWORD dwBufferSize = 0;
    LONG lAxisMin = 0;
    LONG lAxisMax = 0;
    char tszActionMap[MAX_PATH] = {};
};

struct DIDEVICEINSTANCE {
    DWORD dwSize = sizeof(DIDEVICEINSTANCE);
    GUID guidInstance{};
    GUID guidProduct{};
    DWORD dwDevType = 0;
    char tszInstanceName[MAX_PATH] = {};
    char tszProductName[MAX_PATH] = {};
};

struct DIDEVICEOBJECTDATA {
    DWORD dwOfs = 0;  // the control
    DWORD dwData = 0;
    DWORD dwTimeStamp = 0;
    DWORD dwSequence = 0;
    uintptr_t uAppData = 0;  // the action's application data
};

struct DIPROPHEADER {
    DWORD dwSize = 0;
    DWORD dwHeaderSize = sizeof(DIPROPHEADER);
    DWORD dwObj = 0;
    DWORD dwHow = DIPH_DEVICE;
};
struct DIPROPDWORD {
    DIPROPHEADER diph{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
    DWORD dwData = 0;
};
struct DIPROPRANGE {
    DIPROPHEADER diph{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
    LONG lMin = 0;
    LONG lMax = 0;
};

// The configuration screen's parameters: the users (one name or none), the action formats (one),
// the owner window and a target surface for full screen, with the callback that shows it.
struct DICOLORSET {
    DWORD dwSize = sizeof(DICOLORSET);
    DWORD cTextFore = 0, cTextHighlight = 0, cCalloutLine = 0, cCalloutHighlight = 0, cBorder = 0, cControlFill = 0,
          cHighlightFill = 0, cAreaFill = 0;
};
struct DICONFIGUREDEVICESPARAMS {
    DWORD dwSize = sizeof(DICONFIGUREDEVICESPARAMS);
    DWORD dwcUsers = 0;
    const char* lptszUserNames = nullptr;
    DWORD dwcFormats = 0;
    DIACTIONFORMAT* lprgFormats = nullptr;
    HWND hwnd = nullptr;
    DICOLORSET dics{};
    void* lpUnkDDSTarget = nullptr;
};
using LPDICONFIGUREDEVICESCALLBACK = BOOL (*)(void* targetSurface, void* context);

namespace plat {

// Controls: the kind in the top byte, the index below it. Keys are indexed by SDL scancode; hat
// directions by hat * 4 + (0 up, 1 right, 2 down, 3 left).
enum class ControlKind : uint32_t { None = 0, Key = 1, Button = 2, Axis = 3, HatDir = 4 };
constexpr DWORD MakeInputControl(ControlKind kind, uint32_t index) {
    return (static_cast<uint32_t>(kind) << 24) | (index & 0xFFFFFF);
}
constexpr ControlKind InputControlKind(DWORD control) {
    return static_cast<ControlKind>(control >> 24);
}
constexpr uint32_t InputControlIndex(DWORD control) {
    return control & 0xFFFFFF;
}

// The SDL scancode of a key scan code, or SDL_SCANCODE_UNKNOWN.
SDL_Scancode ScancodeFromDik(BYTE dik);
// True when the semantic wants an axis.
bool SemanticIsAxis(DWORD semantic);

class InputSystem;
struct PhysicalDevice;

class InputDevice {
public:
    ULONG AddRef();
    ULONG Release();

    HRESULT GetDeviceInfo(DIDEVICEINSTANCE* info) const;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    HRESULT Acquire();
    HRESULT Unacquire();
    HRESULT Poll();
    // Takes up to *count records (DIGDD_PEEK leaves them); *count receives how many. A null array
    // just drops them. DI_BUFFEROVERFLOW when older records were lost since the last read.
    HRESULT GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* count, DWORD flags);
    HRESULT SetProperty(DWORD property, const DIPROPHEADER* header);
    HRESULT GetProperty(DWORD property, DIPROPHEADER* header) const;
    HRESULT BuildActionMap(DIACTIONFORMAT* format, const char* user, DWORD flags);
    HRESULT SetActionMap(DIACTIONFORMAT* format, const char* user, DWORD flags);

    // The layer's own: what the configuration screen shows.
    bool IsPlugged() const;
    bool IsAcquired() const;
    // Every control the device has, in a stable order.
    std::vector<DWORD> Controls() const;
    std::string ControlName(DWORD control) const;
    bool HasControl(DWORD control) const;
    // The control the action (index into the format) is bound to in the installed map, or 0.
    DWORD BoundControl(DWORD actionIndex) const;

private:
    friend class InputSystem;
    InputDevice(InputSystem* system, std::shared_ptr<PhysicalDevice> physical);
    ~InputDevice();
    struct Binding {
        DWORD control;
        DWORD actionIndex;
        uintptr_t appData;
        bool axis;
    };
    void Push(DWORD control, DWORD data, uint32_t timestamp, uintptr_t appData);
    void ControlChanged(DWORD control, LONG raw, uint32_t timestamp);  // raw: 0/1 or -32768..32767
    void ReleaseHeld(uint32_t timestamp);
    void LoseAcquisition(uint32_t timestamp);
    LONG ScaleAxis(LONG raw) const;

    InputSystem* system_;
    std::shared_ptr<PhysicalDevice> physical_;
    ULONG refs_ = 1;
    HWND window_ = nullptr;
    DWORD coop_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool acquired_ = false;
    bool lost_ = false;
    bool overflow_ = false;
    DWORD bufferSize_ = 0;
    LONG axisMin_ = 0, axisMax_ = 65535;
    DWORD deadZone_ = 0, saturation_ = 10000;
    std::vector<Binding> bindings_;
    std::map<size_t, LONG> reported_;  // binding index -> last value reported
    struct Motion {
        LONG sum = 0;
        uint32_t timestamp = 0;
    };
    std::map<size_t, Motion> motion_;  // mouse axes: motion summed since the last read
    std::vector<DIDEVICEOBJECTDATA> buffer_;
    DWORD sequence_ = 0;
};

using EnumDevicesBySemanticsCallback = BOOL (*)(const DIDEVICEINSTANCE* instance, InputDevice* device, DWORD flags,
                                                DWORD remaining, void* context);

// A mapping the user chose: per action index, its semantic (to tell a changed format apart) and the
// control (0 = left unmapped on purpose).
struct UserMapEntry {
    DWORD semantic = 0;
    DWORD control = 0;
};
using UserMap = std::map<DWORD, UserMapEntry>;

// The stored text of a mapping: "index:semantic=control;" in hex. Malformed entries are skipped.
UserMap ParseUserMap(std::string_view text);
std::string FormatUserMap(const UserMap& map);

class InputSystem {
public:
    // Starts SDL's joystick and game controller support and watches its events.
    static HRESULT Create(InputSystem** out);
    ULONG AddRef();
    ULONG Release();

    // Every attached device to which at least one action of the format can map, each with a new
    // device object (the callback adds a reference to keep it).
    HRESULT EnumDevicesBySemantics(const char* user, DIACTIONFORMAT* format, EnumDevicesBySemanticsCallback callback,
                                   void* context, DWORD flags);
    // Only the devices plugged in since the last enumeration that fit the format.
    HRESULT EnumNewDevicesBySemantics(const char* user, DIACTIONFORMAT* format, EnumDevicesBySemanticsCallback callback,
                                      void* context);
    bool HasNewDevices() const;

    // The configuration screen: shows each action's control per device and, with DICD_EDIT, lets the
    // player bind another by using it on the device; the choices are saved for the action map and
    // the user. DIERR_CANCELLED when the player leaves without saving.
    HRESULT ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK callback, DICONFIGUREDEVICESPARAMS* params, DWORD flags,
                             void* callbackData);

    // Focus of the application's window (also followed from SDL's window focus events).
    void SetForeground(bool foreground);
    bool IsForeground() const;
    // Tells the layer whether a modal screen is open; while it is, nothing is buffered.
    void SetModalQuery(std::function<bool()> query);
    bool ModalActive() const;

    // While set, every key, button and axis change goes here instead of the devices (the
    // configuration screen's capture). Arguments: the physical device's instance GUID, the
    // control and its raw value (0/1, or the axis position -32768..32767).
    using CaptureFn = std::function<void(const GUID& device, DWORD control, LONG raw)>;
    void SetCapture(CaptureFn capture);

    // The user's saved mapping for (action map, user, device); false when none is stored.
    static bool LoadUserMap(const GUID& actionMap, const char* user, const GUID& device, UserMap* map);
    static bool SaveUserMap(const GUID& actionMap, const char* user, const GUID& device, const UserMap& map);

    // Handles one SDL event (the watch calls it; tests may too).
    void HandleEvent(const SDL_Event& e);

    // Opens devices whose arrival the watch has seen and closes removed ones. Enumerations and
    // reads do it themselves.
    void Update();

private:
    InputSystem() = default;
    ~InputSystem();
    static int Watch(void* self, SDL_Event* e);
    std::shared_ptr<PhysicalDevice> FindJoystick(SDL_JoystickID id) const;
    void OpenJoystick(int deviceIndex);
    void Route(const std::shared_ptr<PhysicalDevice>& p, DWORD control, LONG raw, uint32_t timestamp);
    void LoseAll(uint32_t timestamp);
    bool Fits(const PhysicalDevice& p, const DIACTIONFORMAT* format) const;
    HRESULT Enumerate(const char* user, DIACTIONFORMAT* format, EnumDevicesBySemanticsCallback callback, void* context,
                      bool onlyNew);

    friend class InputDevice;
    mutable std::recursive_mutex lock_;
    ULONG refs_ = 1;
    bool sdlStarted_ = false;
    bool foreground_ = true;
    bool wasModal_ = false;
    int screenListing_ = 0;  // while above 0, enumerations leave new devices to the caller's next one
    std::function<bool()> modal_;
    CaptureFn capture_;
    std::vector<std::shared_ptr<PhysicalDevice>> physicals_;
    std::vector<InputDevice*> devices_;
    std::vector<SDL_JoystickID> arrived_;
    std::vector<SDL_JoystickID> removed_;
};

std::string GuidText(const GUID& guid);

}  // namespace plat
