// The input layer against injected SDL events: buffered records, dead zone and range, focus, modal
// screens, hot-plugged virtual joysticks and the saved mappings.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/input/Input.h"
#include "platform/input/InputConfig.h"
#include "support/InputFixture.h"

using namespace testsupport;
using plat::ControlKind;
using plat::InputDevice;
using plat::InputSystem;
using plat::MakeInputControl;

namespace {

// The two vectors run in parallel: infos[i] describes devices[i]. Each device pointer carries a
// reference that whoever owns the struct has to release.
struct Collected {
    std::vector<InputDevice*> devices;
    std::vector<DIDEVICEINSTANCE> infos;
};

// Enumeration callback; context must point to a Collected. It takes its own reference, so the
// pointer stays usable after the enumeration returns, and asks to go on so that every offered
// device is gathered.
BOOL Collect(const DIDEVICEINSTANCE* info, InputDevice* device, DWORD, DWORD, void* context) {
    auto* c = static_cast<Collected*>(context);
    device->AddRef();
    c->devices.push_back(device);
    c->infos.push_back(*info);
    return DIENUM_CONTINUE;
}

// Gives each test a fresh input system. The usual path is Enumerate, Find, Ready, then pushed
// events, Pump and a read of the buffered records. References gathered in found and joystick
// handles in joysticks are given back in TearDown; devices a test collects in a struct of its own
// must be released by that test.
class InputLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InputSystem::Create(&system), DI_OK);
        Pump();
    }
    // Devices go before the system that made them, and joystick handles are closed before their
    // virtual devices are detached.
    void TearDown() override {
        for (InputDevice* d : found.devices) d->Release();
        for (SDL_Joystick* j : joysticks) SDL_JoystickClose(j);
        // Counts down because detaching a joystick shifts the indices of those after it.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        Pump();
        system->Release();
    }

    // Drops the references of the previous round first, so a test can call it again after plugging
    // something in. Device pointers obtained earlier through Find should then be looked up again.
    // A failed ASSERT leaves only this helper, not the calling test.
    void Enumerate() {
        for (InputDevice* d : found.devices) d->Release();
        found = Collected{};
        ASSERT_EQ(system->EnumDevicesBySemantics(nullptr, &game.format, &Collect, &found, 0), DI_OK);
    }
    // A device made ready as the manager makes it: cooperative level, action map, acquired.
    void Ready(InputDevice* d) {
        ASSERT_EQ(d->SetCooperativeLevel(FakeWindow(), DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
        DIPROPDWORD dz;
        // Dead zones are given in ten-thousandths of the range, so 500 is 5 %.
        dz.dwData = 500;
        ASSERT_EQ(d->SetProperty(DIPROP_DEADZONE, &dz.diph), DI_OK);
        // Building the map writes the chosen control of each action into game.actions, saved user
        // mappings included; setting it then binds the device. A test that wants its own mapping
        // must therefore save it before calling Ready.
        ASSERT_EQ(d->BuildActionMap(&game.format, nullptr, 0), DI_OK);
        ASSERT_EQ(d->SetActionMap(&game.format, nullptr, 0), DI_OK);
        ASSERT_EQ(d->Acquire(), DI_OK);
    }
    // Returns the first device of exactly this type, or nullptr. No reference is added: the
    // pointer is borrowed from found.
    InputDevice* Find(DWORD type) {
        for (size_t i = 0; i < found.infos.size(); ++i)
            if (found.infos[i].dwDevType == type) return found.devices[i];
        return nullptr;
    }
    // Attaches a virtual game pad and returns its index.
    int AttachPad() {
        // Six axes, fifteen buttons, no hats.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr);
        // The handle stays open because tests move axes and press buttons through it. A test that
        // closes it early must also take it out of this list, or TearDown closes it twice.
        joysticks.push_back(j);
        Pump();
        return index;
    }

    ScopedSettings settings;
    GameActions game;
    // Created in SetUp and released last in TearDown.
    InputSystem* system = nullptr;
    Collected found;
    std::vector<SDL_Joystick*> joysticks;
};

TEST_F(InputLayer, KeyboardEventsBecomeBufferedActionRecords) {
    Enumerate();
    InputDevice* kb = Find(DI8DEVTYPE_KEYBOARD);
    ASSERT_NE(kb, nullptr);
    Ready(kb);

    struct Case {
        SDL_Scancode sc;
        bool down, repeat;
    };
    // F3 down and up inside one frame, a held left arrow with repeats, an unmapped key, F6.
    const Case events[] = {{SDL_SCANCODE_F3, true, false},   {SDL_SCANCODE_F3, false, false},
                           {SDL_SCANCODE_LEFT, true, false}, {SDL_SCANCODE_LEFT, true, true},
                           {SDL_SCANCODE_LEFT, true, true},  {SDL_SCANCODE_Q, true, false},
                           {SDL_SCANCODE_F6, true, false},   {SDL_SCANCODE_LEFT, false, false}};
    for (const Case& c : events) PushKey(c.sc, c.down, c.repeat);
    Pump();

    // Eight events make five records: F3 down and up (10), left down (3), F6 down (8), left up
    // (3). The two repeats and the unmapped Q leave nothing. 0x80 means pressed, 0 released.
    const struct {
        uintptr_t app;
        DWORD data;
    } want[] = {{10, 0x80}, {10, 0}, {3, 0x80}, {8, 0x80}, {3, 0}};
    std::vector<DIDEVICEOBJECTDATA> got;
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    // Must stop the test on a mismatch, since the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].uAppData, want[i].app) << i;
        EXPECT_EQ(got[i].dwData, want[i].data) << i;
        if (i) {
            // Sequence numbers rise strictly, which lets a reader put records in order.
            EXPECT_GT(got[i].dwSequence, got[i - 1].dwSequence);
        }
    }
    // Reading consumes the records, so a second read finds none.
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    EXPECT_TRUE(got.empty());
}

TEST_F(InputLayer, ReadsTakeAtMostWhatIsAskedAndAFullBufferDropsTheOldest) {
    Enumerate();
    InputDevice* kb = Find(DI8DEVTYPE_KEYBOARD);
    Ready(kb);
    // 12 records: 10 now, 2 next frame, in order.
    for (int i = 0; i < 6; ++i) {
        PushKey(SDL_SCANCODE_F5, true);
        PushKey(SDL_SCANCODE_F5, false);
    }
    Pump();
    DIDEVICEOBJECTDATA recs[10];
    // Goes in as the room in recs and comes back as the number of records written, so it is set
    // again before the next call.
    DWORD n = 10;
    ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), recs, &n, 0), DI_OK);
    EXPECT_EQ(n, 10u);
    n = 10;
    ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), recs, &n, 0), DI_OK);
    ASSERT_EQ(n, 2u);
    // The first ten records were five whole presses; the two left are the sixth press and its
    // release.
    EXPECT_EQ(recs[0].dwData, 0x80u);
    EXPECT_EQ(recs[1].dwData, 0u);

    // 20 records into a buffer of 16: the first four go, the last state stays.
    for (int i = 0; i < 10; ++i) {
        PushKey(SDL_SCANCODE_F6, true);
        PushKey(SDL_SCANCODE_F6, false);
    }
    Pump();
    std::vector<DIDEVICEOBJECTDATA> got;
    // 20 records minus 16 places drops 4. The overflow is reported together with the surviving
    // records, and the following read returns DI_OK again. Since the oldest go first, the final
    // release survives and the key does not look stuck.
    EXPECT_EQ(ReadAll(kb, &got), DI_BUFFEROVERFLOW);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got.back().dwData, 0u);
    EXPECT_EQ(ReadAll(kb, &got), DI_OK);

    // The call also checks the record size the caller passes; 12 is refused.
    DWORD bad = 1;
    EXPECT_EQ(kb->GetDeviceData(12, recs, &bad, 0), DIERR_INVALIDPARAM);
}

TEST_F(InputLayer, FocusLossReleasesHeldKeysAndStopsBuffering) {
    Enumerate();
    InputDevice* kb = Find(DI8DEVTYPE_KEYBOARD);
    Ready(kb);
    PushKey(SDL_SCANCODE_LEFT, true);
    PushKey(SDL_SCANCODE_F6, true);
    Pump();
    std::vector<DIDEVICEOBJECTDATA> got;
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    ASSERT_EQ(got.size(), 2u);

    PushFocus(false);
    PushKey(SDL_SCANCODE_F5, true);  // not ours while another window has the focus
    Pump();
    EXPECT_FALSE(kb->IsAcquired());
    // Without the focus the device cannot be taken back, and the error tells this apart from an
    // unplugged device.
    EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
    // The releases still arrive, once; then the device reports its lost input.
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    // Left and F6 were held, so two releases appear, 3 and then 8. The F5 press, sent after the
    // focus went, is absent.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].uAppData, 3u);
    EXPECT_EQ(got[0].dwData, 0u);
    EXPECT_EQ(got[1].uAppData, 8u);
    EXPECT_EQ(got[1].dwData, 0u);
    // The loss is reported only once the buffer is empty. Reported earlier, it could make a reader
    // stop before it saw the releases and keep moving or firing.
    EXPECT_EQ(ReadAll(kb, &got), DIERR_INPUTLOST);

    PushFocus(true);
    Pump();
    EXPECT_EQ(kb->Acquire(), DI_OK);
    PushKey(SDL_SCANCODE_LEFT, false);  // already released: no second release
    PushKey(SDL_SCANCODE_UP, true);
    Pump();
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    // Only the new press of Up counts. The late release of Left belongs to a key that the focus
    // loss already let go.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].uAppData, 5u);
}

TEST_F(InputLayer, AModalScreenReleasesHeldKeysAndBuffersNothing) {
    bool modal = false;
    system->SetModalQuery([&] { return modal; });
    Enumerate();
    InputDevice* kb = Find(DI8DEVTYPE_KEYBOARD);
    Ready(kb);
    PushKey(SDL_SCANCODE_RIGHT, true);
    Pump();
    std::vector<DIDEVICEOBJECTDATA> got;
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    ASSERT_EQ(got.size(), 1u);

    modal = true;
    PushKey(SDL_SCANCODE_F6, true);
    PushKey(SDL_SCANCODE_F6, false);
    Pump();
    EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    // The single record is the release of Right (4). The F6 press and release made while the modal
    // screen was up are discarded, not kept for later.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].uAppData, 4u);
    EXPECT_EQ(got[0].dwData, 0u);

    modal = false;
    // No Pump comes between the flag change and this call, so Acquire has to go by the current
    // answer of the query.
    EXPECT_EQ(kb->Acquire(), DI_OK);
    ASSERT_EQ(ReadAll(kb, &got), DI_OK);
    EXPECT_TRUE(got.empty());
}

TEST_F(InputLayer, PadAxesFollowTheDeadZoneAndRange) {
    int index = AttachPad();
    Enumerate();
    // SDL treats a joystick as a game controller only if it has a mapping for it, so the expected
    // type depends on that answer.
    InputDevice* pad = Find(SDL_IsGameController(index) ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK);
    ASSERT_NE(pad, nullptr);
    // Keyboard semantics stay on the keyboard; the two genre axes go to the pad's x and y.
    Ready(pad);
    EXPECT_EQ(pad->BoundControl(0), MakeInputControl(ControlKind::Axis, 0));
    EXPECT_EQ(pad->BoundControl(1), MakeInputControl(ControlKind::Axis, 1));
    // Action 2 has keyboard semantics, and 0 stands for no control on this device.
    EXPECT_EQ(pad->BoundControl(2), 0u);

    // Raw position -> reported value (5 % dead zone, the rest stretched over -100..100).
    const struct {
        Sint16 raw;
        LONG want;
    } table[] = {{32767, 100},   {1310, 0}, {-1300, 0}, {16384, 47}, {-16384, -47},
                 {-32768, -100}, {0, 0},    {3000, 4},  {32767, 100}};
    SDL_Joystick* j = joysticks[0];
    // Starts at the centre. The order of the table matters, because each row is judged against the
    // one before: 1310 after 100 makes a record, while -1300 after it makes none.
    LONG last = 0;
    for (const auto& c : table) {
        SDL_JoystickSetVirtualAxis(j, 0, c.raw);
        Pump();
        std::vector<DIDEVICEOBJECTDATA> got;
        ASSERT_EQ(ReadAll(pad, &got), DI_OK);
        if (c.want == last) {
            EXPECT_TRUE(got.empty()) << c.raw;  // only changes are reported
        } else {
            ASSERT_EQ(got.size(), 1u) << c.raw;
            // dwData is unsigned; the cast brings back the sign of values such as -47.
            EXPECT_EQ(static_cast<LONG>(got[0].dwData), c.want) << c.raw;
            EXPECT_EQ(got[0].uAppData, 1u);
        }
        last = c.want;
    }
}

TEST_F(InputLayer, APadButtonTheUserBoundFires) {
    AttachPad();
    Enumerate();
    // Expects the freshly attached pad to be listed last; the check on the device type below
    // catches a keyboard in its place.
    InputDevice* pad = found.devices.back();
    DIDEVICEINSTANCE info;
    pad->GetDeviceInfo(&info);
    ASSERT_NE(info.dwDevType, DI8DEVTYPE_KEYBOARD);
    plat::UserMap map;
    // The key is the action's index. The entry holds the action's semantic and the control, and
    // the semantic has to fit the action for the entry to be used.
    map[7] = {DIKEYBOARD_F6, MakeInputControl(ControlKind::Button, 0)};
    ASSERT_TRUE(InputSystem::SaveUserMap(game.format.guidActionMap, nullptr, info.guidInstance, map));
    Ready(pad);
    EXPECT_EQ(pad->BoundControl(7), MakeInputControl(ControlKind::Button, 0));
    // Press and release inside one frame, then a press held through a focus loss.
    SDL_JoystickSetVirtualButton(joysticks[0], 0, SDL_PRESSED);
    // SDL reads a virtual joystick's state only when joysticks are updated. Without a Pump between
    // press and release the two would cancel out and no record would appear.
    Pump();
    SDL_JoystickSetVirtualButton(joysticks[0], 0, SDL_RELEASED);
    Pump();
    SDL_JoystickSetVirtualButton(joysticks[0], 1, SDL_PRESSED);  // unbound
    Pump();
    std::vector<DIDEVICEOBJECTDATA> got;
    ASSERT_EQ(ReadAll(pad, &got), DI_OK);
    // Only button 0 is bound, so its press and release are the whole result; button 1 adds
    // nothing.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].uAppData, 8u);
    EXPECT_EQ(got[0].dwData, 0x80u);
    EXPECT_EQ(got[1].dwData, 0u);
    SDL_JoystickSetVirtualButton(joysticks[0], 0, SDL_PRESSED);
    Pump();
    PushFocus(false);
    Pump();
    ASSERT_EQ(ReadAll(pad, &got), DI_OK);
    // The press and the release forced by the focus loss come in the same read, in that order.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].uAppData, 8u);
    EXPECT_EQ(got[1].dwData, 0u);
    PushFocus(true);
    Pump();
}

TEST_F(InputLayer, PluggingInAndOutMidGame) {
    Enumerate();
    const size_t before = found.devices.size();
    EXPECT_FALSE(system->HasNewDevices());

    int index = AttachPad();
    ASSERT_TRUE(system->HasNewDevices());
    // Kept apart from found, so TearDown does not release this reference; the test does so at its
    // end.
    Collected fresh;
    ASSERT_EQ(system->EnumNewDevicesBySemantics(nullptr, &game.format, &Collect, &fresh), DI_OK);
    ASSERT_EQ(fresh.devices.size(), 1u);
    // Enumerating the new devices also clears the flag, so a caller that polls it is told once per
    // arrival.
    EXPECT_FALSE(system->HasNewDevices());
    InputDevice* pad = fresh.devices[0];
    Ready(pad);
    // Remembered to prove later that the pad keeps its identity when it is plugged in again.
    const GUID guid = fresh.infos[0].guidInstance;

    SDL_JoystickSetVirtualAxis(joysticks[0], 1, 32767);
    Pump();
    std::vector<DIDEVICEOBJECTDATA> got;
    ASSERT_EQ(ReadAll(pad, &got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dwData, 100u);

    // Unplugged while deflected: it is centred, then gone.
    SDL_JoystickClose(joysticks[0]);
    // The handle is already closed; emptying the list keeps TearDown from closing it again.
    joysticks.clear();
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    Pump();
    EXPECT_FALSE(pad->IsPlugged());
    ASSERT_EQ(ReadAll(pad, &got), DI_OK);
    ASSERT_EQ(got.size(), 1u);
    // The y axis stood at 100, so a record with 0 arrives for it (2). Without it, the game would
    // go on seeing a full deflection from a pad that is gone.
    EXPECT_EQ(got[0].uAppData, 2u);
    EXPECT_EQ(got[0].dwData, 0u);
    EXPECT_EQ(ReadAll(pad, &got), DIERR_INPUTLOST);
    // Unlike a lost focus, this has its own error code, so a caller can tell a missing device from
    // a busy one.
    EXPECT_EQ(pad->Acquire(), DIERR_UNPLUGGED);

    // Plugged in again: the same device object carries on; nothing new is offered.
    AttachPad();
    EXPECT_FALSE(system->HasNewDevices());
    EXPECT_TRUE(pad->IsPlugged());
    EXPECT_EQ(pad->Acquire(), DI_OK);
    DIDEVICEINSTANCE info;
    pad->GetDeviceInfo(&info);
    EXPECT_TRUE(info.guidInstance == guid);
    Enumerate();
    // The pad counts once, although it was attached twice.
    EXPECT_EQ(found.devices.size(), before + 1);
    fresh.devices[0]->Release();
}

TEST_F(InputLayer, EnumerationOffersOnlyDevicesAnActionFits) {
    // Changing the count in a copy leaves game.format whole for the full enumeration below.
    DIACTIONFORMAT empty = game.format;
    empty.dwNumActions = 0;
    Collected none;
    ASSERT_EQ(system->EnumDevicesBySemantics(nullptr, &empty, &Collect, &none, 0), DI_OK);
    EXPECT_TRUE(none.devices.empty());

    // Axis actions only: the keyboard has no axis, the mouse has.
    DIACTIONFORMAT axes = game.format;
    // The first two actions are the axis actions, so the count alone cuts the table down to them.
    axes.dwNumActions = 2;
    Collected some;
    ASSERT_EQ(system->EnumDevicesBySemantics(nullptr, &axes, &Collect, &some, 0), DI_OK);
    for (size_t i = 0; i < some.devices.size(); ++i) {
        EXPECT_NE(some.infos[i].dwDevType, DI8DEVTYPE_KEYBOARD);
        // These references live in a local struct, so they are given back here.
        some.devices[i]->Release();
    }
    Enumerate();
    ASSERT_NE(Find(DI8DEVTYPE_KEYBOARD), nullptr);
    ASSERT_NE(Find(DI8DEVTYPE_MOUSE), nullptr);
}

TEST_F(InputLayer, SavedMappingsAreKeyedByActionMapAndDevice) {
    Enumerate();
    InputDevice* kb = Find(DI8DEVTYPE_KEYBOARD);
    DIDEVICEINSTANCE info;
    kb->GetDeviceInfo(&info);
    // Fire moves to Space; a try to move the fixed F3 action is ignored; a stale entry (another
    // semantic at that index) falls back to the default.
    plat::UserMap map;
    map[7] = {DIKEYBOARD_F6, MakeInputControl(ControlKind::Key, SDL_SCANCODE_SPACE)};
    map[10] = {DIKEYBOARD_F3, MakeInputControl(ControlKind::Key, SDL_SCANCODE_Q)};
    map[6] = {DIKEYBOARD_F1, MakeInputControl(ControlKind::Key, SDL_SCANCODE_W)};
    ASSERT_TRUE(InputSystem::SaveUserMap(game.format.guidActionMap, nullptr, info.guidInstance, map));
    Ready(kb);
    // Shows that the control came from the user's mapping rather than from the defaults.
    EXPECT_EQ(game.actions[7].dwHow, DIAH_USERCONFIG);
    EXPECT_EQ(kb->BoundControl(7), MakeInputControl(ControlKind::Key, SDL_SCANCODE_SPACE));
    EXPECT_EQ(kb->BoundControl(10), MakeInputControl(ControlKind::Key, SDL_SCANCODE_F3));
    EXPECT_EQ(kb->BoundControl(6), MakeInputControl(ControlKind::Key, SDL_SCANCODE_F5));

    // Another action map, or another user, sees none of it.
    GameActions other;
    // One changed bit makes a different action map, for which nothing has been saved.
    other.format.guidActionMap.Data1 ^= 1;
    kb->Unacquire();
    ASSERT_EQ(kb->BuildActionMap(&other.format, nullptr, 0), DI_OK);
    EXPECT_EQ(other.actions[7].dwObjID, MakeInputControl(ControlKind::Key, SDL_SCANCODE_F6));
    // The user name is part of the key too: the mapping was saved with no name, so "someone" gets
    // the default F6 and not Space.
    ASSERT_EQ(kb->BuildActionMap(&game.format, "someone", 0), DI_OK);
    EXPECT_EQ(game.actions[7].dwObjID, MakeInputControl(ControlKind::Key, SDL_SCANCODE_F6));

    // A damaged stored value loses nothing else and gives the defaults.
    HKEY key = nullptr;
    ASSERT_EQ(
        plat::OpenSettingsKey(HKEY_CURRENT_USER,
                              "Software\\Voltrix\\InputMaps\\" + plat::GuidText(game.format.guidActionMap), true, &key),
        S_OK);
    // Goes under the same device GUID as the good mapping saved above, so the next build meets
    // this text instead. The result must be the default F6, with neither a failure nor the old
    // Space.
    const char junk[] = "7:zz=1;;:::;=;7:81000440";
    // The length leaves out the terminating zero of the literal.
    ASSERT_TRUE(plat::WriteSettingsValue(key, plat::GuidText(info.guidInstance), plat::ValueType::String, junk,
                                         sizeof junk - 1));
    plat::CloseSettingsKey(key);
    ASSERT_EQ(kb->BuildActionMap(&game.format, nullptr, 0), DI_OK);
    EXPECT_EQ(game.actions[7].dwObjID, MakeInputControl(ControlKind::Key, SDL_SCANCODE_F6));
}

TEST_F(InputLayer, TheConfigurationModelRebindsWithTheDeviceItself) {
    // The last argument decides whether bindings may be changed; the model made with false at the
    // end refuses every Bind tried on it.
    plat::InputConfigModel model(system, game.format, nullptr, true);
    // One past the last index means not found, which the ASSERT_LT below turns into a failure.
    size_t kbIndex = model.DeviceCount();
    for (size_t d = 0; d < model.DeviceCount(); ++d)
        if (model.DeviceName(d) == "Keyboard") kbIndex = d;
    ASSERT_LT(kbIndex, model.DeviceCount());
    EXPECT_EQ(model.ActionName(7), "Fire Button");
    EXPECT_FALSE(model.BindingName(kbIndex, 7).empty());

    // Capture: an axis-only action ignores keys; a key action takes the first key pressed.
    model.BeginCapture(kbIndex, 7);
    PushKey(SDL_SCANCODE_LCTRL, false);  // a release binds nothing
    PushKey(SDL_SCANCODE_LCTRL, true);
    Pump();
    // The first press ends the capture by itself; no further call is needed.
    EXPECT_FALSE(model.capturing());
    EXPECT_EQ(model.Binding(kbIndex, 7), MakeInputControl(ControlKind::Key, SDL_SCANCODE_LCTRL));

    // The key a fixed action holds is refused; a key another action held moves over.
    EXPECT_FALSE(model.Bind(kbIndex, 7, MakeInputControl(ControlKind::Key, SDL_SCANCODE_F3)));
    // Action 10 is fixed, so it takes no other key, and action 0 is an axis action, which a key
    // cannot serve.
    EXPECT_FALSE(model.Bind(kbIndex, 10, MakeInputControl(ControlKind::Key, SDL_SCANCODE_A)));
    EXPECT_FALSE(model.Bind(kbIndex, 0, MakeInputControl(ControlKind::Key, SDL_SCANCODE_A)));
    EXPECT_TRUE(model.Bind(kbIndex, 7, MakeInputControl(ControlKind::Key, SDL_SCANCODE_F5)));
    // F5 was the default of action 6. Moving it to action 7 leaves action 6 with no control, so
    // one key does not drive two actions.
    EXPECT_EQ(model.Binding(kbIndex, 6), 0u);

    // Escape leaves the capture without binding.
    model.BeginCapture(kbIndex, 8);
    PushKey(SDL_SCANCODE_ESCAPE, true);
    Pump();
    EXPECT_FALSE(model.capturing());
    // Action 8 still has F1: a cancelled capture leaves the old binding in place instead of
    // clearing it.
    EXPECT_EQ(model.Binding(kbIndex, 8), MakeInputControl(ControlKind::Key, SDL_SCANCODE_F1));
    ASSERT_TRUE(model.Save());

    plat::UserMap saved;
    // Reads the stored mapping directly rather than through the model, which proves that Save
    // wrote it out.
    ASSERT_TRUE(InputSystem::LoadUserMap(game.format.guidActionMap, nullptr, model.DeviceGuid(kbIndex), &saved));
    EXPECT_EQ(saved[7].control, MakeInputControl(ControlKind::Key, SDL_SCANCODE_F5));
    EXPECT_EQ(saved[6].control, 0u);
    EXPECT_EQ(saved.count(9), 0u);  // fixed actions are not saved

    plat::InputConfigModel view(system, game.format, nullptr, false);
    EXPECT_FALSE(view.Bind(kbIndex, 7, MakeInputControl(ControlKind::Key, SDL_SCANCODE_A)));
    // A new model starts from what was saved, F5, and the refused Bind has not altered it.
    EXPECT_EQ(view.Binding(kbIndex, 7), MakeInputControl(ControlKind::Key, SDL_SCANCODE_F5));
}

}  // namespace

namespace {

// Queues one motion event with relative distances only; nothing is handled until the caller pumps.
void PushMouseMotion(int xrel, int yrel) {
    SDL_Event e;
    // Clears the whole event, so the fields not set below are zero instead of leftover stack
    // contents.
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.which = 0;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    SDL_PushEvent(&e);
}

// The mouse's axes report the motion of a whole frame in one record per axis: a fast mouse sends
// dozens of motion events a frame, which must not fill the 16-record buffer.
TEST_F(InputLayer, MouseAxesMakeOneRecordPerAxisAFrame) {
    Enumerate();
    InputDevice* mouse = Find(DI8DEVTYPE_MOUSE);
    ASSERT_NE(mouse, nullptr);
    // The mouse has no default mapping: the player put its x and y on the two rotations.
    DIDEVICEINSTANCE info;
    mouse->GetDeviceInfo(&info);
    plat::UserMap map;
    map[0] = {DIAXIS_CADF_LATERAL, MakeInputControl(ControlKind::Axis, 0)};
    map[1] = {DIAXIS_CADF_MOVE, MakeInputControl(ControlKind::Axis, 1)};
    ASSERT_TRUE(InputSystem::SaveUserMap(game.format.guidActionMap, nullptr, info.guidInstance, map));
    Ready(mouse);
    ASSERT_EQ(mouse->BoundControl(0), MakeInputControl(ControlKind::Axis, 0));
    ASSERT_EQ(mouse->BoundControl(1), MakeInputControl(ControlKind::Axis, 1));
    std::vector<DIDEVICEOBJECTDATA> got;
    // Empties the buffer, so the first frame is compared with its own records alone.
    ASSERT_EQ(ReadAll(mouse, &got), DI_OK);

    struct Frame {
        const char* what;
        std::vector<std::pair<int, int>> motion;  // events (xrel, yrel) in the frame
        std::vector<std::pair<uintptr_t, LONG>> want;
    };
    // The frames run in order and each starts where the last one ended. Forty moves of (1, -1) add
    // up to 40 and -40. A frame without motion returns both axes to 0, and the next has nothing to
    // report. 90 + 90 = 180 is held at 100, and y, still 0, makes no record. In the last frame 5 -
    // 5 = 0, yet x falls from 100 to 0 and so is reported.
    const Frame frames[] = {
        {"forty small moves", std::vector<std::pair<int, int>>(40, {1, -1}), {{1, 40}, {2, -40}}},
        {"no motion: back to rest", {}, {{1, 0}, {2, 0}}},
        {"at rest stays quiet", {}, {}},
        {"x only, beyond the range", {{90, 0}, {90, 0}}, {{1, 100}}},
        {"there and back", {{5, 0}, {-5, 0}}, {{1, 0}}},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.what);
        for (auto [x, y] : f.motion) PushMouseMotion(x, y);
        Pump();
        // One record per event and axis would make 80 in the first frame, far more than 16, and
        // the read would return DI_BUFFEROVERFLOW.
        EXPECT_EQ(ReadAll(mouse, &got), DI_OK);  // no overflow
        std::vector<std::pair<uintptr_t, LONG>> seen;
        for (const DIDEVICEOBJECTDATA& r : got) seen.push_back({r.uAppData, static_cast<LONG>(r.dwData)});
        // The comparison covers order as well: x comes before y within a frame.
        EXPECT_EQ(seen, f.want);
    }
}

}  // namespace
