// CGameApp: construction, start-up, the device hooks, the final cleanup and the window messages.
#include "client/GameApp.h"
#include "game/BulletSystem.h"
#include "game/BurnMarks.h"
#include "game/Explosions.h"
#include "game/Level.h"
#include "game/MessageLog.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framework/AudioManager.h"
#include "framework/DeviceUtil.h"
#include "framework/TextureFont.h"
#include "framework/util/AppUtil.h"
#include "game/CellGrid.h"
#include "game/GameSounds.h"
#include "game/Model.h"
#include "game/PlayerTable.h"
#include "netclient/NetClient.h"

namespace {

// Brings the game up and takes it down around the framework's hooks. The constructor settles the
// window size, hrStartup makes input and sound, and the first hrCreateDeviceResources builds the
// world and joins the server. Later device creations hand the new device to the objects that
// already exist. hrResetDeviceResources and hrLoseDeviceResources form a pair for resources that
// do not outlive a device reset, while hrDestroyDeviceResources drops device data but keeps the
// objects. hrShutdown deletes the objects, and m_cleanedUp keeps the destructor from running it a
// second time.
GameAppTraceFn g_trace = nullptr;

// Does nothing until SetGameAppTrace has installed a callback. The event strings mark the order of
// creation and release, so moving a step or its Trace call changes what a listener sees.
void Trace(const char* event) {
    if (g_trace) g_trace(event);
}

// Painted by the WM_PAINT branch of HandleWindowMessage while m_loading is nonzero.
constexpr const char* kLoadingText =
    "Keep your vertigo in control, you're entering space-station Salyut-3 in less than 30 seconds... .. .";
// Shown when hrJoinGame returns -1. Start-up then carries on, so the world still runs without a
// server.
constexpr const char* kNoServerText = "There seems to be no server. Use the FrontEnd to configurate correctly.";

// A stored size outside what a window can have is not used.
bool UsableSize(DWORD v) {
    // Both limits are included: 100 and 16384 pass, 99 and 16385 do not.
    return v >= 100 && v <= 16384;
}

}  // namespace

// Passing nullptr turns tracing off again.
void SetGameAppTrace(GameAppTraceFn fn) {
    g_trace = fn;
}

// Needs neither a window nor a device, so it can run before the framework has made them.
CGameApp::CGameApp() {
    // These defaults stand when the settings key cannot be opened or a stored value is rejected.
    m_creationWidth = 500;
    m_creationHeight = 375;
    m_title = "Voltrix";
    m_useDepthBuffer = TRUE;

    // Made here because hrCreateDeviceResources and hrResetDeviceResources use m_font without a
    // null test.
    m_font = new CTextureFont("Tahoma", 12, 0);

    HKEY key = nullptr;
    if (SUCCEEDED(plat::OpenSettingsKey(HKEY_CURRENT_USER, kGameSettingsKey, true, &key)) && key) {
        // Both variables start at the defaults, which are also passed as the fallback for each
        // read.
        DWORD w = m_creationWidth, h = m_creationHeight;
        hrReadRegDword(key, "Width", &w, m_creationWidth);
        hrReadRegDword(key, "Height", &h, m_creationHeight);
        // A zero or absurd stored size would give an empty back buffer.
        if (UsableSize(w) && UsableSize(h)) {
            // Width and height are taken as a pair. A stored 800 by 50 fails on the height, so the
            // window stays 500 by 375.
            m_creationWidth = w;
            m_creationHeight = h;
        }
        plat::CloseSettingsKey(key);
    }
}

CGameApp::~CGameApp() {
    if (m_cleanedUp) return;
    // No window size to keep: the window never ran to its close.
    m_keepSize = false;
    // A virtual call from a destructor runs this class's own version. It copes with a
    // half-finished start-up, because members that were never created are still null.
    hrShutdown();
}

// Accepts whatever device the framework offers; the arguments are not looked at.
HRESULT CGameApp::hrCheckDevice(const D3DCAPS8*, DWORD, D3DFORMAT) {
    return S_OK;
}

HRESULT CGameApp::hrStartup() {
    // Sent while m_loading is still 1, so the loading line is painted before the work below
    // begins.
    plat::SendMessage(m_window, WM_PAINT, 0, 0);

    InitInput(m_window);
    Trace("input");

    m_audio = new CAudioManager();
    m_audio->m_window = m_window;
    m_audio->Init();
    Trace("audio");
    // The sounds are built on the audio manager, which is why hrShutdown deletes them before it.
    m_sounds = new CGameSounds(m_audio);
    Trace("sounds");
    m_audio->SetListenerFactors(0.0f, 1.0f, 1.0f);
    m_audio->SetListenerPosition(0.0f, 0.0f, 0.0f);

    // From here on WM_PAINT goes to the framework's handler instead of painting the loading line.
    m_loading = 0;
    return S_OK;
}

HRESULT CGameApp::hrCreateDeviceResources() {
    m_font->CreateDeviceResources(m_device);
    m_deviceCreated = 1;

    // The first device builds the world; any later one takes the else branch. Running this block
    // twice would leak the objects and join the server again.
    if (m_firstCreation) {
        m_firstCreation = 0;
        m_messageLog = new CMessageLog();
        Trace("log");
        m_camera.Init(m_device);
        Trace("camera");
        // The table keeps company with m_camera, which has been given the device just above.
        m_players = new CPlayerTable(m_device, &m_camera);
        Trace("players");
        m_level = new CLevel(m_device);
        // The level receives the audio manager and the player table here, so both must exist by
        // now.
        m_level->SetAudioAndPlayers(m_audio, m_players);
        // Load gets the addresses of both grid pointers, and the rest of the class tests those
        // pointers for null before using a grid.
        m_levelLoaded = m_level->Load("Ruvido3", &m_collisionGrid, &m_drawingGrid);
        if (!m_levelLoaded) {
            // The game runs on without a station; no half-built grid is kept.
            std::fprintf(stderr, "Voltrix: the level \"Ruvido3\" did not load; playing without the station\n");
        }
        Trace("level");
        m_explosions = new CExplosionSystem(m_device);
        m_explosions->LoadTextures();
        Trace("explosions");
        m_burnMarks = new CBurnMarkSystem(m_device, m_fogDistance);
        m_burnMarks->LoadTextures();
        Trace("burnmarks");
        m_bullets = new CBulletSystem(m_device);
        Trace("bullets");

        // Must follow the creation of the objects passed in; m_sounds comes from hrStartup, the
        // others from the lines above.
        g_NetClient.Init(m_window, m_players, m_bullets, m_sounds, m_messageLog);
        {
            // The server's positions are held to the station the collision grid covers.
            int nx = 0, ny = 0, nz = 0;
            DWORD cell = 0;
            // Without a loaded station the counts and cell size stay 0, which selects the fallback
            // extents below.
            if (m_levelLoaded && m_collisionGrid) {
                m_collisionGrid->GetCellCounts(&nx, &ny, &nz);
                m_collisionGrid->GetCellSize(&cell);
            }
            // Half a cell times the cell count gives half the station's length on that axis: 10
            // cells of 200 give 100 * 10 = 1000 to each side.
            const float half = 0.5f * static_cast<float>(cell);
            if (nx > 0 && ny > 0 && nz > 0 && cell > 0)
                g_NetClient.SetPlayArea(half * static_cast<float>(nx), half * static_cast<float>(ny),
                                        half * static_cast<float>(nz));
            else
                g_NetClient.SetPlayArea(NetBounds::kNoStationHalfExtent, NetBounds::kNoStationHalfExtent,
                                        NetBounds::kNoStationHalfExtent);
        }
        // Set before the join, so hrShutdown also stops a client whose join failed.
        m_netStarted = true;
        if (g_NetClient.hrJoinGame(m_window) == -1)
            plat::MessageBox(m_window, kNoServerText, "Error", MB_ICONERROR | MB_OK);
        Trace("join");

        // Textures named by the model are found beside it.
        char cwd[4096];
        // The model path is made absolute first, so it stays valid after the folder change. If
        // getcwd fails, m_idleModel stays null, and its users test for that.
        if (getcwd(cwd, sizeof cwd)) {
            std::string osFolder = std::string(cwd) + "/Gfx/CommonObjects";
            std::string path = osFolder + "/Torusknot.x";
            if (chdir(osFolder.c_str()) == 0) {
                m_idleModel = new CModel(m_device, path.c_str(), 0);
                // The working directory belongs to the whole process, so it is put back for
                // relative paths used later.
                if (chdir(cwd) != 0) std::fprintf(stderr, "Voltrix: cannot return to %s\n", cwd);
            } else {
                // The folder could not be entered; the model is still tried by its absolute path.
                m_idleModel = new CModel(m_device, path.c_str(), 0);
            }
        }
        Trace("idle");
    } else {
        // The objects survived hrDestroyDeviceResources, so game state is kept and just the device
        // side is rebuilt.
        m_camera.SetDevice(m_device);
        if (m_level) m_level->RestoreDevice(m_device);
        if (m_players) m_players->SetDevice(m_device);
        if (m_explosions) m_explosions->InitDevice(m_device);
        if (m_burnMarks) m_burnMarks->InitDevice(m_device);
        if (m_bullets) m_bullets->InitDevice(m_device);
        if (m_idleModel) m_idleModel->hrRestore(m_device);
        Trace("recreate");
    }
    return S_OK;
}

// Sets the baseline state again, since a Direct3D 8 device does not carry its states and
// transforms through a reset.
HRESULT CGameApp::hrResetDeviceResources() {
    LPDIRECT3DDEVICE8 d = m_device;
    D3DMATERIAL8 material;
    FillMaterial(&material, 1.0f, 0.0f, 0.0f, 1.0f);
    d->SetMaterial(&material);

    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_LINEAR);
    d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);

    d->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_AMBIENT, 0x00FFFFFF);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);

    D3DXMATRIX m;
    plat::MatrixIdentity(&m);
    d->SetTransform(D3DTS_WORLD, &m);
    D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    plat::MatrixLookAtLH(&m, &eye, &at, &up);
    d->SetTransform(D3DTS_VIEW, &m);
    // Cast before dividing, since integer division would turn 500 / 375 into 1 instead of 1.33. A
    // zero height gives a square view rather than a division by zero.
    float aspect = m_backBufferDesc.Height
                       ? static_cast<float>(m_backBufferDesc.Width) / static_cast<float>(m_backBufferDesc.Height)
                       : 1.0f;
    plat::MatrixPerspectiveFovLH(&m, static_cast<float>(M_PI) / 3.0f, aspect, 10.0f, 7000.0f);
    d->SetTransform(D3DTS_PROJECTION, &m);

    D3DLIGHT8 light;
    FillLight(&light, D3DLIGHT_DIRECTIONAL, -1.0f, -1.0f, 2.0f);
    d->SetLight(0, &light);
    // Light 0 is expected to stay on between frames; hrDrawFrame turns it off for the burn marks
    // and on again.
    d->LightEnable(0, TRUE);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);

    m_font->CreateVolatileResources();
    // Null if the first device creation has not got as far as the explosions.
    if (m_explosions) m_explosions->RestoreDevice();

    // In a window m_configSurface stays null, and hrLoseDeviceResources allows for that.
    if (!m_windowed) {
        HRESULT hr = d->CreateImageSurface(640, 480, m_backBufferDesc.Format, &m_configSurface);
        if (FAILED(hr)) {
            // Cleared so that hrLoseDeviceResources does not release a surface that was never
            // made.
            m_configSurface = nullptr;
            return hr;
        }
    }
    return S_OK;
}

// Undoes hrResetDeviceResources. The surface pointer is cleared after its release, so a second
// call does not release it twice.
HRESULT CGameApp::hrLoseDeviceResources() {
    m_font->ReleaseVolatileResources();
    if (m_explosions) m_explosions->InvalidateDevice();
    if (m_configSurface) {
        m_configSurface->Release();
        m_configSurface = nullptr;
    }
    return S_OK;
}

// Releases what depends on the device but deletes no game object, so the next
// hrCreateDeviceResources can restore them. The null tests cover a start-up that stopped early.
HRESULT CGameApp::hrDestroyDeviceResources() {
    if (m_font) m_font->ReleaseDeviceResources();
    if (m_players) m_players->ReleaseModels();
    if (m_explosions) m_explosions->ReleaseDevice();
    if (m_burnMarks) m_burnMarks->ReleaseDevice();
    if (m_bullets) m_bullets->ReleaseDevice();
    if (m_level) m_level->ReleaseModelResources();
    if (m_collisionGrid) m_collisionGrid->ReleaseBuffers();
    if (m_drawingGrid) m_drawingGrid->ReleaseBuffers();
    if (m_idleModel) m_idleModel->Release();
    Trace("release");
    return S_OK;
}

HRESULT CGameApp::hrShutdown() {
    // Set first, so the destructor returns at once after this has run.
    m_cleanedUp = true;
    delete m_font;
    m_font = nullptr;
    FreeInputDevices();
    Trace("free-input");

    HKEY key = nullptr;
    // The destructor clears m_keepSize, so a window that never ran cannot overwrite the stored
    // size. A client rectangle starts at 0,0, so right and bottom are its width and height, read
    // back by the constructor.
    if (m_keepSize && SUCCEEDED(plat::OpenSettingsKey(HKEY_CURRENT_USER, kGameSettingsKey, true, &key)) && key) {
        hrWriteRegDword(key, "Width", static_cast<DWORD>(m_clientRect.right));
        hrWriteRegDword(key, "Height", static_cast<DWORD>(m_clientRect.bottom));
        plat::CloseSettingsKey(key);
    }

    if (m_idleModel) {
        m_idleModel->Destroy();
        delete m_idleModel;
        m_idleModel = nullptr;
    }

    // No handler may run on the objects below once they go.
    if (m_netStarted) g_NetClient.Stop();
    Trace("stop");

    // Deleting a null pointer does nothing, so these need no tests. Each pointer is cleared so
    // that later null tests hold.
    delete m_players;
    m_players = nullptr;
    Trace("delete-players");
    delete m_level;
    m_level = nullptr;
    Trace("delete-level");
    // The loop walks the addresses of the members, so setting *grid to null clears the member
    // itself and not a copy.
    for (CCellGrid** grid : {&m_collisionGrid, &m_drawingGrid}) {
        if (!*grid) continue;
        (*grid)->Destroy();
        delete *grid;
        *grid = nullptr;
    }
    Trace("delete-grids");
    delete m_burnMarks;
    m_burnMarks = nullptr;
    delete m_bullets;
    m_bullets = nullptr;
    delete m_explosions;
    m_explosions = nullptr;
    delete m_sounds;
    m_sounds = nullptr;
    Trace("delete-sounds");
    // Goes after the level and the sounds, which were both given this manager.
    delete m_audio;
    m_audio = nullptr;
    Trace("delete-audio");
    delete m_messageLog;
    m_messageLog = nullptr;
    Trace("delete-log");
    return S_OK;
}

LRESULT CGameApp::HandleWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            // After painting the line, this branch breaks out of the switch, so the framework's
            // handler still gets the message.
            if (m_loading) {
                Trace("loading-text");
                // No device exists yet: the window paints the line itself.
                if (plat::Window::IsWindow(hwnd)) hwnd->DrawTextLine(kLoadingText);
            } else {
                // A repaint between frames shows the frame again; it must not age the HUD or the effects.
                const float frameTime = m_frameTime;
                // DrawHud takes m_frameTime as its time step, so zero holds the message ages, the
                // pulse and the help timer still.
                m_frameTime = 0.0f;
                LRESULT r = CGraphicsApp::HandleWindowMessage(hwnd, message, wParam, lParam);
                // Put back because the value belongs to the frame in progress, not to this
                // repaint.
                m_frameTime = frameTime;
                return r;
            }
            break;
        case WM_COMMAND:
            // This command ends here, while IDM_CONFIGINPUT sets its flag and goes on to the
            // framework's handler. Both merely raise a request in m_inputState.
            if (LOWORD(wParam) == IDM_CHANGEDEVICE) {
                m_inputState.configureDisplay = 1;
                return 0;
            }
            if (LOWORD(wParam) == IDM_CONFIGINPUT) m_inputState.configureInput = 1;
            break;
        case WM_NETRECEIVED:
            // Records wait: run their handlers here, on the game thread.
            g_NetClient.DispatchReceived();
            return 0;
        default:
            break;
    }
    return CGraphicsApp::HandleWindowMessage(hwnd, message, wParam, lParam);
}

// Clears each device's last reported state on pausing and on resuming alike, so a key held at the
// switch does not go on steering or firing. m_input is null before InitInput, which the test
// allows for.
void CGameApp::SetPaused(BOOL pause) {
    if (m_input) {
        InputDeviceEntry* devices = nullptr;
        DWORD count = 0;
        m_input->GetDeviceList(&devices, &count);
        for (DWORD i = 0; i < count; ++i) {
            // A device between a configuration run's release and its new state has none.
            if (devices[i].ownerData) *static_cast<DeviceInputState*>(devices[i].ownerData) = DeviceInputState{};
        }
    }
    CGraphicsApp::SetPaused(pause);
}
