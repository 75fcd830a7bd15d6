/*
 * Holds an editable copy of one action format's bindings, per device, and runs the modal screen
 * that changes it. Construction enumerates the fitting devices and builds a table of one control
 * per action for each. Edits, whether direct or through a captured input event, touch only those
 * tables and mark the model dirty. Nothing reaches the stored mappings until Save, which
 * ConfigureDevices calls once the screen has returned S_OK.
 */
#include "platform/input/InputConfig.h"

#include <cstdlib>

namespace plat {

namespace {

// An empty runner, the initial state, selects the real screen.
ConfigScreenRunner& TestRunner() {
    static ConfigScreenRunner runner;
    return runner;
}

}  // namespace

void SetConfigScreenRunnerForTesting(ConfigScreenRunner runner) {
    TestRunner() = std::move(runner);
}

// The actions and their names are copied, and format_ is pointed at the copy, so the model doesn't
// depend on the caller's array. Enumeration comes last because its callback runs Build, which
// reads actions_, format_ and the user. hasUser_ keeps a null user distinct from an empty name.
InputConfigModel::InputConfigModel(InputSystem* system, const DIACTIONFORMAT& format, const char* user, bool editable)
    : system_(system), format_(format), hasUser_(user != nullptr), editable_(editable) {
    if (user) user_ = user;
    if (format.rgoAction) actions_.assign(format.rgoAction, format.rgoAction + format.dwNumActions);
    format_.rgoAction = actions_.data();
    format_.dwNumActions = static_cast<DWORD>(actions_.size());
    for (const DIACTION& a : actions_) names_.push_back(a.lptszActionName ? a.lptszActionName : "");
    title_ = format.tszActionMap;
    system_->AddRef();
    system_->EnumDevicesBySemantics(hasUser_ ? user_.c_str() : nullptr, &format_, &Enumerated, this, 0);
}

// Capture ends first because its callback holds this pointer. The devices go before the system, to
// which they keep a plain pointer.
InputConfigModel::~InputConfigModel() {
    CancelCapture();
    for (Device& d : devices_) d.device->Release();
    system_->Release();
}

BOOL InputConfigModel::Enumerated(const DIDEVICEINSTANCE* instance, InputDevice* device, DWORD, DWORD, void* context) {
    auto* self = static_cast<InputConfigModel*>(context);
    Device d;
    d.device = device;
    device->AddRef();
    d.guid = instance->guidInstance;
    d.name = instance->tszInstanceName;
    self->Build(d, false);
    self->devices_.push_back(std::move(d));
    return DIENUM_CONTINUE;
}

// BuildActionMap writes its results into the actions it is given, so it works on a copy and
// actions_ keeps the caller's originals. An action left unmapped or mapped to another device stays
// 0 here.
void InputConfigModel::Build(Device& dev, bool defaultsOnly) {
    std::vector<DIACTION> copy = actions_;
    DIACTIONFORMAT f = format_;
    f.rgoAction = copy.data();
    // A GUID no mapping is saved under gives the defaults of the semantics.
    if (defaultsOnly)
        f.guidActionMap = GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    dev.device->BuildActionMap(&f, hasUser_ ? user_.c_str() : nullptr, 0);
    dev.controls.assign(actions_.size(), 0);
    for (size_t a = 0; a < copy.size(); ++a)
        if (copy[a].dwHow != DIAH_UNMAPPED && copy[a].guidInstance == dev.guid) dev.controls[a] = copy[a].dwObjID;
}

bool InputConfigModel::CanBind(size_t d, size_t a) const {
    const bool axis = ActionIsAxis(a);
    for (DWORD c : devices_[d].device->Controls())
        if ((InputControlKind(c) == ControlKind::Axis) == axis) return true;
    return false;
}

std::string InputConfigModel::BindingName(size_t d, size_t a) const {
    DWORD c = devices_[d].controls[a];
    return c ? devices_[d].device->ControlName(c) : "";
}

bool InputConfigModel::Bind(size_t d, size_t a, DWORD control) {
    if (!editable_ || d >= devices_.size() || a >= actions_.size() || ActionFixed(a)) return false;
    Device& dev = devices_[d];
    if (!dev.device->HasControl(control)) return false;
    ControlKind k = InputControlKind(control);
    bool axis = k == ControlKind::Axis;
    if (axis != ActionIsAxis(a)) return false;
    // Conflicts with fixed actions are checked before anything is cleared, so a refusal leaves the
    // table untouched. If actions 0 and 1 swap nothing but both want control C, binding C to 1
    // sets action 0 to 0.
    for (size_t o = 0; o < actions_.size(); ++o)
        if (o != a && dev.controls[o] == control && ActionFixed(o)) return false;
    for (size_t o = 0; o < actions_.size(); ++o)
        if (o != a && dev.controls[o] == control) dev.controls[o] = 0;
    dev.controls[a] = control;
    dev.changed = dirty_ = true;
    return true;
}

void InputConfigModel::Unbind(size_t d, size_t a) {
    if (!editable_ || d >= devices_.size() || a >= actions_.size() || ActionFixed(a)) return;
    devices_[d].controls[a] = 0;
    devices_[d].changed = dirty_ = true;
}

void InputConfigModel::ResetDefaults(size_t d) {
    if (!editable_ || d >= devices_.size()) return;
    Build(devices_[d], true);
    devices_[d].changed = dirty_ = true;
}

void InputConfigModel::BeginCapture(size_t d, size_t a) {
    if (!editable_ || d >= devices_.size() || a >= actions_.size() || ActionFixed(a)) return;
    capturing_ = true;
    captureDevice_ = d;
    captureAction_ = a;
    system_->SetCapture([this](const GUID& device, DWORD control, LONG raw) { Captured(device, control, raw); });
}

void InputConfigModel::CancelCapture() {
    if (!capturing_) return;
    capturing_ = false;
    system_->SetCapture(nullptr);
}

// Events from other devices are ignored. Escape is consumed on both press and release, so it can't
// be bound by capture.
void InputConfigModel::Captured(const GUID& device, DWORD control, LONG raw) {
    if (!capturing_ || !(device == devices_[captureDevice_].guid)) return;
    ControlKind k = InputControlKind(control);
    if (k == ControlKind::Key && InputControlIndex(control) == SDL_SCANCODE_ESCAPE) {
        if (raw) CancelCapture();
        return;
    }
    bool axis = k == ControlKind::Axis;
    if (axis != ActionIsAxis(captureAction_)) return;
    DIDEVICEINSTANCE info;
    devices_[captureDevice_].device->GetDeviceInfo(&info);
    // A mouse axis needs a raw value of at least 8 either way; other axes must pass half of their
    // range, so 16384 is ignored and 16385 counts. This keeps slight drift from binding.
    bool active = axis ? (info.dwDevType == DI8DEVTYPE_MOUSE ? std::labs(raw) >= 8 : std::labs(raw) > 16384) : raw != 0;
    if (!active) return;
    // A refused control, such as one held by a fixed action, leaves the capture waiting for
    // another.
    if (Bind(captureDevice_, captureAction_, control)) CancelCapture();
}

// Fixed actions are left out, while an unbound one is stored with control 0. A failed write
// doesn't stop the remaining devices, but the model stays dirty.
bool InputConfigModel::Save() {
    if (!editable_) return true;
    bool ok = true;
    for (Device& dev : devices_) {
        UserMap map;
        for (size_t a = 0; a < actions_.size(); ++a) {
            if (ActionFixed(a)) continue;
            map[static_cast<DWORD>(a)] = {actions_[a].dwSemantic, dev.controls[a]};
        }
        if (!InputSystem::SaveUserMap(format_.guidActionMap, hasUser_ ? user_.c_str() : nullptr, dev.guid, map))
            ok = false;
        else
            dev.changed = false;
    }
    if (ok) dirty_ = false;
    return ok;
}

HRESULT InputSystem::ConfigureDevices(LPDICONFIGUREDEVICESCALLBACK /*callback*/, DICONFIGUREDEVICESPARAMS* params,
                                      DWORD flags, void* /*callbackData*/) {
    if (!params || params->dwcFormats < 1 || !params->lprgFormats) return DIERR_INVALIDPARAM;
    const char* user = params->dwcUsers >= 1 ? params->lptszUserNames : nullptr;
    // The screen's own listing shows every device, but a pad not yet picked up stays new for the
    // caller, who may end without listing again (a cancelled screen).
    ++screenListing_;
    InputConfigModel model(this, params->lprgFormats[0], user, (flags & DICD_EDIT) != 0);
    --screenListing_;
    // The screen is a modal screen of the window; the game's surface and callback are not needed to
    // show it over the last frame.
    HRESULT hr = TestRunner() ? TestRunner()(model, params->hwnd) : RunConfigScreen(model, params->hwnd);
    // The screen may return in mid-capture; ending it sends input to the devices again.
    model.CancelCapture();
    if (hr == S_OK && model.editable() && !model.Save()) hr = E_FAIL;
    return hr;
}

}  // namespace plat
