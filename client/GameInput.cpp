// CGameApp: the game's action map, the polling of every mapped device into one input state, and
// the input configuration screen.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/GameApp.h"

// Keys the player's saved mappings.
const GUID kGameActionMapGuid = {0x5b0c7e21, 0x3d4a, 0x4f8e, {0x9a, 0x61, 0x2c, 0x7d, 0x18, 0xe4, 0x50, 0xb3}};

namespace {

// One row of the action map. InitInput copies the id into uAppData, which DirectInput hands back
// with each record of that action, so PollInput can tell actions apart without knowing the device
// or key.
struct ActionRow {
    uintptr_t id;
    DWORD semantic;
    // DIA_APPFIXED keeps the player from remapping the action in the configuration screen; 0
    // leaves the mapping open to change.
    DWORD flags;
    const char* name;
};

// In this order; the two configuration actions carry swapped identifiers on purpose.
constexpr ActionRow kActionRows[kGameActionCount] = {
    {ACTION_ROTATE_LR, DIAXIS_CADF_LATERAL, 0, "Rotate left/right"},
    {ACTION_ROTATE_UD, DIAXIS_CADF_MOVE, 0, "Rotate up/down"},
    {ACTION_ROTATE_LEFT, DIKEYBOARD_LEFT, 0, "Rotate left"},
    {ACTION_ROTATE_RIGHT, DIKEYBOARD_RIGHT, 0, "Rotate right"},
    {ACTION_ROTATE_UP, DIKEYBOARD_UP, 0, "Rotate up"},
    {ACTION_ROTATE_DOWN, DIKEYBOARD_DOWN, 0, "Rotate down"},
    {ACTION_ACCELERATE, DIKEYBOARD_F5, 0, "Accelerate"},
    {ACTION_FIRE, DIKEYBOARD_F6, 0, "Fire Button"},
    {ACTION_STATS, DIKEYBOARD_F1, 0, "Stats Switch"},
    {ACTION_CONFIGURE_DISPLAY, DIKEYBOARD_F2, DIA_APPFIXED, "Configure Display"},
    {ACTION_CONFIGURE_INPUT, DIKEYBOARD_F3, DIA_APPFIXED, "Configure Input"},
};

// Upper limit per device and call. The device buffer set in InitInput holds 16, so after a burst
// of 14 changes 4 stay queued for the next frame.
constexpr DWORD kRecordsPerFrame = 10;

DeviceInputState* StateOf(const InputDeviceEntry& e) {
    return static_cast<DeviceInputState*>(e.ownerData);
}

}  // namespace

HRESULT CGameApp::InitInput(HWND window) {
    for (DWORD i = 0; i < kGameActionCount; ++i) {
        // Clearing first leaves the members not set here at zero, so no stale device or object
        // binding reaches the mapper.
        m_actions[i] = DIACTION{};
        m_actions[i].uAppData = kActionRows[i].id;
        m_actions[i].dwSemantic = kActionRows[i].semantic;
        m_actions[i].dwFlags = kActionRows[i].flags;
        m_actions[i].lptszActionName = kActionRows[i].name;
    }
    m_actionFormat = DIACTIONFORMAT{};
    // DirectInput expects one DWORD of data, four bytes, for each action.
    m_actionFormat.dwDataSize = kGameActionCount * 4;
    m_actionFormat.dwNumActions = kGameActionCount;
    m_actionFormat.rgoAction = m_actions;
    m_actionFormat.guidActionMap = kGameActionMapGuid;
    // The DIAXIS_CADF semantics in the table belong to this genre; changing the genre means
    // choosing new axis semantics too.
    m_actionFormat.dwGenre = DIVIRTUAL_CAD_FLYBY;
    m_actionFormat.dwBufferSize = 16;
    // This range pairs with the 0.01 factor in PollInput, which turns -100..100 into -1..1.
    // Changing one without the other rescales the steering.
    m_actionFormat.lAxisMin = -100;
    m_actionFormat.lAxisMax = 100;
    std::snprintf(m_actionFormat.tszActionMap, sizeof m_actionFormat.tszActionMap, "%s", "Voltrix Game");

    m_input = new CActionMapInput();
    return m_input->hrCreate(window, nullptr, &m_actionFormat, &CGameApp::OnInputDeviceAdded, this);
}

HRESULT CGameApp::OnInputDeviceAdded(InputDeviceEntry* entry, const DIDEVICEINSTANCE*, void*) {
    DIPROPDWORD deadZone;
    deadZone.diph.dwObj = 0;
    deadZone.diph.dwHow = DIPH_DEVICE;
    deadZone.dwData = 500;
    entry->device->SetProperty(DIPROP_DEADZONE, &deadZone.diph);
    // The application owns this block, not the device manager. RunInputConfiguration and
    // FreeInputDevices delete it through StateOf.
    entry->ownerData = new DeviceInputState();
    return 0;
}

// Works in two passes: buffered records first update each device's own state, then all states are
// merged into one. The per-device state must outlive the frame because buffered input reports
// changes, so a key held down sends nothing new.
void CGameApp::PollInput(AppInputState* state) {
    if (!m_input) return;
    InputDeviceEntry* devices = nullptr;
    DWORD count = 0;
    // Listing also adds devices plugged in since the last call, so the array and count must be
    // fetched afresh here and not kept between frames.
    m_input->GetDeviceList(&devices, &count);

    // A press and its release read in the same frame leave the key up, yet the tap counts once for
    // the actions that fire or toggle.
    bool firePressed = false, statsPressed = false;
    for (DWORD i = 0; i < count; ++i) {
        DeviceInputState* s = StateOf(devices[i]);
        if (!s) continue;
        plat::InputDevice* device = devices[i].device;
        device->Acquire();
        device->Poll();
        DIDEVICEOBJECTDATA records[kRecordsPerFrame];
        // Holds the capacity on the way in and the number of records read on the way out.
        DWORD n = kRecordsPerFrame;
        // A failed read skips the update alone; the device's last known state still takes part in
        // the merge below.
        if (FAILED(device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), records, &n, 0))) continue;
        for (DWORD r = 0; r < n; ++r) {
            // The signed cast must come before the float one: an axis at -50 arrives as a huge
            // unsigned number, and becomes -0.5 only this way.
            float value = static_cast<float>(static_cast<int32_t>(records[r].dwData)) * 0.01f;
            // A button record carries 0x80 for down and 0 for up.
            int pressed = records[r].dwData == 0x80 ? 1 : 0;
            switch (records[r].uAppData) {
                case ACTION_ROTATE_LR:
                    // The sign is flipped to match the keys, where left and up count as +1. An
                    // axis at -50 gives +0.5.
                    s->leftRight = -value;
                    break;
                case ACTION_ROTATE_UD:
                    s->upDown = -value;
                    break;
                case ACTION_ROTATE_LEFT:
                    s->rotateLeft = pressed;
                    break;
                case ACTION_ROTATE_RIGHT:
                    s->rotateRight = pressed;
                    break;
                case ACTION_ROTATE_UP:
                    s->rotateUp = pressed;
                    break;
                case ACTION_ROTATE_DOWN:
                    s->rotateDown = pressed;
                    break;
                case ACTION_ACCELERATE:
                    s->accelerate = pressed;
                    break;
                case ACTION_FIRE:
                    s->fire = pressed;
                    firePressed = firePressed || pressed;
                    break;
                case ACTION_STATS:
                    s->stats = pressed;
                    statsPressed = statsPressed || pressed;
                    break;
                case ACTION_CONFIGURE_INPUT:
                    // A request is only ever set here, and a release does not withdraw it. It
                    // stays until RunInputConfiguration, or hrAdvanceFrame for the display, clears
                    // it.
                    if (pressed) state->configureInput = 1;
                    break;
                case ACTION_CONFIGURE_DISPLAY:
                    if (pressed) state->configureDisplay = 1;
                    break;
                default:
                    break;
            }
        }
    }

    // The merged values are rebuilt from zero each frame; the two configuration requests are left
    // out of this reset so that they are not lost.
    state->leftRight = 0;
    state->upDown = 0;
    state->accelerate = 0;
    state->fire = 0;
    state->stats = 0;
    for (DWORD i = 0; i < count; ++i) {
        const DeviceInputState* s = StateOf(devices[i]);
        if (!s) continue;
        // The axis pushed furthest from centre wins, whatever its sign: 0.3 on one device and -0.7
        // on another give -0.7.
        if (std::fabs(s->leftRight) > std::fabs(state->leftRight)) state->leftRight = s->leftRight;
        if (std::fabs(s->upDown) > std::fabs(state->upDown)) state->upDown = s->upDown;
        // Keys override the axis with full deflection. Left beats right on the same device; across
        // devices the later one in the list decides.
        if (s->rotateLeft)
            state->leftRight = 1.0f;
        else if (s->rotateRight)
            state->leftRight = -1.0f;
        if (s->rotateUp)
            state->upDown = 1.0f;
        else if (s->rotateDown)
            state->upDown = -1.0f;
        if (s->accelerate) state->accelerate = 1;
        if (s->fire) state->fire = 1;
        if (s->stats) state->stats = 1;
    }
    // Applied after the merge, since the state of a key already released would report 0.
    if (firePressed) state->fire = 1;
    if (statsPressed) state->stats = 1;
}

void CGameApp::RunInputConfiguration() {
    m_inputState.configureInput = 0;
    SetPaused(TRUE);
    if (m_input) {
        InputDeviceEntry* devices = nullptr;
        DWORD count = 0;
        m_input->GetDeviceList(&devices, &count);
        for (DWORD i = 0; i < count; ++i) {
            // The states go before the screen opens because the manager lists its devices again
            // afterwards, and the old entries, with their pointers, are then gone.
            delete StateOf(devices[i]);
            devices[i].ownerData = nullptr;
        }
        // Without a full-screen surface to draw into, the screen runs in its own window and needs
        // no callback.
        if (m_windowed || !m_configSurface)
            m_input->hrShowDeviceConfig(m_window, nullptr, nullptr, DICD_EDIT, nullptr);
        else
            m_input->hrShowDeviceConfig(m_window, m_configSurface, &CGameApp::ConfigureInputCallback, DICD_EDIT, this);
        // Every listed device has a state, also after a failed screen.
        m_input->GetDeviceList(&devices, &count);
        for (DWORD i = 0; i < count; ++i)
            if (!devices[i].ownerData) devices[i].ownerData = new DeviceInputState();
    }
    SetPaused(FALSE);
}

BOOL CGameApp::ConfigureInputCallback(void* surface, void* context) {
    // The context is the this pointer handed to hrShowDeviceConfig.
    return static_cast<CGameApp*>(context)->DrawInputConfigSurface(surface);
}

// Shows the configuration image over a freshly drawn game frame: scene first, then the image
// copied to the back buffer, then Present.
BOOL CGameApp::DrawInputConfigSurface(void* surface) {
    auto* image = static_cast<LPDIRECT3DSURFACE8>(surface);
    if (!image || !m_device) return TRUE;
    // A redraw while paused must not age anything.
    float saved = m_frameTime;
    m_frameTime = 0;
    hrDrawFrame();
    m_frameTime = saved;
    LPDIRECT3DSURFACE8 back = nullptr;
    if (SUCCEEDED(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) && back) {
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        plat::Rect src{0, 0, 640, 480};
        // Centres the 640x480 image: on a 1024x768 back buffer it lands at 192, 144. On 512x384
        // both offsets are negative, so the source is cut to 512x384 and placed at 0, 0.
        LONG x = (static_cast<LONG>(desc.Width) - 640) / 2, y = (static_cast<LONG>(desc.Height) - 480) / 2;
        // A mode smaller than the screen shows its top-left part.
        if (x < 0) {
            src.right = static_cast<LONG>(desc.Width);
            x = 0;
        }
        if (y < 0) {
            src.bottom = static_cast<LONG>(desc.Height);
            y = 0;
        }
        POINT at{x, y};
        m_device->CopyRects(image, &src, 1, back, &at);
        // GetBackBuffer added a reference; keeping it would stop a later device reset.
        back->Release();
        m_device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    return TRUE;
}

void CGameApp::FreeInputDevices() {
    // Makes a second call harmless, as m_input is set to null at the end.
    if (!m_input) return;
    InputDeviceEntry* devices = nullptr;
    DWORD count = 0;
    m_input->GetDeviceList(&devices, &count);
    for (DWORD i = 0; i < count; ++i) {
        // The states must be freed while the manager still exists, because its array holds the
        // pointers to them.
        delete StateOf(devices[i]);
        devices[i].ownerData = nullptr;
    }
    delete m_input;
    m_input = nullptr;
}
