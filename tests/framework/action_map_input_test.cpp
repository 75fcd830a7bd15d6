// The input device manager over the real input layer, driven by injected SDL events.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "framework/ActionMapInput.h"
#include "platform/input/InputConfig.h"
#include "support/InputFixture.h"

using namespace testsupport;
using plat::ControlKind;
using plat::MakeInputControl;

namespace {

// The owner's per-device data, as the game keeps it.
struct OwnerData {
    // Position in the order of callbacks, starting at 0.
    int serial;
    DWORD type;
};

// Stands in for the game as the receiver of the device callback. It keeps ownership of the data it
// hands out, so entries may drop or replace their ownerData pointer without a leak. As a fixture
// member it outlives the managers, which are locals of the test bodies.
struct Owner {
    int added = 0;
    HRESULT result = S_OK;
    std::vector<OwnerData*> made;
    ~Owner() {
        for (OwnerData* d : made) delete d;
    }
    static HRESULT Added(InputDeviceEntry* entry, const DIDEVICEINSTANCE* instance, void* context) {
        auto* self = static_cast<Owner*>(context);
        // The first test reads this dead zone back, which shows that a property set inside the
        // callback sticks to the device.
        DIPROPDWORD dz;
        dz.dwData = 500;
        entry->device->SetProperty(DIPROP_DEADZONE, &dz.diph);
        auto* data = new OwnerData{self->added++, instance->dwDevType};
        self->made.push_back(data);
        // The data is attached before the result is returned, so an entry has it even when the
        // callback reports failure. Keyboard relies on that.
        entry->ownerData = data;
        return self->result;
    }
};

class Manager : public ::testing::Test {
protected:
    // The runner is global. Left in place it would serve the next test, and one of them refers to
    // a local variable of its test body.
    void TearDown() override { plat::SetConfigScreenRunnerForTesting(nullptr); }

    // Finds the keyboard through the owner data, so the listed entries must all have it: a null
    // ownerData would be dereferenced. The result points into the manager's array and must be
    // fetched again once the list has changed.
    InputDeviceEntry* Keyboard(CActionMapInput& m) {
        InputDeviceEntry* list = nullptr;
        DWORD n = 0;
        m.GetDeviceList(&list, &n);
        for (DWORD i = 0; i < n; ++i)
            if (static_cast<OwnerData*>(list[i].ownerData)->type == DI8DEVTYPE_KEYBOARD) return &list[i];
        return nullptr;
    }
    // One frame of the game's polling for one device.
    std::vector<DIDEVICEOBJECTDATA> Poll(InputDeviceEntry* e) {
        // Acquiring on each call means the first Poll of a test also starts the buffering. Keys
        // pushed before it are lost, which is why the tests poll once before they inject input.
        e->device->Acquire();
        e->device->Poll();
        DIDEVICEOBJECTDATA recs[10];
        // Goes in as the room in recs and comes back as the number of records read. A failed read
        // returns an empty vector, so it looks the same as a quiet frame.
        DWORD n = 10;
        if (FAILED(e->device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), recs, &n, 0))) return {};
        return std::vector<DIDEVICEOBJECTDATA>(recs, recs + n);
    }

    ScopedSettings settings;
    GameActions game;
    Owner owner;
};

TEST_F(Manager, CreateListsTheDevicesWithOwnerDataAndActionMaps) {
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* list = nullptr;
    DWORD n = 0;
    ASSERT_EQ(m.GetDeviceList(&list, &n), S_OK);
    ASSERT_GE(n, 2u);  // keyboard and mouse at least
    EXPECT_EQ(owner.added, static_cast<int>(n));
    for (DWORD i = 0; i < n; ++i) {
        ASSERT_NE(list[i].device, nullptr);
        // Serial equal to index shows that the list keeps the order in which the callback saw the
        // devices.
        EXPECT_EQ(static_cast<OwnerData*>(list[i].ownerData)->serial, static_cast<int>(i));
    }
    EXPECT_EQ(m.GetDeviceList(nullptr, &n), E_INVALIDARG);
    EXPECT_EQ(m.GetDeviceList(&list, nullptr), E_INVALIDARG);

    InputDeviceEntry* kb = Keyboard(m);
    ASSERT_NE(kb, nullptr);
    PushKey(SDL_SCANCODE_F3, true);
    PushKey(SDL_SCANCODE_F3, false);
    Pump();
    // Nothing was acquired yet, so the first frame's acquire starts the buffering.
    EXPECT_TRUE(Poll(kb).empty());
    PushKey(SDL_SCANCODE_F3, true);
    PushKey(SDL_SCANCODE_F3, false);
    Pump();
    auto recs = Poll(kb);
    // One record for the press and one for the release, in that order. uAppData carries the
    // action's value from the format, and dwData has 0x80 set for down and 0 for up.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].uAppData, 10u);
    EXPECT_EQ(recs[0].dwData, 0x80u);
    EXPECT_EQ(recs[1].dwData, 0u);
    DIPROPDWORD dz;
    ASSERT_EQ(kb->device->GetProperty(DIPROP_DEADZONE, &dz.diph), DI_OK);
    EXPECT_EQ(dz.dwData, 500u);
}

TEST_F(Manager, EmptyFormatListsNothingAndAnEleventhDeviceGrowsTheArray) {
    {
        CActionMapInput m;
        DIACTIONFORMAT none = game.format;
        none.dwNumActions = 0;
        ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &none, &Owner::Added, &owner), S_OK);
        InputDeviceEntry* list = nullptr;
        // Starts at 7 so that the 0 expected below must have been written by the call.
        DWORD n = 7;
        ASSERT_EQ(m.GetDeviceList(&list, &n), S_OK);
        EXPECT_EQ(n, 0u);
    }
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* list = nullptr;
    DWORD n = 0;
    m.GetDeviceList(&list, &n);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(m.capacity(), 10u);
    DIDEVICEINSTANCE info;
    list[0].device->GetDeviceInfo(&info);
    plat::InputDevice* same = list[0].device;
    std::vector<void*> before;
    for (DWORD i = 0; i < n; ++i) before.push_back(list[i].ownerData);
    // Adds the same device again until eleven entries exist. The list is fetched anew after each
    // addition because growth may move the array.
    while (n < 11) {
        ASSERT_EQ(m.hrAddDevice(&info, same), S_OK);
        m.GetDeviceList(&list, &n);
    }
    EXPECT_EQ(m.capacity(), 20u);
    // Growing from 10 to 20 must carry the existing owner data over in order, and the slots from
    // 11 to 19 must start out null.
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(list[i].ownerData, before[i]);
    for (DWORD i = 11; i < 20; ++i) {
        EXPECT_EQ(list[i].device, nullptr);
        EXPECT_EQ(list[i].ownerData, nullptr);
    }
}

TEST_F(Manager, ACallbackFailureKeepsTheDeviceListedWithoutActionMap) {
    // Creation still succeeds with this result; what the failing callback costs the device is its
    // action map.
    owner.result = E_FAIL;
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* kb = Keyboard(m);
    ASSERT_NE(kb, nullptr);
    // Acquires the keyboard first. Without this the last check would be empty for lack of
    // buffering and would prove nothing about the action map.
    Poll(kb);
    PushKey(SDL_SCANCODE_F6, true);
    Pump();
    EXPECT_TRUE(Poll(kb).empty());
}

TEST_F(Manager, FocusLossReleasesAHeldKey) {
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* kb = Keyboard(m);
    Poll(kb);
    PushKey(SDL_SCANCODE_LEFT, true);
    Pump();
    ASSERT_EQ(Poll(kb).size(), 1u);
    // The key is still down at this point. Losing focus must produce the release record by itself,
    // with the same action value 3, or the game would go on steering.
    PushFocus(false);
    Pump();
    auto recs = Poll(kb);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].uAppData, 3u);
    EXPECT_EQ(recs[0].dwData, 0u);
    // Hands the focus back before the test ends.
    PushFocus(true);
    Pump();
}

TEST_F(Manager, AHotPluggedPadJoinsTheList) {
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* list = nullptr;
    DWORD n = 0;
    m.GetDeviceList(&list, &n);
    const DWORD before = n;
    // A virtual controller with 6 axes, 15 buttons and no hats. It is opened as well, because
    // setting an axis needs the joystick handle.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    Pump();
    // Asking for the list is what takes the new pad in. It is appended at the end and passes
    // through the same callback, so the count of callbacks again equals n.
    m.GetDeviceList(&list, &n);
    ASSERT_EQ(n, before + 1);
    EXPECT_EQ(owner.added, static_cast<int>(n));
    InputDeviceEntry* pad = &list[n - 1];
    Poll(pad);
    SDL_JoystickSetVirtualAxis(j, 0, 32767);
    Pump();
    auto recs = Poll(pad);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].uAppData, 1u);
    // Full deflection, 32767, arrives as 100 on the scale of the action map. The cast restores the
    // sign, since dwData is unsigned.
    EXPECT_EQ(static_cast<LONG>(recs[0].dwData), 100);
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(index);
    Pump();
    // Unplugging while the stick is held must give a closing record of 0. The pad pointer is still
    // good because the list was not asked for in between.
    recs = Poll(pad);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].dwData, 0u);
}

// A pad plugged in while the game runs is picked up by the next device list, even when the
// configuration screen (which lists every device itself) came first and ended without a new listing.
TEST_F(Manager, APadPluggedBeforeACancelledScreenStillJoinsTheList) {
    plat::SetConfigScreenRunnerForTesting([](plat::InputConfigModel&, HWND) -> HRESULT { return DIERR_CANCELLED; });
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* list = nullptr;
    DWORD n = 0;
    m.GetDeviceList(&list, &n);
    const DWORD before = n;
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    Pump();
    // The cancel code has to come back to the caller unchanged.
    EXPECT_EQ(m.hrShowDeviceConfig(FakeWindow(), nullptr, nullptr, DICD_EDIT, nullptr), DIERR_CANCELLED);
    m.GetDeviceList(&list, &n);
    EXPECT_EQ(n, before + 1);
    // Equal counts show that the pad got its callback once, not a second time because of the
    // screen.
    EXPECT_EQ(owner.added, static_cast<int>(n));
    SDL_JoystickClose(j);
    SDL_JoystickDetachVirtual(index);
    Pump();
}

TEST_F(Manager, ConfigurationInEditModeRebindsAndSurvivesARestart) {
    // The player opens the screen, picks "Fire Button" on the keyboard and presses Space.
    plat::SetConfigScreenRunnerForTesting([](plat::InputConfigModel& model, HWND) -> HRESULT {
        for (size_t d = 0; d < model.DeviceCount(); ++d) {
            if (model.DeviceName(d) != "Keyboard") continue;
            // The 7 selects the action whose records carry uAppData 8 further down. The key events
            // must come after this call, since the capture is what takes them.
            model.BeginCapture(d, 7);
            PushKey(SDL_SCANCODE_SPACE, true);
            PushKey(SDL_SCANCODE_SPACE, false);
            Pump();
        }
        return S_OK;
    });
    {
        // The inner scope destroys this manager before the second one is created, which plays the
        // part of a program restart.
        CActionMapInput m;
        ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
        InputDeviceEntry* list = nullptr;
        DWORD n = 0;
        m.GetDeviceList(&list, &n);
        const DWORD count = n;
        // As the game does: its states go before the run, the callback gives new ones.
        for (DWORD i = 0; i < n; ++i) list[i].ownerData = nullptr;
        ASSERT_EQ(m.hrShowDeviceConfig(FakeWindow(), nullptr, nullptr, DICD_EDIT, nullptr), S_OK);
        m.GetDeviceList(&list, &n);
        EXPECT_EQ(n, count);
        for (DWORD i = 0; i < n; ++i) EXPECT_NE(list[i].ownerData, nullptr);
        // One callback per device from hrCreate and one more from the accepted screen: three
        // devices would give 6.
        EXPECT_EQ(owner.added, static_cast<int>(2 * count));
        // Looked up only now, because the owner data was null before the screen ran and Keyboard
        // reads through it.
        InputDeviceEntry* kb = Keyboard(m);
        Poll(kb);
        PushKey(SDL_SCANCODE_SPACE, true);
        // F6 goes down together with Space, yet only one record is expected: Space has taken over
        // the action and F6 no longer yields anything.
        PushKey(SDL_SCANCODE_F6, true);
        Pump();
        auto recs = Poll(kb);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].uAppData, 8u);
    }
    // A new run of the program finds the mapping in the settings folder.
    plat::SetConfigScreenRunnerForTesting(nullptr);
    CActionMapInput again;
    ASSERT_EQ(again.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* kb = Keyboard(again);
    Poll(kb);
    // Space is still down from the block above, so it is let go first to make the next press a
    // real change. The release itself is expected to leave no record.
    PushKey(SDL_SCANCODE_SPACE, false);
    PushKey(SDL_SCANCODE_SPACE, true);
    Pump();
    auto recs = Poll(kb);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].uAppData, 8u);
    EXPECT_EQ(recs[0].dwData, 0x80u);
}

TEST_F(Manager, ViewModeAndACancelledScreenLeaveTheList) {
    int calls = 0;
    plat::SetConfigScreenRunnerForTesting([&](plat::InputConfigModel& model, HWND) -> HRESULT {
        ++calls;
        // Constrains the first call only: the DICD_DEFAULT run must present a model that cannot be
        // edited.
        EXPECT_FALSE(model.editable() && calls == 1);
        return calls == 1 ? S_OK : DIERR_CANCELLED;
    });
    CActionMapInput m;
    ASSERT_EQ(m.hrCreate(FakeWindow(), nullptr, &game.format, &Owner::Added, &owner), S_OK);
    InputDeviceEntry* list = nullptr;
    DWORD n = 0;
    m.GetDeviceList(&list, &n);
    plat::InputDevice* first = list[0].device;
    const int added = owner.added;
    ASSERT_EQ(m.hrShowDeviceConfig(FakeWindow(), nullptr, nullptr, DICD_DEFAULT, nullptr), S_OK);
    EXPECT_EQ(m.hrShowDeviceConfig(FakeWindow(), nullptr, nullptr, DICD_EDIT, nullptr), DIERR_CANCELLED);
    m.GetDeviceList(&list, &n);
    // The same device pointer and an unchanged callback count show that neither run rebuilt the
    // list.
    EXPECT_EQ(list[0].device, first);
    EXPECT_EQ(owner.added, added);
    EXPECT_FALSE(first->IsAcquired());
    // DI_OK rather than S_FALSE means the device was really free and could be acquired after both
    // screens.
    EXPECT_EQ(first->Acquire(), DI_OK);
}

}  // namespace
