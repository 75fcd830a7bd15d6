// CGameApp: the client's one application object. It plugs the game world into the framework's
// hooks: start-up and shutdown, the device hooks, the per-frame update (input, flight, effects,
// collision passes), the drawing with the HUD, and the window's game commands. It joins the server
// through g_NetClient.
//
// Threads: every hook and every field belong to the game thread. The network client's session
// threads only queue records; their handlers run on this thread in DispatchReceived (once per frame
// and on WM_NETRECEIVED). The ship-state sender thread reads the local ship through the player
// table's locked operations. The final cleanup stops the network client before it deletes any object
// the client was given.
#pragma once

#include "framework/ActionMapInput.h"
#include "framework/GraphicsApp.h"
#include "game/ChaseCamera.h"
#include "game/Collider.h"

class CTextureFont;
class CModel;
class CCellGrid;
class CAudioManager;
class CGameSounds;
class CLevel;
class CPlayerTable;
class CExplosionSystem;
class CBulletSystem;
class CBurnMarkSystem;
class CMessageLog;

// What one device last reported, attached to its device entry.
struct DeviceInputState {
    float leftRight = 0;
    int rotateLeft = 0;
    int rotateRight = 0;
    float upDown = 0;
    int rotateUp = 0;
    int rotateDown = 0;
    int accelerate = 0;
    int fire = 0;
    int stats = 0;
};

// The merged input of one frame.
struct AppInputState {
    float upDown = 0;
    float leftRight = 0;
    int configureInput = 0;
    int configureDisplay = 0;
    int accelerate = 0;
    int fire = 0;
    int stats = 0;
};

// Action identifiers (the application data of each action).
enum GameAction : uintptr_t {
    ACTION_ROTATE_LR = 1,
    ACTION_ROTATE_UD = 2,
    ACTION_ROTATE_LEFT = 3,
    ACTION_ROTATE_RIGHT = 4,
    ACTION_ROTATE_UP = 5,
    ACTION_ROTATE_DOWN = 6,
    ACTION_ACCELERATE = 7,
    ACTION_FIRE = 8,
    ACTION_STATS = 9,
    ACTION_CONFIGURE_INPUT = 10,
    ACTION_CONFIGURE_DISPLAY = 11,
};
constexpr DWORD kGameActionCount = 11;
extern const GUID kGameActionMapGuid;

// The settings key of the stored client-area size.
constexpr const char* kGameSettingsKey = "Software\\Voltrix Apps\\Voltrix";

class CGameApp : public CGraphicsApp {
public:
    CGameApp();
    // Frees whatever the final cleanup never got to (a window or device that did not come up).
    ~CGameApp() override;

    HRESULT hrCheckDevice(const D3DCAPS8* caps, DWORD behaviour, D3DFORMAT displayFormat) override;
    HRESULT hrStartup() override;
    HRESULT hrCreateDeviceResources() override;
    HRESULT hrResetDeviceResources() override;
    HRESULT hrAdvanceFrame() override;
    HRESULT hrDrawFrame() override;
    HRESULT hrLoseDeviceResources() override;
    HRESULT hrDestroyDeviceResources() override;
    HRESULT hrShutdown() override;
    LRESULT HandleWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    void SetPaused(BOOL pause) override;

    // Input.
    HRESULT InitInput(HWND window);
    static HRESULT OnInputDeviceAdded(InputDeviceEntry* entry, const DIDEVICEINSTANCE* instance, void* context);
    void PollInput(AppInputState* state);
    void RunInputConfiguration();
    static BOOL ConfigureInputCallback(void* surface, void* context);
    BOOL DrawInputConfigSurface(void* surface);
    void FreeInputDevices();

    // Update, collision passes and drawing.
    void HandleDeaths();
    void CollideLevel();
    void CollideShips();
    void CollideBullets();
    void DrawLevelCells(int viewDistance, DWORD material);
    void DrawIdleScene();
    void DrawHud();

    // The fields, in the order of the design.
    int m_loading = 1;
    int m_firstCreation = 1;
    int m_deviceCreated = 0;
    uint16_t m_startCountdown = 5;
    int m_statsKeyHeld = 0;
    int m_statsShown = 0;
    float m_helpTimer = 25.0f;
    CTextureFont* m_font = nullptr;
    uint8_t m_pulseColour[3] = {0, 0, 0};
    int m_pulseRising[3] = {1, 1, 1};
    float m_pulseAccumulator = 0;
    CActionMapInput* m_input = nullptr;
    DIACTIONFORMAT m_actionFormat{};
    LPDIRECT3DSURFACE8 m_configSurface = nullptr;
    AppInputState m_inputState{};
    CCollider m_collider;
    D3DCOLOR m_clearColour = 0x00FFFFFF;
    CModel* m_idleModel = nullptr;
    CChaseCamera m_camera;
    CCellGrid* m_collisionGrid = nullptr;
    CCellGrid* m_drawingGrid = nullptr;
    CAudioManager* m_audio = nullptr;
    CGameSounds* m_sounds = nullptr;
    CLevel* m_level = nullptr;
    CPlayerTable* m_players = nullptr;
    CExplosionSystem* m_explosions = nullptr;
    CBulletSystem* m_bullets = nullptr;
    CBurnMarkSystem* m_burnMarks = nullptr;
    CMessageLog* m_messageLog = nullptr;
    float m_fogDistance = 3800.0f;
    float m_fogFactor = 1.0f;
    float m_fogRegrowth = 1500.0f;
    D3DXVECTOR3 m_positionsBefore[8];
    D3DXVECTOR3 m_positionsAfter[8];
    D3DXVECTOR3 m_displacements[8];
    D3DXMATRIX m_firstRing;
    D3DXMATRIX m_secondRing;
    D3DXMATRIX m_idleView;
    D3DXMATRIX m_listenerSpin;

    // The action table the format points to.
    DIACTION m_actions[kGameActionCount]{};

    // Set by the final cleanup.
    bool m_cleanedUp = false;
    bool m_keepSize = true;
    bool m_netStarted = false;

    // For tests: the level loaded, and the last play update's steering.
    bool m_levelLoaded = false;
    D3DXVECTOR3 m_lastTurn;
    float m_lastThrottle = 0;
};

// Numbers drawn on screen: the whole part held to int's range (NaN gives 0), so no speed, however
// large, overflows the conversion.
int SaturatedInt(float v);
// The HUD's speed line: the number shown before "km/t" for a ship's speed.
int HudSpeed(float speed);

// Tests watch the order in which the game's objects are made and released.
using GameAppTraceFn = void (*)(const char* event);
void SetGameAppTrace(GameAppTraceFn fn);
