// What the input configuration screen works on: every attached device that fits the action format,
// each action's control on it, and the rebinding of an action by using a control of that device.
// The screen draws it; tests drive it directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/input/Input.h"

namespace plat {

class InputConfigModel {
public:
    InputConfigModel(InputSystem* system, const DIACTIONFORMAT& format, const char* user, bool editable);
    ~InputConfigModel();
    InputConfigModel(const InputConfigModel&) = delete;
    InputConfigModel& operator=(const InputConfigModel&) = delete;

    bool editable() const { return editable_; }
    const std::string& title() const { return title_; }
    size_t DeviceCount() const { return devices_.size(); }
    const std::string& DeviceName(size_t d) const { return devices_[d].name; }
    GUID DeviceGuid(size_t d) const { return devices_[d].guid; }
    size_t ActionCount() const { return actions_.size(); }
    const std::string& ActionName(size_t a) const { return names_[a]; }
    bool ActionFixed(size_t a) const { return (actions_[a].dwFlags & DIA_APPFIXED) != 0; }
    bool ActionIsAxis(size_t a) const { return SemanticIsAxis(actions_[a].dwSemantic); }

    // False when device d has no control of the kind action a needs (no axis on a keyboard).
    bool CanBind(size_t d, size_t a) const;
    // The control of action a on device d (0 = none) and its name ("" = none).
    DWORD Binding(size_t d, size_t a) const { return devices_[d].controls[a]; }
    std::string BindingName(size_t d, size_t a) const;

    // Binds action a of device d to control: the control leaves any other action of that device.
    // False (nothing changes) when not editable, the action is fixed, the control belongs to a fixed
    // action, the device lacks it or its kind does not fit (axes for axis actions, keys and buttons
    // for the others).
    bool Bind(size_t d, size_t a, DWORD control);
    void Unbind(size_t d, size_t a);
    // Back to the defaults of the semantics (a saved mapping is ignored).
    void ResetDefaults(size_t d);

    // Waits for the player to use a control of device d: the first key or button pressed, or axis
    // pushed past half way, that fits action a binds it (Escape on the keyboard cancels).
    void BeginCapture(size_t d, size_t a);
    void CancelCapture();
    bool capturing() const { return capturing_; }
    size_t captureDevice() const { return captureDevice_; }
    size_t captureAction() const { return captureAction_; }

    bool dirty() const { return dirty_; }
    // Saves every device's mapping for the action map and user. False when a write failed.
    bool Save();

private:
    struct Device {
        InputDevice* device = nullptr;
        GUID guid{};
        std::string name;
        std::vector<DWORD> controls;  // per action
        bool changed = false;
    };
    static BOOL Enumerated(const DIDEVICEINSTANCE* instance, InputDevice* device, DWORD flags, DWORD remaining,
                           void* context);
    void Build(Device& dev, bool defaultsOnly);
    void Captured(const GUID& device, DWORD control, LONG raw);

    InputSystem* system_;
    DIACTIONFORMAT format_;
    std::vector<DIACTION> actions_;
    std::vector<std::string> names_;
    std::string user_;
    bool hasUser_;
    bool editable_;
    std::string title_;
    std::vector<Device> devices_;
    bool capturing_ = false;
    size_t captureDevice_ = 0, captureAction_ = 0;
    bool dirty_ = false;
};

// The modal screen itself.
HRESULT RunConfigScreen(InputConfigModel& model, HWND window);

// Tests press the screen's buttons through these (each is taken by the next screen pass): the
// control of an action on a device (device and action indices), OK (or Close), Cancel, Reset.
struct ConfigScreenPresses {
    int device = -1, action = -1;
    bool ok = false, cancel = false, reset = false;
};
ConfigScreenPresses& ConfigScreenPressesForTesting();

// Runs the screen for a model: the modal Dear ImGui screen over the window's last frame. Returns
// S_OK after OK (an editable model is then saved) and DIERR_CANCELLED after Cancel or a close.
using ConfigScreenRunner = std::function<HRESULT(InputConfigModel& model, HWND window)>;
// Tests replace the screen (null restores it).
void SetConfigScreenRunnerForTesting(ConfigScreenRunner runner);

}  // namespace plat
