/*
 * Turns SDL keyboard, mouse, joystick and game controller events into DirectInput-style buffered
 * records for mapped actions. SDL calls Watch, which passes events to HandleEvent and Route, and
 * from there each acquired device matches the control against its bindings and queues records that
 * GetDeviceData hands out. A caller enumerates devices, then calls BuildActionMap, SetActionMap
 * and Acquire in that order, because bindings cannot change while a device is acquired. Hardware
 * handles are opened and closed only in Update, outside event delivery. The system's recursive
 * lock guards the shared state and allows callbacks to call back in.
 */
#include "platform/input/Input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/settings.h"

namespace plat {

// State of one piece of hardware, shared by the system's list and by every InputDevice made for
// it. The entry outlives an unplug, so an existing InputDevice can be acquired again once the same
// hardware returns.
struct PhysicalDevice {
    DWORD type = 0;
    GUID instance{};
    GUID product{};
    std::string name;
    // Stays -1 until a joystick is opened and returns to -1 once Update has closed it. The
    // keyboard and mouse keep -1, since their events are not looked up by id.
    SDL_JoystickID id = -1;
    SDL_Joystick* joystick = nullptr;
    // When set, the joystick pointer was normally obtained from this controller, so closing the
    // controller is enough and the joystick must not be closed as well.
    SDL_GameController* pad = nullptr;
    // These counts set the valid index ranges in Controls and HasControl; one hat counts as four
    // direction controls. The keyboard leaves them at zero and is handled by its type.
    int axes = 0, buttons = 0, hats = 0;
    bool plugged = true;
    // Set once an enumeration has considered the device, or at creation for devices already
    // present. It is not reset on unplug, so a returning device does not count as new.
    bool announced = false;
    // Set by the removal event and cleared by Update, which does the actual closing.
    bool closePending = false;
    std::map<DWORD, LONG> raw;  // the controls' current positions, for the capture
};

namespace {

constexpr GUID kKeyboardGuid = {0x56C7A0E1, 0x4B1D, 0x4E0A, {0x9C, 0x11, 0x6B, 0x65, 0x79, 0x62, 0x6F, 0x61}};
constexpr GUID kMouseGuid = {0x56C7A0E2, 0x4B1D, 0x4E0A, {0x9C, 0x11, 0x6D, 0x6F, 0x75, 0x73, 0x65, 0x00}};
// HandleEvent routes motion and wheel with these same indexes, and ControlName names them in this
// order.
constexpr int kMouseAxes = 3;     // x, y, wheel
constexpr int kMouseButtons = 5;  // left, middle, right, x1, x2

struct DikName {
    BYTE dik;
    SDL_Scancode sc;
};
// Maps DirectInput key codes to SDL scancodes. Extended keys carry 0x80 on top of the base code:
// 0x1C is Return and 0x9C is the keypad Enter.
constexpr DikName kDikTable[] = {
    {0x01, SDL_SCANCODE_ESCAPE},      {0x02, SDL_SCANCODE_1},           {0x03, SDL_SCANCODE_2},
    {0x04, SDL_SCANCODE_3},           {0x05, SDL_SCANCODE_4},           {0x06, SDL_SCANCODE_5},
    {0x07, SDL_SCANCODE_6},           {0x08, SDL_SCANCODE_7},           {0x09, SDL_SCANCODE_8},
    {0x0A, SDL_SCANCODE_9},           {0x0B, SDL_SCANCODE_0},           {0x0C, SDL_SCANCODE_MINUS},
    {0x0D, SDL_SCANCODE_EQUALS},      {0x0E, SDL_SCANCODE_BACKSPACE},   {0x0F, SDL_SCANCODE_TAB},
    {0x10, SDL_SCANCODE_Q},           {0x11, SDL_SCANCODE_W},           {0x12, SDL_SCANCODE_E},
    {0x13, SDL_SCANCODE_R},           {0x14, SDL_SCANCODE_T},           {0x15, SDL_SCANCODE_Y},
    {0x16, SDL_SCANCODE_U},           {0x17, SDL_SCANCODE_I},           {0x18, SDL_SCANCODE_O},
    {0x19, SDL_SCANCODE_P},           {0x1A, SDL_SCANCODE_LEFTBRACKET}, {0x1B, SDL_SCANCODE_RIGHTBRACKET},
    {0x1C, SDL_SCANCODE_RETURN},      {0x1D, SDL_SCANCODE_LCTRL},       {0x1E, SDL_SCANCODE_A},
    {0x1F, SDL_SCANCODE_S},           {0x20, SDL_SCANCODE_D},           {0x21, SDL_SCANCODE_F},
    {0x22, SDL_SCANCODE_G},           {0x23, SDL_SCANCODE_H},           {0x24, SDL_SCANCODE_J},
    {0x25, SDL_SCANCODE_K},           {0x26, SDL_SCANCODE_L},           {0x27, SDL_SCANCODE_SEMICOLON},
    {0x28, SDL_SCANCODE_APOSTROPHE},  {0x29, SDL_SCANCODE_GRAVE},       {0x2A, SDL_SCANCODE_LSHIFT},
    {0x2B, SDL_SCANCODE_BACKSLASH},   {0x2C, SDL_SCANCODE_Z},           {0x2D, SDL_SCANCODE_X},
    {0x2E, SDL_SCANCODE_C},           {0x2F, SDL_SCANCODE_V},           {0x30, SDL_SCANCODE_B},
    {0x31, SDL_SCANCODE_N},           {0x32, SDL_SCANCODE_M},           {0x33, SDL_SCANCODE_COMMA},
    {0x34, SDL_SCANCODE_PERIOD},      {0x35, SDL_SCANCODE_SLASH},       {0x36, SDL_SCANCODE_RSHIFT},
    {0x37, SDL_SCANCODE_KP_MULTIPLY}, {0x38, SDL_SCANCODE_LALT},        {0x39, SDL_SCANCODE_SPACE},
    {0x3A, SDL_SCANCODE_CAPSLOCK},    {0x3B, SDL_SCANCODE_F1},          {0x3C, SDL_SCANCODE_F2},
    {0x3D, SDL_SCANCODE_F3},          {0x3E, SDL_SCANCODE_F4},          {0x3F, SDL_SCANCODE_F5},
    {0x40, SDL_SCANCODE_F6},          {0x41, SDL_SCANCODE_F7},          {0x42, SDL_SCANCODE_F8},
    {0x43, SDL_SCANCODE_F9},          {0x44, SDL_SCANCODE_F10},         {0x45, SDL_SCANCODE_NUMLOCKCLEAR},
    {0x46, SDL_SCANCODE_SCROLLLOCK},  {0x47, SDL_SCANCODE_KP_7},        {0x48, SDL_SCANCODE_KP_8},
    {0x49, SDL_SCANCODE_KP_9},        {0x4A, SDL_SCANCODE_KP_MINUS},    {0x4B, SDL_SCANCODE_KP_4},
    {0x4C, SDL_SCANCODE_KP_5},        {0x4D, SDL_SCANCODE_KP_6},        {0x4E, SDL_SCANCODE_KP_PLUS},
    {0x4F, SDL_SCANCODE_KP_1},        {0x50, SDL_SCANCODE_KP_2},        {0x51, SDL_SCANCODE_KP_3},
    {0x52, SDL_SCANCODE_KP_0},        {0x53, SDL_SCANCODE_KP_PERIOD},   {0x57, SDL_SCANCODE_F11},
    {0x58, SDL_SCANCODE_F12},         {0x9C, SDL_SCANCODE_KP_ENTER},    {0x9D, SDL_SCANCODE_RCTRL},
    {0xB5, SDL_SCANCODE_KP_DIVIDE},   {0xB8, SDL_SCANCODE_RALT},        {0xC7, SDL_SCANCODE_HOME},
    {0xC8, SDL_SCANCODE_UP},          {0xC9, SDL_SCANCODE_PAGEUP},      {0xCB, SDL_SCANCODE_LEFT},
    {0xCD, SDL_SCANCODE_RIGHT},       {0xCF, SDL_SCANCODE_END},         {0xD0, SDL_SCANCODE_DOWN},
    {0xD1, SDL_SCANCODE_PAGEDOWN},    {0xD2, SDL_SCANCODE_INSERT},      {0xD3, SDL_SCANCODE_DELETE},
};

// The top byte of a semantic tells its class. In 0x81000439 it is 0x81, and the low byte 0x39 is
// then a DIK code, which the table turns into the space bar.
bool IsKeyboardSemantic(DWORD semantic) {
    return (semantic >> 24) == 0x81;
}
bool IsDeviceSemantic(DWORD semantic) {
    return (semantic >> 24) >= 0x81 && (semantic >> 24) <= 0x83;
}
// Bits 9 and 10 hold the control type: 1 is an axis and 2 is a button in the code below. For
// 0x01008A01 the shift leaves 1 in those bits, for 0x01000C01 it leaves 2.
DWORD SemanticType(DWORD semantic) {
    return (semantic >> 9) & 3;
}

// An axis action accepts an axis alone, while any other action accepts whatever has an on and off
// state, including a single hat direction.
bool KindFits(DWORD control, bool axis) {
    ControlKind k = InputControlKind(control);
    return axis ? k == ControlKind::Axis
                : (k == ControlKind::Key || k == ControlKind::Button || k == ControlKind::HatDir);
}

// SDL keeps the GUID as 16 plain bytes. The first three fields are assembled low byte first, so
// leading bytes 03 00 00 00 give Data1 = 3 whatever the host byte order, and the last eight bytes
// are copied unchanged.
GUID GuidFromSdl(SDL_JoystickGUID g) {
    GUID out{};
    static_assert(sizeof(g.data) == 16);
    out.Data1 = static_cast<uint32_t>(g.data[0]) | (static_cast<uint32_t>(g.data[1]) << 8) |
                (static_cast<uint32_t>(g.data[2]) << 16) | (static_cast<uint32_t>(g.data[3]) << 24);
    out.Data2 = static_cast<uint16_t>(g.data[4] | (g.data[5] << 8));
    out.Data3 = static_cast<uint16_t>(g.data[6] | (g.data[7] << 8));
    std::memcpy(out.Data4, g.data + 8, 8);
    return out;
}

// Builds the settings key for one action map, with a subkey per user. A null or empty user gets
// the action map's own key.
std::string MapKeyPath(const GUID& actionMap, const char* user) {
    std::string path = "Software\\Voltrix\\InputMaps\\" + GuidText(actionMap);
    if (user && *user) {
        path += "\\";
        // A backslash in the user name would open a further key level, so "a\b" becomes "a_b".
        for (const char* c = user; *c; ++c) path += (*c == '\\' || *c == '[' || *c == ']') ? '_' : *c;
    }
    return path;
}

}  // namespace

// Codes that are not in the table give SDL_SCANCODE_UNKNOWN, which BuildActionMap treats as having
// no default control.
SDL_Scancode ScancodeFromDik(BYTE dik) {
    for (const DikName& d : kDikTable)
        if (d.dik == dik) return d.sc;
    return SDL_SCANCODE_UNKNOWN;
}

// Semantics of classes 0x81 to 0x83 do not count as axes whatever their type bits hold, because
// the type field is consulted only for the remaining classes.
bool SemanticIsAxis(DWORD semantic) {
    return !IsDeviceSemantic(semantic) && SemanticType(semantic) == 1;
}

std::string GuidText(const GUID& g) {
    // The text takes 38 characters with braces and dashes plus the terminator, so 40 bytes are
    // enough. The result also serves as a settings key and value name, so changing its format
    // would orphan stored maps.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Device

InputDevice::InputDevice(InputSystem* system, std::shared_ptr<PhysicalDevice> physical)
    : system_(system), physical_(std::move(physical)) {
    // The device holds a reference on the system because its methods use the system's lock. The
    // system in turn keeps only a plain pointer to the device, which the destructor has to take
    // out again.
    system_->AddRef();
    system_->devices_.push_back(this);
}

InputDevice::~InputDevice() {
    {
        // The guard must end before the Release below, since that call may destroy the system
        // together with this mutex.
        std::lock_guard<std::recursive_mutex> g(system_->lock_);
        auto& list = system_->devices_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    system_->Release();
}

ULONG InputDevice::AddRef() {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    return ++refs_;
}

ULONG InputDevice::Release() {
    ULONG left;
    {
        std::lock_guard<std::recursive_mutex> g(system_->lock_);
        left = --refs_;
    }
    // The deletion happens after the guard is gone, because the destructor may drop the last
    // reference to the system that owns the mutex.
    if (left == 0) delete this;
    return left;
}

HRESULT InputDevice::GetDeviceInfo(DIDEVICEINSTANCE* info) const {
    if (!info) return DIERR_INVALIDPARAM;
    *info = DIDEVICEINSTANCE{};
    info->guidInstance = physical_->instance;
    info->guidProduct = physical_->product;
    info->dwDevType = physical_->type;
    // A name longer than the field is cut off and still terminated. SDL offers one name, so the
    // instance and the product share it.
    std::snprintf(info->tszInstanceName, sizeof info->tszInstanceName, "%s", physical_->name.c_str());
    std::snprintf(info->tszProductName, sizeof info->tszProductName, "%s", physical_->name.c_str());
    return DI_OK;
}

HRESULT InputDevice::SetCooperativeLevel(HWND window, DWORD flags) {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    bool exclusive = (flags & DISCL_EXCLUSIVE) != 0, shared = (flags & DISCL_NONEXCLUSIVE) != 0;
    bool fore = (flags & DISCL_FOREGROUND) != 0, back = (flags & DISCL_BACKGROUND) != 0;
    // Exactly one flag of each pair must be given: both or neither of exclusive and nonexclusive
    // fails, and likewise for foreground and background.
    if (exclusive == shared || fore == back) return DIERR_INVALIDPARAM;
    if (fore && !window) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    window_ = window;
    coop_ = flags;
    return DI_OK;
}

HRESULT InputDevice::Acquire() {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    // Opens hardware that has come back since the last call, which can turn this device's plugged
    // flag true again before it is tested.
    system_->Update();
    if (!physical_->plugged) return DIERR_UNPLUGGED;
    bool foreground = (coop_ & DISCL_FOREGROUND) != 0;
    // Tested before the already-acquired case, so a caller is refused during a modal state even if
    // the device still counts as acquired.
    if (system_->ModalActive() || (foreground && !system_->foreground_)) return DIERR_OTHERAPPHASPRIO;
    if (acquired_) return DI_NOEFFECT;
    acquired_ = true;
    // Clearing this makes a later unacquired read report "not acquired" instead of "input lost".
    lost_ = false;
    return DI_OK;
}

HRESULT InputDevice::Unacquire() {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    if (!acquired_) return DI_NOEFFECT;
    // Must run while the bindings and reported values are intact. It queues a return to rest for
    // everything held, and GetDeviceData still delivers those records after the device is
    // unacquired.
    ReleaseHeld(SDL_GetTicks());
    acquired_ = false;
    return DI_OK;
}

HRESULT InputDevice::Poll() {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    if (!acquired_) return physical_->plugged ? DIERR_NOTACQUIRED : DIERR_INPUTLOST;
    // SDL's own pump reads the hardware; polling adds nothing.
    return DI_NOEFFECT;
}

// Hands out up to *count buffered records, oldest first, and writes back the number. With null
// records nothing is copied, but the records are still removed unless DIGDD_PEEK is set, which
// lets a caller flush the buffer.
HRESULT InputDevice::GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* count, DWORD flags) {
    if (!count || recordSize != sizeof(DIDEVICEOBJECTDATA)) return DIERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    // HandleEvent notices a modal state only when an event arrives, so the read checks for itself
    // and releases held controls before returning data.
    if (acquired_ && system_->ModalActive()) LoseAcquisition(SDL_GetTicks());
    // Relative mouse axes report the motion summed since the last read, one record per axis, and
    // come back to rest once a read finds no motion: a fast mouse cannot fill the buffer.
    if (physical_->type == DI8DEVTYPE_MOUSE && acquired_) {
        // The index into bindings_ is the key of motion_ and reported_, so two actions bound to
        // the same axis are tracked separately. Motion becomes records even on a peek, and those
        // records then stay in the buffer.
        for (size_t i = 0; i < bindings_.size(); ++i) {
            if (!bindings_[i].axis) continue;
            auto moved = motion_.find(i);
            LONG& reported = reported_[i];
            if (moved != motion_.end()) {
                LONG value = std::clamp(moved->second.sum, axisMin_, axisMax_);
                // Movements that cancel out, such as +5 and -5, need no record if the last report
                // was already zero. After a non-zero report the zero goes out.
                if (value == 0 && reported == 0) continue;
                reported = value;
                Push(bindings_[i].control, static_cast<DWORD>(value), moved->second.timestamp, bindings_[i].appData);
            } else if (reported != 0) {
                reported = 0;
                Push(bindings_[i].control, 0, SDL_GetTicks(), bindings_[i].appData);
            }
        }
        motion_.clear();
    }
    // Records left from before the loss are delivered first; the error appears only once the
    // buffer is empty. That way the caller sees the releases queued by ReleaseHeld.
    if (!acquired_ && buffer_.empty()) {
        *count = 0;
        return (lost_ || !physical_->plugged) ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
    }
    // Asking for more than is buffered, even with the largest DWORD, is limited to what is there.
    DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(buffer_.size()));
    if (records) std::copy(buffer_.begin(), buffer_.begin() + n, records);
    if (!(flags & DIGDD_PEEK)) buffer_.erase(buffer_.begin(), buffer_.begin() + n);
    *count = n;
    // The overflow is reported once, and the records copied above are valid along with that return
    // code.
    if (overflow_) {
        overflow_ = false;
        return DI_BUFFEROVERFLOW;
    }
    return DI_OK;
}

HRESULT InputDevice::SetProperty(DWORD property, const DIPROPHEADER* header) {
    // The header size and, further down, the full structure size are checked before the cast,
    // since the caller's pointer is typed only as the common header. Only whole-device properties
    // are accepted.
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    if (header->dwHow != DIPH_DEVICE || header->dwObj != 0) return DIERR_UNSUPPORTED;
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    switch (property) {
        case DIPROP_DEADZONE:
        case DIPROP_SATURATION:
        case DIPROP_BUFFERSIZE: {
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            DWORD v = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            if (property == DIPROP_BUFFERSIZE) {
                // The buffer size may change only while unacquired, whereas dead zone, saturation
                // and range may change at any time and affect later axis values.
                if (acquired_) return DIERR_ACQUIRED;
                bufferSize_ = v;
            } else {
                // Dead zone and saturation are in ten-thousandths of the travel from centre to
                // end, so 2500 means a quarter.
                if (v > 10000) return DIERR_INVALIDPARAM;
                (property == DIPROP_DEADZONE ? deadZone_ : saturation_) = v;
            }
            return DI_OK;
        }
        case DIPROP_RANGE: {
            if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            const auto* r = reinterpret_cast<const DIPROPRANGE*>(header);
            // An empty or reversed range is refused, which keeps the lower bound below the upper
            // one for ScaleAxis and the clamp in GetDeviceData.
            if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
            axisMin_ = r->lMin;
            axisMax_ = r->lMax;
            return DI_OK;
        }
        default:
            return DIERR_UNSUPPORTED;
    }
}

HRESULT InputDevice::GetProperty(DWORD property, DIPROPHEADER* header) const {
    if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    switch (property) {
        case DIPROP_DEADZONE:
        case DIPROP_SATURATION:
        case DIPROP_BUFFERSIZE:
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            reinterpret_cast<DIPROPDWORD*>(header)->dwData = property == DIPROP_DEADZONE     ? deadZone_
                                                             : property == DIPROP_SATURATION ? saturation_
                                                                                             : bufferSize_;
            return DI_OK;
        case DIPROP_RANGE:
            if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            reinterpret_cast<DIPROPRANGE*>(header)->lMin = axisMin_;
            reinterpret_cast<DIPROPRANGE*>(header)->lMax = axisMax_;
            return DI_OK;
        default:
            return DIERR_UNSUPPORTED;
    }
}

// Lists every control that can be bound. HasControl must accept the same set, otherwise a control
// offered here would be dropped when the map is applied.
std::vector<DWORD> InputDevice::Controls() const {
    std::vector<DWORD> out;
    const PhysicalDevice& p = *physical_;
    if (p.type == DI8DEVTYPE_KEYBOARD) {
        for (int sc = SDL_SCANCODE_A; sc < SDL_NUM_SCANCODES; ++sc) {
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(sc));
            // SDL gives an empty name to scancodes it has no key for, so those are left out.
            if (name && *name) out.push_back(MakeInputControl(ControlKind::Key, static_cast<uint32_t>(sc)));
        }
        return out;
    }
    for (int i = 0; i < p.axes; ++i) out.push_back(MakeInputControl(ControlKind::Axis, static_cast<uint32_t>(i)));
    for (int i = 0; i < p.buttons; ++i) out.push_back(MakeInputControl(ControlKind::Button, static_cast<uint32_t>(i)));
    // Each hat contributes four entries, so two hats take the indexes 0 to 7.
    for (int i = 0; i < p.hats * 4; ++i) out.push_back(MakeInputControl(ControlKind::HatDir, static_cast<uint32_t>(i)));
    return out;
}

bool InputDevice::HasControl(DWORD control) const {
    const PhysicalDevice& p = *physical_;
    uint32_t i = InputControlIndex(control);
    switch (InputControlKind(control)) {
        case ControlKind::Key: {
            if (p.type != DI8DEVTYPE_KEYBOARD || i < SDL_SCANCODE_A || i >= SDL_NUM_SCANCODES) return false;
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(i));
            return name && *name;
        }
        case ControlKind::Axis:
            return i < static_cast<uint32_t>(p.axes);
        case ControlKind::Button:
            return i < static_cast<uint32_t>(p.buttons);
        case ControlKind::HatDir:
            return i < static_cast<uint32_t>(p.hats) * 4;
        default:
            return false;
    }
}

// Display text for a control. It does not check that the control exists on the device, so
// HasControl has to answer that.
std::string InputDevice::ControlName(DWORD control) const {
    uint32_t i = InputControlIndex(control);
    const PhysicalDevice& p = *physical_;
    switch (InputControlKind(control)) {
        case ControlKind::Key: {
            // The key is named through the current layout first, so the text matches the user's
            // keycaps. The layout-independent scancode name is the fallback, then the bare number.
            SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(i));
            const char* name = key != SDLK_UNKNOWN ? SDL_GetKeyName(key) : "";
            if (!name || !*name) name = SDL_GetScancodeName(static_cast<SDL_Scancode>(i));
            return name && *name ? name : "Key " + std::to_string(i);
        }
        case ControlKind::Axis:
            if (p.type == DI8DEVTYPE_MOUSE) return i == 0 ? "X Axis" : i == 1 ? "Y Axis" : "Wheel";
            if (p.pad) {
                const char* n = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(i));
                if (n) return std::string("Axis ") + n;
            }
            return i == 0 ? "X Axis" : i == 1 ? "Y Axis" : i == 2 ? "Z Axis" : "Axis " + std::to_string(i + 1);
        case ControlKind::Button:
            if (p.type == DI8DEVTYPE_MOUSE)
                return i == 0   ? "Left Button"
                       : i == 1 ? "Middle Button"
                       : i == 2 ? "Right Button"
                                : "Button " + std::to_string(i + 1);
            if (p.pad) {
                const char* n = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(i));
                if (n) return std::string("Button ") + n;
            }
            return "Button " + std::to_string(i + 1);
        case ControlKind::HatDir: {
            // The order has to match the bit table in HandleEvent. Index 6 gives hat 6 / 4 + 1 = 2
            // and direction 6 % 4 = 2, hence "Hat 2 Down".
            static const char* dirs[] = {"Up", "Right", "Down", "Left"};
            return "Hat " + std::to_string(i / 4 + 1) + " " + dirs[i % 4];
        }
        default:
            return "";
    }
}

bool InputDevice::IsPlugged() const {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    return physical_->plugged;
}

bool InputDevice::IsAcquired() const {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    return acquired_;
}

// Returns the first control bound to the action, or 0 if the action has none on this device.
DWORD InputDevice::BoundControl(DWORD actionIndex) const {
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    for (const Binding& b : bindings_)
        if (b.actionIndex == actionIndex) return b.control;
    return 0;
}

// Proposes a control on this device for each action and writes it into the format. Nothing is
// bound until SetActionMap receives the result. Each control is given to at most one action per
// call.
HRESULT InputDevice::BuildActionMap(DIACTIONFORMAT* format, const char* user, DWORD /*flags*/) {
    if (!format || (format->dwNumActions && !format->rgoAction)) return DIERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    const PhysicalDevice& p = *physical_;
    UserMap saved;
    bool hasSaved = InputSystem::LoadUserMap(format->guidActionMap, user, p.instance, &saved);

    // Finds the control a semantic suggests for this device, or 0 for none. A mouse gets no
    // defaults, so its actions are mapped only through a saved user map.
    auto defaultFor = [&](const DIACTION& a) -> DWORD {
        bool axis = SemanticIsAxis(a.dwSemantic);
        if (p.type == DI8DEVTYPE_KEYBOARD) {
            if (!IsKeyboardSemantic(a.dwSemantic)) return 0;
            SDL_Scancode sc = ScancodeFromDik(static_cast<BYTE>(a.dwSemantic & 0xFF));
            return sc == SDL_SCANCODE_UNKNOWN ? 0 : MakeInputControl(ControlKind::Key, sc);
        }
        if (p.type == DI8DEVTYPE_MOUSE || IsDeviceSemantic(a.dwSemantic)) return 0;
        if (axis) {
            // Bits 15 to 22 hold the suggested axis counted from 1. For 0x01008A01 they give 1,
            // hence axis 0; a zero here means no suggestion.
            DWORD hint = (a.dwSemantic >> 15) & 0xFF;
            return hint >= 1 ? MakeInputControl(ControlKind::Axis, hint - 1) : 0;
        }
        // The low byte is the button number counted from 1, so 0x01000C01 suggests button 0.
        if (SemanticType(a.dwSemantic) == 2 && (a.dwSemantic & 0xFF) >= 1)
            return MakeInputControl(ControlKind::Button, (a.dwSemantic & 0xFF) - 1);
        return 0;
    };

    std::set<DWORD> taken;
    std::vector<bool> decided(format->dwNumActions, false);
    // Earlier results are wiped first, so actions that find no control come back as unmapped
    // instead of keeping a stale one.
    for (DWORD i = 0; i < format->dwNumActions; ++i) {
        DIACTION& a = format->rgoAction[i];
        a.guidInstance = GUID{};
        a.dwObjID = 0;
        a.dwHow = DIAH_UNMAPPED;
    }
    auto assign = [&](DWORD i, DWORD control, DWORD how) {
        DIACTION& a = format->rgoAction[i];
        // Marked before the checks, so an action whose choice fails stays unmapped and does not
        // fall through to a later pass. A saved control of 0 therefore keeps an action
        // deliberately empty.
        decided[i] = true;
        if (!control || !HasControl(control) || !KindFits(control, SemanticIsAxis(a.dwSemantic)) ||
            taken.count(control))
            return;
        taken.insert(control);
        a.guidInstance = p.instance;
        a.dwObjID = control;
        a.dwHow = how;
    };
    // Fixed actions first, so that no user choice takes their controls; then the user's; then defaults.
    for (DWORD i = 0; i < format->dwNumActions; ++i)
        if (format->rgoAction[i].dwFlags & DIA_APPFIXED) assign(i, defaultFor(format->rgoAction[i]), DIAH_DEFAULT);
    if (hasSaved) {
        for (DWORD i = 0; i < format->dwNumActions; ++i) {
            auto it = saved.find(i);
            // Saved entries are keyed by action position. Comparing the semantic as well ignores
            // an entry whose position now belongs to a different action, and that action then gets
            // its default.
            if (decided[i] || it == saved.end() || it->second.semantic != format->rgoAction[i].dwSemantic) continue;
            assign(i, it->second.control, DIAH_USERCONFIG);
        }
    }
    // A default already taken by a fixed action or a user choice is not shared; the action that
    // wanted it stays unmapped.
    for (DWORD i = 0; i < format->dwNumActions; ++i)
        if (!decided[i]) assign(i, defaultFor(format->rgoAction[i]), DIAH_DEFAULT);
    return DI_OK;
}

// Replaces the bindings with those actions of the format that name this device's instance GUID and
// a control it has. One format may thus carry mappings for several devices, with each device
// taking its own.
HRESULT InputDevice::SetActionMap(DIACTIONFORMAT* format, const char* /*user*/, DWORD /*flags*/) {
    if (!format || (format->dwNumActions && !format->rgoAction)) return DIERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(system_->lock_);
    if (acquired_) return DIERR_ACQUIRED;
    bindings_.clear();
    // The keys are positions in the old binding list and would refer to the wrong bindings.
    // Pending motion needs no clearing here, since every way of losing acquisition goes through
    // ReleaseHeld.
    reported_.clear();
    for (DWORD i = 0; i < format->dwNumActions; ++i) {
        const DIACTION& a = format->rgoAction[i];
        if (a.dwHow == DIAH_UNMAPPED || !(a.guidInstance == physical_->instance) || !HasControl(a.dwObjID)) continue;
        bindings_.push_back({a.dwObjID, i, a.uAppData, SemanticIsAxis(a.dwSemantic)});
    }
    bufferSize_ = format->dwBufferSize;
    // A format without a usable range, such as 0 to 0, leaves the present axis range in place.
    if (format->lAxisMin < format->lAxisMax) {
        axisMin_ = format->lAxisMin;
        axisMax_ = format->lAxisMax;
    }
    return DI_OK;
}

void InputDevice::Push(DWORD control, DWORD data, uint32_t timestamp, uintptr_t appData) {
    // With a buffer size of zero nothing is stored, and the next successful read reports an
    // overflow.
    if (bufferSize_ == 0) {
        overflow_ = true;
        return;
    }
    // A full buffer drops its oldest record, so the latest state of every control survives.
    if (buffer_.size() >= bufferSize_) {
        buffer_.erase(buffer_.begin());
        overflow_ = true;
    }
    DIDEVICEOBJECTDATA r;
    r.dwOfs = control;
    r.dwData = data;
    r.dwTimeStamp = timestamp;
    // Numbers are given when a record is stored, so a gap in the sequence tells the reader that
    // older records were dropped.
    r.dwSequence = ++sequence_;
    r.uAppData = appData;
    buffer_.push_back(r);
}

// Maps a raw SDL position to the axis range, with the dead zone at the centre and full deflection
// from the saturation point on. With range -1000 to 1000, dead zone 1000 and saturation 9000, raw
// 16384 is about 0.5 of the travel, (0.5 - 0.1) / (0.9 - 0.1) = 0.5, and the result is 500.
LONG InputDevice::ScaleAxis(LONG raw) const {
    // SDL's lowest value is -32768, slightly beyond -1.0 after the division, so the clamp keeps
    // both ends symmetrical.
    double r = std::clamp(static_cast<double>(raw) / 32767.0, -1.0, 1.0);
    // Saturation is raised to at least the dead zone. If the two are equal, everything beyond the
    // dead zone counts as full deflection and the division by zero is avoided.
    double a = std::fabs(r), dz = deadZone_ / 10000.0, sat = std::max(saturation_ / 10000.0, dz);
    double v = 0.0;
    if (a > dz) v = (a >= sat || sat <= dz) ? 1.0 : (a - dz) / (sat - dz);
    if (r < 0) v = -v;
    // Computed in double because adding or subtracting two range limits could overflow a LONG. A
    // range of 0 to 1000 has its centre at 500, which is then the rest value.
    double centre = (static_cast<double>(axisMin_) + axisMax_) / 2.0;
    double half = (static_cast<double>(axisMax_) - axisMin_) / 2.0;
    return static_cast<LONG>(std::lround(centre + v * half));
}

// Applies one raw change to every binding of the control, so two actions sharing a control each
// get a record. Route calls this only for acquired devices.
void InputDevice::ControlChanged(DWORD control, LONG raw, uint32_t timestamp) {
    for (size_t i = 0; i < bindings_.size(); ++i) {
        const Binding& b = bindings_[i];
        if (b.control != control) continue;
        // Mouse axes arrive as relative steps and are only summed here. GetDeviceData turns the
        // sum into a record at the next read.
        if (b.axis && physical_->type == DI8DEVTYPE_MOUSE) {
            Motion& m = motion_[i];
            // Added in 64 bits and clamped, so a long stretch without a read stops at the LONG
            // limits instead of wrapping round.
            m.sum = static_cast<LONG>(std::clamp<int64_t>(int64_t{m.sum} + raw, INT32_MIN, INT32_MAX));
            m.timestamp = timestamp;
            continue;
        }
        LONG value;
        if (b.axis)
            value = physical_->type == DI8DEVTYPE_MOUSE ? std::clamp(raw, axisMin_, axisMax_) : ScaleAxis(raw);
        else
            value = raw ? 0x80 : 0;
        auto it = reported_.find(i);
        // With nothing reported yet the control is taken to be at rest, which for an axis is the
        // scaled centre. A release whose press was never reported therefore produces no record.
        LONG before = it == reported_.end() ? (b.axis ? ScaleAxis(0) : 0) : it->second;
        if (physical_->type != DI8DEVTYPE_MOUSE && value == before) continue;
        reported_[i] = value;
        Push(control, static_cast<DWORD>(value), timestamp, b.appData);
    }
}

// Queues a return to rest for every control last reported away from it, so that the application
// does not see a key stuck down after losing the device. Forgetting the reported values makes the
// next acquisition start from rest.
void InputDevice::ReleaseHeld(uint32_t timestamp) {
    motion_.clear();
    for (size_t i = 0; i < bindings_.size(); ++i) {
        auto it = reported_.find(i);
        if (it == reported_.end()) continue;
        // A joystick axis rests at its scaled centre, which need not be zero, while mouse motion
        // and buttons rest at 0.
        LONG rest = bindings_[i].axis && physical_->type != DI8DEVTYPE_MOUSE ? ScaleAxis(0) : 0;
        if (it->second != rest) Push(bindings_[i].control, static_cast<DWORD>(rest), timestamp, bindings_[i].appData);
        reported_.erase(it);
    }
}

// Involuntary counterpart of Unacquire: it also sets the lost flag, so that reads and the caller
// can tell the loss from a deliberate release.
void InputDevice::LoseAcquisition(uint32_t timestamp) {
    if (!acquired_) return;
    ReleaseHeld(timestamp);
    acquired_ = false;
    lost_ = true;
}

// ---------------------------------------------------------------------------------------------------
// System

HRESULT InputSystem::Create(InputSystem** out) {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    auto* s = new InputSystem();
    if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        // The destructor skips the SDL shutdown here because sdlStarted_ has not been set.
        delete s;
        return DIERR_NOTINITIALIZED;
    }
    s->sdlStarted_ = true;
    auto keyboard = std::make_shared<PhysicalDevice>();
    keyboard->type = DI8DEVTYPE_KEYBOARD;
    keyboard->instance = keyboard->product = kKeyboardGuid;
    keyboard->name = "Keyboard";
    auto mouse = std::make_shared<PhysicalDevice>();
    mouse->type = DI8DEVTYPE_MOUSE;
    mouse->instance = mouse->product = kMouseGuid;
    mouse->name = "Mouse";
    mouse->axes = kMouseAxes;
    mouse->buttons = kMouseButtons;
    // The order is fixed: HandleEvent takes entry 0 as the keyboard and entry 1 as the mouse.
    // Joysticks are appended behind them.
    s->physicals_ = {keyboard, mouse};
    s->Update();
    // Hardware present at the start does not count as new, so HasNewDevices answers only for later
    // arrivals. A full enumeration still lists it.
    for (auto& p : s->physicals_) p->announced = true;
    // Registered last, so events reach a system whose device list is already complete.
    SDL_AddEventWatch(&InputSystem::Watch, s);
    *out = s;
    return DI_OK;
}

InputSystem::~InputSystem() {
    if (!sdlStarted_) return;
    // The watch goes first, so that no event is delivered to a system whose handles are being
    // closed.
    SDL_DelEventWatch(&InputSystem::Watch, this);
    for (auto& p : physicals_) {
        if (p->pad)
            SDL_GameControllerClose(p->pad);
        else if (p->joystick)
            SDL_JoystickClose(p->joystick);
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

ULONG InputSystem::AddRef() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return ++refs_;
}

ULONG InputSystem::Release() {
    ULONG left;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        left = --refs_;
    }
    // As with the devices, deletion waits until the guard has let go, since the mutex is a member
    // of the object being deleted.
    if (left == 0) delete this;
    return left;
}

void InputSystem::SetForeground(bool foreground) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (foreground_ && !foreground) {
        // LoseAll tests this flag, so it has to be false before the call or no foreground device
        // would be released.
        foreground_ = false;
        LoseAll(SDL_GetTicks());
    }
    foreground_ = foreground;
}

bool InputSystem::IsForeground() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return foreground_;
}

void InputSystem::SetModalQuery(std::function<bool()> query) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    modal_ = std::move(query);
}

bool InputSystem::ModalActive() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The query runs with the lock held. Being recursive, the lock allows the query to call back
    // into the system on the same thread.
    return modal_ && modal_();
}

void InputSystem::SetCapture(CaptureFn capture) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    capture_ = std::move(capture);
}

// A modal state takes every device, while loss of the foreground takes only those set to
// DISCL_FOREGROUND. Background devices keep running in that case.
void InputSystem::LoseAll(uint32_t timestamp) {
    bool modal = modal_ && modal_();
    for (InputDevice* d : devices_)
        if (modal || (!foreground_ && (d->coop_ & DISCL_FOREGROUND))) d->LoseAcquisition(timestamp);
}

std::shared_ptr<PhysicalDevice> InputSystem::FindJoystick(SDL_JoystickID id) const {
    for (auto& p : physicals_)
        if (p->plugged && p->id == id && (p->joystick || p->pad)) return p;
    return nullptr;
}

// Opens the device at an SDL index and ties it to a list entry. Controller mode is preferred; if
// SDL has no mapping for the device or cannot open it that way, the plain joystick interface is
// used.
void InputSystem::OpenJoystick(int index) {
    SDL_GameController* pad = nullptr;
    SDL_Joystick* joy = nullptr;
    if (SDL_IsGameController(index)) {
        pad = SDL_GameControllerOpen(index);
        if (pad) joy = SDL_GameControllerGetJoystick(pad);
    }
    if (!joy) joy = SDL_JoystickOpen(index);
    if (!joy) return;
    GUID product = GuidFromSdl(SDL_JoystickGetGUID(joy));
    // A device plugged in again takes its old place, so its list entry and mappings carry on.
    std::shared_ptr<PhysicalDevice> p;
    int ordinal = 0;
    for (auto& q : physicals_) {
        // The keyboard and mouse are skipped, and only entries of the same product count. The
        // ordinal includes plugged and unplugged ones alike.
        if (!(q->product == product) || q->type == DI8DEVTYPE_KEYBOARD || q->type == DI8DEVTYPE_MOUSE) continue;
        if (!q->plugged && !q->closePending && !p) p = q;
        ++ordinal;
    }
    if (!p) {
        p = std::make_shared<PhysicalDevice>();
        p->product = product;
        p->instance = product;
        // Identical devices need different instance GUIDs, because saved maps are stored under
        // them. For a product Data1 of 3 the first device gets 0x56580003 and the second
        // 0x56580002. The result depends on the order in which identical devices are opened.
        p->instance.Data1 ^= 0x56580000u | static_cast<uint32_t>(ordinal);
        physicals_.push_back(p);
    }
    p->type = pad ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK;
    p->pad = pad;
    p->joystick = joy;
    p->id = SDL_JoystickInstanceID(joy);
    const char* name = pad ? SDL_GameControllerName(pad) : SDL_JoystickName(joy);
    p->name = name && *name ? name : "Joystick";
    // A controller uses SDL's standard layout whatever the hardware has, and its direction pad
    // arrives as buttons, so it has no hats. The plain counts can be negative on an error and are
    // raised to zero.
    p->axes = pad ? SDL_CONTROLLER_AXIS_MAX : std::max(0, SDL_JoystickNumAxes(joy));
    p->buttons = pad ? SDL_CONTROLLER_BUTTON_MAX : std::max(0, SDL_JoystickNumButtons(joy));
    p->hats = pad ? 0 : std::max(0, SDL_JoystickNumHats(joy));
    p->raw.clear();
    p->plugged = true;
}

// Closes what was removed, then opens what has arrived. The order matters: OpenJoystick reuses an
// old entry only when its close is no longer pending, and a late close would shut the new handle.
void InputSystem::Update() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    for (auto& p : physicals_) {
        if (!p->closePending) continue;
        if (p->pad)
            SDL_GameControllerClose(p->pad);
        else if (p->joystick)
            SDL_JoystickClose(p->joystick);
        p->pad = nullptr;
        p->joystick = nullptr;
        p->id = -1;
        p->closePending = false;
    }
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // Devices already open are recognised by their instance id, so repeated calls do not open
        // them twice.
        if (id >= 0 && !FindJoystick(id)) OpenJoystick(i);
    }
}

bool InputSystem::HasNewDevices() const {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The question is const for the caller, but arrivals become visible only after Update has
    // opened them.
    const_cast<InputSystem*>(this)->Update();
    for (auto& p : physicals_)
        if (p->plugged && !p->announced) return true;
    return false;
}

// A device fits if it could serve at least one action by kind: an axis action needs an axis, any
// other needs a key, button or hat. A format without actions fits no device.
bool InputSystem::Fits(const PhysicalDevice& p, const DIACTIONFORMAT* format) const {
    bool hasKeys = p.type == DI8DEVTYPE_KEYBOARD || p.buttons > 0 || p.hats > 0;
    for (DWORD i = 0; i < format->dwNumActions; ++i) {
        if (SemanticIsAxis(format->rgoAction[i].dwSemantic) ? p.axes > 0 : hasKeys) return true;
    }
    return false;
}

HRESULT InputSystem::Enumerate(const char* /*user*/, DIACTIONFORMAT* format, EnumDevicesBySemanticsCallback callback,
                               void* context, bool onlyNew) {
    if (!format || !callback || (format->dwNumActions && !format->rgoAction)) return DIERR_INVALIDPARAM;
    std::lock_guard<std::recursive_mutex> g(lock_);
    Update();
    // Collected before any callback runs, because a callback may trigger Update and grow
    // physicals_. The shared pointers also keep the entries alive.
    std::vector<std::shared_ptr<PhysicalDevice>> fit;
    for (auto& p : physicals_) {
        if (!p->plugged || (onlyNew && p->announced)) continue;
        // Devices are marked even if they do not fit the format, so they are not offered as new
        // again. While screenListing_ is non-zero the marks stay untouched.
        if (screenListing_ == 0) p->announced = true;
        if (Fits(*p, format)) fit.push_back(p);
    }
    for (size_t i = 0; i < fit.size(); ++i) {
        auto* device = new InputDevice(this, fit[i]);
        DIDEVICEINSTANCE info;
        device->GetDeviceInfo(&info);
        // The callback also receives the number of devices still to come, which is 0 for the last
        // one.
        BOOL go = callback(&info, device, 0, static_cast<DWORD>(fit.size() - i - 1), context);
        // Drops the reference held for the enumeration, so a callback that wants to keep the
        // device has to call AddRef on it.
        device->Release();
        if (go == DIENUM_STOP) break;
    }
    return DI_OK;
}

HRESULT InputSystem::EnumDevicesBySemantics(const char* user, DIACTIONFORMAT* format,
                                            EnumDevicesBySemanticsCallback callback, void* context, DWORD /*flags*/) {
    return Enumerate(user, format, callback, context, false);
}

HRESULT InputSystem::EnumNewDevicesBySemantics(const char* user, DIACTIONFORMAT* format,
                                               EnumDevicesBySemanticsCallback callback, void* context) {
    return Enumerate(user, format, callback, context, true);
}

void InputSystem::Route(const std::shared_ptr<PhysicalDevice>& p, DWORD control, LONG raw, uint32_t timestamp) {
    // The position is recorded before any early return, so it stays current during a capture or a
    // modal state.
    p->raw[control] = raw;
    if (capture_) {
        // If the capture calls SetCapture, the stored function is replaced while it runs; the copy
        // keeps it alive until it returns. A capture takes priority over the modal check and keeps
        // the input from the devices.
        CaptureFn capture = capture_;  // the capture may end itself
        capture(p->instance, control, raw);
        return;
    }
    if (modal_ && modal_()) return;
    for (InputDevice* d : devices_)
        if (d->physical_ == p && d->acquired_) d->ControlChanged(control, raw, timestamp);
}

// Filters by type so that unrelated events do not take the lock. SDL ignores the return value of
// an event watch.
int InputSystem::Watch(void* self, SDL_Event* e) {
    switch (e->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
        case SDL_JOYAXISMOTION:
        case SDL_JOYHATMOTION:
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
        case SDL_CONTROLLERAXISMOTION:
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
        case SDL_WINDOWEVENT:
            static_cast<InputSystem*>(self)->HandleEvent(*e);
            break;
        default:
            break;
    }
    return 0;
}

void InputSystem::HandleEvent(const SDL_Event& e) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    uint32_t ts = e.common.timestamp;
    bool modal = modal_ && modal_();
    // Only the change into the modal state releases the devices. While it lasts, Route discards
    // input and Acquire refuses.
    if (modal && !wasModal_) LoseAll(ts);
    wasModal_ = modal;
    const std::shared_ptr<PhysicalDevice>& keyboard = physicals_[0];
    const std::shared_ptr<PhysicalDevice>& mouse = physicals_[1];
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                foreground_ = false;
                LoseAll(ts);
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                foreground_ = true;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Auto-repeat is not a change of state. A key held across a new acquisition is
            // therefore not reported until it is pressed again.
            if (e.key.repeat) break;
            Route(keyboard, MakeInputControl(ControlKind::Key, e.key.keysym.scancode), e.type == SDL_KEYDOWN ? 1 : 0,
                  ts);
            break;
        case SDL_MOUSEMOTION:
            // Mouse events that SDL synthesises from touch are ignored here and for the buttons.
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            if (e.motion.xrel) Route(mouse, MakeInputControl(ControlKind::Axis, 0), e.motion.xrel, ts);
            if (e.motion.yrel) Route(mouse, MakeInputControl(ControlKind::Axis, 1), e.motion.yrel, ts);
            break;
        case SDL_MOUSEWHEEL:
            if (e.wheel.y) Route(mouse, MakeInputControl(ControlKind::Axis, 2), e.wheel.y, ts);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // SDL numbers mouse buttons from 1 and controls count from 0, so the left button
            // becomes index 0.
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button < 1 || e.button.button > kMouseButtons) break;
            Route(mouse, MakeInputControl(ControlKind::Button, e.button.button - 1u),
                  e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0, ts);
            break;
        case SDL_JOYAXISMOTION:
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
        case SDL_JOYHATMOTION: {
            // The joystick events share the position of their "which" field, so it can be read
            // through jaxis for all four types.
            auto p = FindJoystick(e.jaxis.which);
            if (!p || p->pad) break;  // game controllers report through their own events
            if (e.type == SDL_JOYAXISMOTION) {
                Route(p, MakeInputControl(ControlKind::Axis, e.jaxis.axis), e.jaxis.value, ts);
            } else if (e.type == SDL_JOYHATMOTION) {
                static const Uint8 bits[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
                // A hat event carries the whole position, so all four directions are sent and
                // ControlChanged drops the unchanged ones. Up and right together give 1, 1, 0, 0.
                for (uint32_t d = 0; d < 4; ++d)
                    Route(p, MakeInputControl(ControlKind::HatDir, e.jhat.hat * 4u + d),
                          (e.jhat.value & bits[d]) ? 1 : 0, ts);
            } else {
                Route(p, MakeInputControl(ControlKind::Button, e.jbutton.button), e.type == SDL_JOYBUTTONDOWN ? 1 : 0,
                      ts);
            }
            break;
        }
        case SDL_CONTROLLERAXISMOTION:
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            // The same shared field layout holds for the controller events.
            auto p = FindJoystick(e.caxis.which);
            if (!p || !p->pad) break;
            if (e.type == SDL_CONTROLLERAXISMOTION)
                Route(p, MakeInputControl(ControlKind::Axis, e.caxis.axis), e.caxis.value, ts);
            else
                Route(p, MakeInputControl(ControlKind::Button, e.cbutton.button),
                      e.type == SDL_CONTROLLERBUTTONDOWN ? 1 : 0, ts);
            break;
        }
        case SDL_JOYDEVICEREMOVED: {
            auto p = FindJoystick(e.jdevice.which);
            if (!p) break;
            // Everything it held is let go before it disappears; its handle closes outside SDL's pump.
            for (InputDevice* d : devices_)
                if (d->physical_ == p) {
                    // Has to come before the flags change, so the releases are queued and remain
                    // readable after the device is gone.
                    d->ReleaseHeld(ts);
                    if (d->acquired_) d->lost_ = true;
                    d->acquired_ = false;
                }
            p->plugged = false;
            p->closePending = true;
            p->raw.clear();
            break;
        }
        default:
            break;  // arrivals are opened by the next Update, outside SDL's pump
    }
}

// If an index occurs twice the last entry wins, and the final semicolon may be missing.
// "0:1008A01=5;" gives action 0 the semantic 0x1008A01 and the control 5.
UserMap ParseUserMap(std::string_view text) {
    // "index:semantic=control;" in hex; malformed entries are skipped.
    UserMap map;
    auto parse = [](std::string_view t, DWORD* v) {
        auto r = std::from_chars(t.data(), t.data() + t.size(), *v, 16);
        // The whole field must be a hex number that fits a DWORD, so empty text, "12x" and a "0x"
        // prefix are all refused.
        return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(pos, end - pos);
        pos = end + 1;
        size_t colon = item.find(':'), eq = item.find('=');
        if (colon == std::string_view::npos || eq == std::string_view::npos || eq < colon) continue;
        DWORD index = 0, semantic = 0, control = 0;
        if (!parse(item.substr(0, colon), &index) || !parse(item.substr(colon + 1, eq - colon - 1), &semantic) ||
            !parse(item.substr(eq + 1), &control))
            continue;
        map[index] = {semantic, control};
    }
    return map;
}

// Writes the form ParseUserMap reads. Three numbers of up to eight digits with their separators
// stay well below the 64 bytes of the item buffer.
std::string FormatUserMap(const UserMap& map) {
    std::string text;
    char item[64];
    for (const auto& [index, e] : map) {
        std::snprintf(item, sizeof item, "%X:%X=%X;", index, e.semantic, e.control);
        text += item;
    }
    return text;
}

// Returns false with an empty map if the key cannot be opened or the device has no string value
// there. A string without valid entries still gives true, and BuildActionMap then uses the
// defaults.
bool InputSystem::LoadUserMap(const GUID& actionMap, const char* user, const GUID& device, UserMap* map) {
    map->clear();
    HKEY key = nullptr;
    if (FAILED(OpenSettingsKey(HKEY_CURRENT_USER, MapKeyPath(actionMap, user), false, &key))) return false;
    ValueType type{};
    std::vector<uint8_t> data;
    bool ok = ReadSettingsValue(key, GuidText(device), &type, &data) && type == ValueType::String;
    // The key is closed before the result is tested, so the failure path does not leak it.
    CloseSettingsKey(key);
    if (!ok) return false;
    *map = ParseUserMap(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return true;
}

// Stores the map under the device's instance GUID, one string per device within the key of the
// action map and user. LoadUserMap must build the same path and value name to find it.
bool InputSystem::SaveUserMap(const GUID& actionMap, const char* user, const GUID& device, const UserMap& map) {
    const std::string text = FormatUserMap(map);
    HKEY key = nullptr;
    if (FAILED(OpenSettingsKey(HKEY_CURRENT_USER, MapKeyPath(actionMap, user), true, &key))) return false;
    bool ok = WriteSettingsValue(key, GuidText(device), ValueType::String, text.data(), text.size());
    CloseSettingsKey(key);
    return ok;
}

}  // namespace plat
