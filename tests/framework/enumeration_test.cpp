// Enumeration, the start choice and the device dialog's rules on tables of capabilities.
#include <gtest/gtest.h>

#include <cstring>

#include "AppFixture.h"
#include "FakeSystem.h"
#include "framework/DeviceDialog.h"

namespace {

// Checks how the application turns a fake system's capabilities into its tables of adapters,
// devices and modes, and how the device dialog's procedure edits a choice made from them. Tests
// fill sys_.adapters, run hrEnumerateDevices on app_ and read m_adapters back. The dialog tests
// then send messages straight to DeviceDialogProc with a null window and inspect the state that
// DeviceDialog() returns. Message boxes end up in the shared Boxes list, which SetUp empties.
// Enumeration has to succeed before Device() or the dialog is used, because both read the tables
// it fills.
class EnumTest : public ::testing::Test {
protected:
    void SetUp() override {
        Boxes::list().clear();
        oldBox_ = plat::SetMessageBoxFunction(Boxes::Record);
        // The app is lent the fixture's own fake system. TearDown takes the pointer back, so app_
        // is destroyed without a reference to another member.
        app_.m_d3d = &sys_;
    }
    void TearDown() override {
        app_.m_d3d = nullptr;
        plat::SetMessageBoxFunction(oldBox_);
    }
    // Both indices are positions in the application's tables, not system ordinals, and mean
    // something only after a successful enumeration.
    DeviceEntry& Device(UINT a, UINT d) { return app_.m_adapters[a].devices[d]; }
    FakeSystem sys_;
    RecordingApp app_;
    plat::MessageBoxFn oldBox_ = nullptr;
};

TEST_F(EnumTest, ModesAreFilteredMergedAndSorted) {
    FakeAdapter a = FakeSystem::Typical(0);
    // The entries sit on both sides of the size limit: 640x400 stays, 640x399 and 639x480 go. Of
    // seven modes two are dropped and the two 800x600 entries in X8R8G8B8 fold into one, which
    // leaves four.
    a.modes = {{640, 400, 60, D3DFMT_X8R8G8B8}, {640, 399, 60, D3DFMT_X8R8G8B8}, {639, 480, 60, D3DFMT_X8R8G8B8},
               {800, 600, 60, D3DFMT_X8R8G8B8}, {800, 600, 75, D3DFMT_X8R8G8B8}, {800, 600, 85, D3DFMT_R5G6B5},
               {640, 480, 60, D3DFMT_R5G6B5}};
    sys_.adapters = {a};
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    DeviceEntry& d = Device(0, 0);
    ASSERT_EQ(d.modeCount, 4u);
    // 16-bit first (format descending), then width and height ascending; refresh rates folded.
    EXPECT_EQ(d.modes[0].width, 640u);
    // D3DFMT_R5G6B5 is 23 and D3DFMT_X8R8G8B8 is 22, so sorting by descending format puts the
    // 16-bit group first.
    EXPECT_EQ(d.modes[0].format, D3DFMT_R5G6B5);
    EXPECT_EQ(d.modes[1].width, 800u);
    EXPECT_EQ(d.modes[1].format, D3DFMT_R5G6B5);
    EXPECT_EQ(d.modes[2].height, 400u);
    EXPECT_EQ(d.modes[3].width, 800u);
    EXPECT_EQ(d.modes[3].format, D3DFMT_X8R8G8B8);
    // The start mode is 640x480 in 16 bits, which the sort has placed at index 0.
    EXPECT_EQ(d.currentMode, 0u);
    EXPECT_EQ(d.modes[0].behaviour, D3DCREATE_HARDWARE_VERTEXPROCESSING);
    EXPECT_EQ(app_.m_adapterCount, 1u);
    EXPECT_EQ(app_.m_adapters[0].deviceCount, 2u);
    EXPECT_TRUE(app_.m_windowed);
    EXPECT_TRUE(Boxes::list().empty());
}

// Pins the start mode: 640x480 in 16 bits if there is one, else 640x480 in another format, else
// the first mode of the sorted table. In the second case the table is X8R8G8B8 at 640 and 800,
// then A8R8G8B8 at 640, and the last entry is expected, so the first match at that size is not
// simply taken.
TEST_F(EnumTest, DefaultFullscreenMode) {
    struct Case {
        std::vector<plat::DisplayMode> modes;
        UINT width;
        D3DFORMAT format;
    } cases[] = {
        {{{640, 480, 0, D3DFMT_X8R8G8B8}, {640, 480, 0, D3DFMT_R5G6B5}, {800, 600, 0, D3DFMT_R5G6B5}},
         640,
         D3DFMT_R5G6B5},
        {{{640, 480, 0, D3DFMT_X8R8G8B8}, {640, 480, 0, D3DFMT_A8R8G8B8}, {800, 600, 0, D3DFMT_X8R8G8B8}},
         640,
         D3DFMT_A8R8G8B8},
        {{{1024, 768, 0, D3DFMT_X8R8G8B8}, {800, 600, 0, D3DFMT_X8R8G8B8}}, 800, D3DFMT_X8R8G8B8},
    };
    for (const Case& c : cases) {
        FakeAdapter a = FakeSystem::Typical(0);
        a.modes = c.modes;
        a.hal.formats.insert(D3DFMT_A8R8G8B8);
        sys_.adapters = {a};
        // The same app enumerates again for each case, so the tables must be rebuilt and not
        // extended.
        ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
        const DeviceEntry& d = Device(0, 0);
        EXPECT_EQ(d.modes[d.currentMode].width, c.width);
        EXPECT_EQ(d.modes[d.currentMode].format, c.format);
    }
}

TEST_F(EnumTest, CompactionAndOrdinals) {
    FakeAdapter dead = FakeSystem::Typical(0);
    // With neither device present the whole adapter drops out, and the second one moves up to
    // table index 0.
    dead.hal.present = dead.ref.present = false;
    FakeAdapter good = FakeSystem::Typical(1);
    good.description = "second";
    good.ref.present = false;  // its REF device has no format: no entry
    sys_.adapters = {dead, good};
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    ASSERT_EQ(app_.m_adapterCount, 1u);
    EXPECT_STREQ(app_.m_adapters[0].identifier.Description, "second");
    EXPECT_EQ(app_.m_adapters[0].deviceCount, 1u);
    EXPECT_EQ(Device(0, 0).caps.AdapterOrdinal, 1u);  // the system's ordinal, not the table index
}

TEST_F(EnumTest, NoDeviceAndNoWindowedDevice) {
    FakeAdapter a = FakeSystem::Typical(0);
    a.hal.present = a.ref.present = false;
    sys_.adapters = {a};
    EXPECT_EQ(app_.hrEnumerateDevices(), ERR_APP_NO_DEVICE);
    a = FakeSystem::Typical(0);
    // Caps2 holds the flag for windowed rendering. With it cleared the devices still count, but
    // neither can draw in a window, which gives a different code from having no device.
    a.hal.caps.Caps2 = a.ref.caps.Caps2 = 0;
    sys_.adapters = {a};
    EXPECT_EQ(app_.hrEnumerateDevices(), ERR_APP_NO_WINDOWED_DEVICE);
}

TEST_F(EnumTest, ReferenceStartWarnsWithTheFirstReason) {
    auto ref = [](std::function<void(FakeAdapter&)> change) {
        FakeAdapter a = FakeSystem::Typical(0);
        change(a);
        return a;
    };
    struct Case {
        FakeAdapter adapter;
        // The opening of the expected box text; null marks the row in which enumeration itself
        // must fail.
        const char* start;
        bool halRejectsTheDesktopFormat = false;
    } cases[] = {
        {ref([](FakeAdapter& a) { a.hal.present = false; }), "No hardware-accelerated Direct3D devices"},
        {ref([](FakeAdapter& a) {
             a.modes = {{320, 200, 0, D3DFMT_X8R8G8B8}};
             a.ref.formats = {D3DFMT_X8R8G8B8};
         }),
         nullptr},  // no mode at all: no device either way
        {ref([](FakeAdapter& a) { a.hal.caps.Caps2 = 0; }),
         "Your Direct3D hardware accelerator cannot\nrender into a window.\n"},
        {ref([](FakeAdapter& a) { a.hal.formats = {D3DFMT_R5G6B5}; }),
         "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop"},
        {ref([](FakeAdapter& a) {
             a.hal.depthFormats.clear();  // no depth buffer in any format: the HAL keeps no mode
         }),
         "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.\n\n"},
        // Modes in 16 bits, windowed rendering, but the application's check turns down the desktop format.
        {ref([](FakeAdapter&) {}),
         "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
         "the current desktop display\nsettings.\n",
         true},
    };
    // The row that clears the HAL's depth formats depends on this: a missing depth format costs a
    // device its modes only if the app wants a depth buffer.
    app_.m_useDepthBuffer = TRUE;
    for (const Case& c : cases) {
        Boxes::list().clear();
        sys_.adapters = {c.adapter};
        const D3DFORMAT desktop = c.adapter.desktop.Format;
        // Turns down the HAL in the desktop format alone, so it keeps its modes in other formats
        // and the reason given has to blame the desktop settings.
        app_.onCheck = [&](const D3DCAPS8* caps, DWORD, D3DFORMAT f) {
            return c.halRejectsTheDesktopFormat && caps->DeviceType == D3DDEVTYPE_HAL && f == desktop ? E_FAIL : S_OK;
        };
        HRESULT hr = app_.hrEnumerateDevices();
        if (!c.start) {
            EXPECT_EQ(hr, ERR_APP_NO_DEVICE);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(Device(0, app_.m_adapters[0].currentDevice).type, D3DDEVTYPE_REF);
        ASSERT_EQ(Boxes::list().size(), 1u);
        const std::string& text = Boxes::list()[0].first;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
        EXPECT_NE(text.find("\n\nSwitching to the reference rasterizer,\na software device that implements the "
                            "entire\nDirect3D feature set, but runs very slowly."),
                  std::string::npos);
        // The mask 0xF0 keeps the icon bits of the box flags and leaves out the buttons and other
        // options.
        EXPECT_EQ(Boxes::list()[0].second & 0xF0, MB_ICONWARNING);
    }
}

TEST_F(EnumTest, DepthFormatsAndVertexProcessingChoice) {
    FakeAdapter a = FakeSystem::Typical(0);
    a.hal.depthFormats = {D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D32};
    // With a pure device on offer, hardware plus pure is asked for first. The callback rejects
    // that pair, so plain hardware processing must come next and be kept.
    a.hal.caps.DevCaps |= D3DDEVCAPS_PUREDEVICE;
    // Without device capabilities REF cannot claim hardware vertex processing, so software is
    // expected for it below.
    a.ref.caps.DevCaps = 0;
    sys_.adapters = {a};
    app_.m_useDepthBuffer = TRUE;
    std::vector<DWORD> asked;
    app_.onCheck = [&](const D3DCAPS8* c, DWORD b, D3DFORMAT) {
        // REF passes through the same callback; recording it too would mix its requests into the
        // HAL's order.
        if (c->DeviceType == D3DDEVTYPE_HAL) asked.push_back(b);
        return b == (D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE) ? E_FAIL : S_OK;
    };
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    // 16 minimum depth bits: D15S1 is never tried, D24X8 comes first.
    EXPECT_EQ(Device(0, 0).modes[0].depthFormat, D3DFMT_D24X8);
    EXPECT_EQ(Device(0, 0).modes[0].behaviour, D3DCREATE_HARDWARE_VERTEXPROCESSING);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0], D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE);
    EXPECT_EQ(asked[1], D3DCREATE_HARDWARE_VERTEXPROCESSING);
    EXPECT_EQ(Device(0, 1).modes[0].behaviour, D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    // Rejecting everything leaves no device.
    app_.onCheck = [](const D3DCAPS8*, DWORD, D3DFORMAT) { return E_FAIL; };
    EXPECT_EQ(app_.hrEnumerateDevices(), ERR_APP_NO_DEVICE);
}

TEST_F(EnumTest, LimitsAreBounded) {
    FakeAdapter a = FakeSystem::Typical(0);
    a.description = std::string(600, 'x');
    a.modes.clear();
    for (UINT w = 640; w < 640 + 400; ++w) a.modes.push_back({w, 480, 0, D3DFMT_X8R8G8B8});
    // These 30 entries differ only in format, so unlike refresh rates they are not duplicates of
    // one another. Together with the 400 widths they make 430 modes.
    for (UINT f = 30; f < 60; ++f) a.modes.push_back({640, 480, 0, static_cast<D3DFORMAT>(f)});
    sys_.adapters = std::vector<FakeAdapter>(12, a);
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    EXPECT_EQ(app_.m_adapterCount, kMaxAdapters);
    // Only an upper bound, since some of the 430 modes may be filtered out before the limit
    // matters.
    EXPECT_LE(Device(0, 0).modeCount, kMaxWorkingModes);
    // A length below the array's size means the 600 characters were cut with room left for the
    // terminating zero.
    EXPECT_LT(std::strlen(app_.m_adapters[0].identifier.Description),
              sizeof(app_.m_adapters[0].identifier.Description));
}

// The dialog's rules through its procedure, without drawing.
class DialogTest : public EnumTest {
protected:
    // WM_INITDIALOG hands over the application in lParam. Later messages pass 0 there, so this has
    // to come first.
    void Open() { CGraphicsApp::DeviceDialogProc(nullptr, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&app_)); }
    // Changes the selection before the notification, because the procedure reads it from the combo
    // state. The control's id goes in the low word of wParam and CBN_SELENDOK in the high word.
    void Select(DialogCombo& c, WORD id, int index) {
        c.selected = index;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, id | (CBN_SELENDOK << 16), 0);
    }
    void Command(WORD id) { CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, id, 0); }
};

TEST_F(DialogTest, OkWithoutChangeIsCancel) {
    sys_.adapters = {FakeSystem::Typical(0)};
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    Open();
    DeviceDialogState& s = DeviceDialog();
    EXPECT_TRUE(s.windowChecked);
    // The mode list applies to full screen only, so it is disabled while the window button is
    // checked.
    EXPECT_FALSE(s.modes.enabled);
    Command(IDOK);
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.result, IDCANCEL);
}

TEST_F(DialogTest, AdapterChangeTakesItsCurrentDeviceAndTheChoiceIsWritten) {
    FakeAdapter second = FakeSystem::Typical(1);
    second.description = "second";
    sys_.adapters = {FakeSystem::Typical(0), second};
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    // Gives the second adapter a state unlike the first one's (REF, full screen, mode 3), so the
    // values checked after the selection can come only from its own entry.
    app_.m_adapters[1].currentDevice = 1;
    app_.m_adapters[1].devices[1].windowed = FALSE;
    app_.m_adapters[1].devices[1].currentMode = 3;
    Open();
    DeviceDialogState& s = DeviceDialog();
    ASSERT_EQ(s.adapters.items.size(), 2u);
    Select(s.adapters, IDC_ADAPTER_COMBO, 1);
    EXPECT_EQ(s.newAdapter, 1u);
    EXPECT_EQ(s.newDevice, 1u);
    EXPECT_EQ(s.newMode, 3u);
    EXPECT_FALSE(s.windowChecked);
    EXPECT_TRUE(s.modes.enabled);
    EXPECT_EQ(s.devices.items[1].text, "REF");
    EXPECT_EQ(s.modes.items[3].text, "640 x 480 x 32");  // the 16-bit modes come first
    Command(IDOK);
    EXPECT_EQ(s.result, IDOK);
    // The pending choice sits in the dialog state as newAdapter and newDevice; OK is what copies
    // it into the application's tables.
    EXPECT_EQ(app_.m_currentAdapter, 1u);
    EXPECT_EQ(app_.m_adapters[1].currentDevice, 1u);
}

TEST_F(DialogTest, MultisampleListRules) {
    FakeAdapter a = FakeSystem::Typical(0);
    sys_.adapters = {a};
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    Open();
    DeviceDialogState& s = DeviceDialog();
    // Only "none": the list is disabled.
    ASSERT_EQ(s.multisample.items.size(), 1u);
    EXPECT_EQ(s.multisample.items[0].text, "none");
    EXPECT_FALSE(s.multisample.enabled);
    // With 2 and 4 samples: choose 4, then the device loses 4 and "none" is chosen again.
    sys_.adapters[0].hal.samples = {2, 4};
    // The window button's command makes the dialog ask the system for sample counts again, so the
    // change shows without a new enumeration.
    Command(IDC_WINDOW);
    ASSERT_EQ(s.multisample.items.size(), 3u);
    EXPECT_TRUE(s.multisample.enabled);
    EXPECT_EQ(s.multisample.items[2].text, "4 samples");
    Select(s.multisample, IDC_MULTISAMPLE_COMBO, 2);
    // The dialog is in window mode, so the windowed value takes the choice; index 2 of none, 2 and
    // 4 means 4 samples.
    EXPECT_EQ(s.newWindowedMs, 4u);
    sys_.adapters[0].hal.samples = {2};
    Command(IDC_WINDOW);
    // The list is now none and 2. The pending 4 has no entry left, so the selection falls back to
    // index 0.
    EXPECT_EQ(s.multisample.selected, 0);
    EXPECT_EQ(s.newWindowedMs, 0u);
}

TEST_F(DialogTest, DeviceThatCannotRenderWindowedForcesFullscreen) {
    FakeAdapter a = FakeSystem::Typical(0);
    // Only REF loses windowed rendering. The HAL keeps it, so enumeration succeeds and the dialog
    // opens in window mode.
    a.ref.caps.Caps2 = 0;
    sys_.adapters = {a};
    ASSERT_EQ(app_.hrEnumerateDevices(), S_OK);
    Open();
    DeviceDialogState& s = DeviceDialog();
    Select(s.devices, IDC_DEVICE_COMBO, 1);
    EXPECT_FALSE(s.windowEnabled);
    EXPECT_FALSE(s.windowChecked);
    EXPECT_TRUE(s.fullscreenChecked);
    EXPECT_TRUE(s.modes.enabled);
    Select(s.modes, IDC_FULLSCREENMODES_COMBO, 2);
    EXPECT_EQ(s.newMode, 2u);
    Command(IDCANCEL);
    EXPECT_EQ(s.result, IDCANCEL);
    EXPECT_EQ(app_.m_adapters[0].currentDevice, 0u);  // cancel changes nothing
}

}  // namespace
