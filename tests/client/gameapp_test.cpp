// The game application without a server: start-up and shutdown order, the stored window size, the
// window commands, the input map and its merging, steering, the scoreboard switch, a crash into
// the station and the fog that follows a death.
#include <AL/al.h>
#include <AL/alc.h>
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "AppHarness.h"
#include "framework/DeviceDialog.h"
#include "game/BulletSystem.h"
#include "game/BurnMarks.h"
#include "game/CellGrid.h"
#include "game/Explosions.h"
#include "game/Level.h"
#include "game/Model.h"
#include "platform/input/InputConfig.h"
#include "protocol/Protocol.h"

using namespace apptest;

namespace {

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& e : v) s += (s.empty() ? "" : " ") + e;
    return s;
}

// The local ship joins at spawn point 0, as the own join record would place it.
void JoinLocal(CGameApp& app, int slot = 0) {
    app.m_players->JoinShip(slot, 0, 0, TRUE, "Tester", 0);
}

}  // namespace

TEST_F(AppTest, StartsWithoutAServerAndShutsDownInOrder) {
    GameFolder folder;  // no configuration file: the join cannot even start
    Start(folder);
    EXPECT_EQ(Joined(Events()),
              "loading-text input audio sounds log camera players level explosions burnmarks bullets join idle");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "There seems to be no server. Use the FrontEnd to configurate correctly.");
    EXPECT_EQ(Boxes()[0].caption, "Error");
    EXPECT_EQ(Boxes()[0].flags, static_cast<UINT>(MB_ICONERROR | MB_OK));
    EXPECT_EQ(app_->m_loading, 0);
    EXPECT_TRUE(app_->m_levelLoaded);
    EXPECT_NE(app_->m_collisionGrid, nullptr);
    EXPECT_NE(app_->m_drawingGrid, nullptr);
    ASSERT_NE(app_->m_idleModel, nullptr);
    EXPECT_NE(app_->m_idleModel->GetMesh(), nullptr);
    EXPECT_EQ(app_->m_configSurface, nullptr);  // a window has none

    // The game runs on without a ship of its own.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Frame(), S_OK);
    EXPECT_EQ(Players().GetLocalSlot(), -1);
    SavePicture(*app_, "game_no_server.png");

    Events().clear();
    Send(WM_COMMAND, IDM_EXIT);
    EXPECT_EQ(Joined(Events()),
              "release free-input stop delete-players delete-level delete-grids delete-sounds delete-audio delete-log");
    EXPECT_EQ(app_->m_players, nullptr);
    EXPECT_EQ(app_->m_collisionGrid, nullptr);
    EXPECT_EQ(app_->m_audio, nullptr);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(AppTest, ADeviceChangeRecreatesNothingAndStartsWithAZeroFrame) {
    GameFolder folder;
    Start(folder);
    CPlayerTable* players = app_->m_players;
    CCellGrid* grid = app_->m_collisionGrid;
    SetDeviceDialogRunner([] {
        DeviceDialogState& s = DeviceDialog();
        s.devices.selected = 1;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDC_DEVICE_COMBO | (CBN_SELENDOK << 16), 0);
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDOK, 0);
    });
    Events().clear();
    Send(WM_COMMAND, IDM_CHANGEDEVICE);  // the request waits for the next play update
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(app_->m_inputState.configureDisplay, 1);
    ASSERT_EQ(Frame(), S_OK);
    SetDeviceDialogRunner(nullptr);
    EXPECT_EQ(Joined(Events()), "release recreate");
    EXPECT_EQ(app_->m_players, players);
    EXPECT_EQ(app_->m_collisionGrid, grid);
    EXPECT_EQ(app_->m_deviceCreated, 1);
    EXPECT_EQ(Boxes().size(), 1u);  // the no-server box is not shown again
    const float fog = app_->m_fogDistance = 100.0f;
    ASSERT_EQ(Frame(500), S_OK);
    EXPECT_EQ(app_->m_frameTime, 0.0f);
    EXPECT_EQ(app_->m_fogDistance, fog);
    ASSERT_EQ(Frame(500), S_OK);
    EXPECT_GT(app_->m_fogDistance, fog);
}

TEST_F(AppTest, StoredWindowSizeRoundTrip) {
    {
        CGameApp fresh;
        EXPECT_EQ(fresh.m_creationWidth, 500u);
        EXPECT_EQ(fresh.m_creationHeight, 375u);
    }
    GameFolder folder;
    Start(folder);
    app_->m_clientRect.right = 640;  // as the framework keeps it after a resize
    app_->m_clientRect.bottom = 480;
    Send(WM_CLOSE);
    Drain();
    CGameApp next;
    EXPECT_EQ(next.m_creationWidth, 640u);
    EXPECT_EQ(next.m_creationHeight, 480u);

    // A size no window can have is not used.
    HKEY key = nullptr;
    ASSERT_EQ(plat::OpenSettingsKey(HKEY_CURRENT_USER, kGameSettingsKey, true, &key), S_OK);
    hrWriteRegDword(key, "Width", 0);
    plat::CloseSettingsKey(key);
    CGameApp zero;
    EXPECT_EQ(zero.m_creationWidth, 500u);
    EXPECT_EQ(zero.m_creationHeight, 375u);
}

TEST_F(AppTest, WindowCommands) {
    GameFolder folder;
    Start(folder);
    int dialogs = 0;
    static int* counter = nullptr;
    counter = &dialogs;
    SetDeviceDialogRunner([] {
        ++*counter;
        CGraphicsApp::DeviceDialogProc(nullptr, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Send(WM_COMMAND, IDM_CHANGEDEVICE), 0);
    EXPECT_EQ(app_->m_inputState.configureDisplay, 1);
    EXPECT_EQ(dialogs, 0);  // the base handler never saw it
    Send(WM_COMMAND, IDM_CONFIGINPUT);
    EXPECT_EQ(app_->m_inputState.configureInput, 1);
    // A paint after start-up draws no loading text.
    Events().clear();
    Send(WM_PAINT);
    EXPECT_TRUE(Events().empty());
    // The next play update serves both, the display dialog once.
    plat::SetConfigScreenRunnerForTesting([](plat::InputConfigModel&, HWND) -> HRESULT { return S_OK; });
    ASSERT_EQ(Frame(), S_OK);
    plat::SetConfigScreenRunnerForTesting(nullptr);
    SetDeviceDialogRunner(nullptr);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(app_->m_inputState.configureDisplay, 0);
    EXPECT_EQ(app_->m_inputState.configureInput, 0);
    // Every device got a state back after the configuration run.
    InputDeviceEntry* list = nullptr;
    DWORD n = 0;
    app_->m_input->GetDeviceList(&list, &n);
    ASSERT_GT(n, 0u);
    for (DWORD i = 0; i < n; ++i) EXPECT_NE(list[i].ownerData, nullptr);
}

TEST_F(AppTest, InputMergesKeysAndAxesOfEveryDevice) {
    GameFolder folder;
    Start(folder);
    AppInputState s;
    auto poll = [&] {
        testsupport::Pump();
        app_->PollInput(&s);
    };
    poll();
    Key(SDL_SCANCODE_LEFT, true);
    poll();
    EXPECT_EQ(s.leftRight, 1.0f);
    Key(SDL_SCANCODE_LEFT, false);
    Key(SDL_SCANCODE_RIGHT, true);
    Key(SDL_SCANCODE_UP, true);
    Key(SDL_SCANCODE_F5, true);
    Key(SDL_SCANCODE_F6, true);
    Key(SDL_SCANCODE_F1, true);
    poll();
    EXPECT_EQ(s.leftRight, -1.0f);
    EXPECT_EQ(s.upDown, 1.0f);
    EXPECT_EQ(s.accelerate, 1);
    EXPECT_EQ(s.fire, 1);
    EXPECT_EQ(s.stats, 1);
    for (SDL_Scancode k : {SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP, SDL_SCANCODE_F5, SDL_SCANCODE_F6, SDL_SCANCODE_F1})
        Key(k, false);
    poll();
    EXPECT_EQ(s.leftRight, 0.0f);
    EXPECT_EQ(s.upDown, 0.0f);
    EXPECT_EQ(s.accelerate + s.fire + s.stats, 0);

    // F3 pressed and released within one frame: one request, which a release does not clear.
    Key(SDL_SCANCODE_F3, true);
    Key(SDL_SCANCODE_F3, false);
    poll();
    EXPECT_EQ(s.configureInput, 1);
    s.configureInput = 0;
    poll();
    EXPECT_EQ(s.configureInput, 0);

    // Two pads: the larger axis wins; a held key beats any axis.
    int a = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    int b = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(a, 0) << SDL_GetError();
    ASSERT_GE(b, 0) << SDL_GetError();
    SDL_Joystick* ja = SDL_JoystickOpen(a);
    SDL_Joystick* jb = SDL_JoystickOpen(b);
    poll();
    SDL_JoystickSetVirtualAxis(ja, 0, 32767);  // right stop
    poll();
    EXPECT_FLOAT_EQ(s.leftRight, -1.0f);
    SDL_JoystickSetVirtualAxis(ja, 0, static_cast<Sint16>(-0.3 * 32767));
    SDL_JoystickSetVirtualAxis(jb, 0, static_cast<Sint16>(0.6 * 32767));
    poll();
    EXPECT_LT(s.leftRight, -0.5f);  // pad b's 0.6 (less the dead zone), not pad a's -0.3
    EXPECT_GT(s.leftRight, -0.6f);
    SDL_JoystickSetVirtualAxis(jb, 0, 1000);  // inside the dead zone
    poll();
    EXPECT_GT(s.leftRight, 0.2f);  // pad a again
    Key(SDL_SCANCODE_LEFT, true);
    poll();
    EXPECT_EQ(s.leftRight, 1.0f);
    Key(SDL_SCANCODE_LEFT, false);
    SDL_JoystickClose(ja);
    SDL_JoystickClose(jb);
    SDL_JoystickDetachVirtual(b);
    SDL_JoystickDetachVirtual(a);
    poll();
}

TEST_F(AppTest, AKeyHeldAcrossAPauseCountsAsReleased) {
    GameFolder folder;
    Start(folder);
    AppInputState s;
    Key(SDL_SCANCODE_F6, true);
    testsupport::Pump();
    app_->PollInput(&s);
    ASSERT_EQ(s.fire, 1);
    app_->SetPaused(TRUE);
    app_->SetPaused(FALSE);
    app_->PollInput(&s);
    EXPECT_EQ(s.fire, 0);
    Key(SDL_SCANCODE_F6, false);
}

TEST_F(AppTest, SteeringFollowsTheKeys) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    struct Row {
        SDL_Scancode key;
        float yaw, pitch, roll, throttle;
    };
    const Row rows[] = {
        {SDL_SCANCODE_LEFT, -8, 0, 8, -200}, {SDL_SCANCODE_RIGHT, 8, 0, -8, -200}, {SDL_SCANCODE_UP, 0, 8, 0, -200},
        {SDL_SCANCODE_DOWN, 0, -8, 0, -200}, {SDL_SCANCODE_F5, 0, 0, 0, 160},
    };
    for (const Row& r : rows) {
        Key(r.key, true);
        Update(0.01f);
        EXPECT_EQ(app_->m_lastTurn.x, r.yaw) << r.key;
        EXPECT_EQ(app_->m_lastTurn.y, r.pitch) << r.key;
        EXPECT_EQ(app_->m_lastTurn.z, r.roll) << r.key;
        EXPECT_EQ(app_->m_lastThrottle, r.throttle) << r.key;
        Key(r.key, false);
        Update(0.01f);
    }
    // Holding the left arrow turns the nose to the left.
    D3DXVECTOR3 f0, u0, f1, u1;
    Players().GetLocalAxes(&f0, &u0);
    Key(SDL_SCANCODE_LEFT, true);
    for (int i = 0; i < 20; ++i) Update(0.02f);
    Key(SDL_SCANCODE_LEFT, false);
    Players().GetLocalAxes(&f1, &u1);
    D3DXVECTOR3 right = plat::Vec3Cross(u0, f0);  // left-handed: up x forward = right
    EXPECT_LT(plat::Vec3Dot(f1 - f0, right), -0.01f);
}

TEST_F(AppTest, TheStatsKeyFlipsTheScoreboardOncePerPress) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    Key(SDL_SCANCODE_F1, true);
    for (int i = 0; i < 10; ++i) Update(0.01f);
    EXPECT_EQ(app_->m_statsShown, 1);
    Key(SDL_SCANCODE_F1, false);
    Update(0.01f);
    EXPECT_EQ(app_->m_statsShown, 1);
    Key(SDL_SCANCODE_F1, true);
    Update(0.01f);
    EXPECT_EQ(app_->m_statsShown, 0);
    Key(SDL_SCANCODE_F1, false);
}

TEST_F(AppTest, AShipFlownIntoTheStationDiesOnceAndTheFogCloses) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    Key(SDL_SCANCODE_F5, true);
    int frames = 0;
    while (!Players().IsLocalDead() && frames < 2000) {
        Update(0.05f);
        ++frames;
    }
    Key(SDL_SCANCODE_F5, false);
    ASSERT_TRUE(Players().IsLocalDead()) << "still flying after " << frames << " updates";
    // The crash is found after the death pass; the next update handles the death: the fog closes in.
    EXPECT_EQ(app_->m_fogFactor, 1.0f);
    Update(0.0f);
    EXPECT_EQ(app_->m_fogDistance, 0.0f);
    EXPECT_EQ(app_->m_fogFactor, 0.5f);
    EXPECT_FALSE(Players().TakeDeathStart(0));  // handled once
    ASSERT_EQ(Frame(0), S_OK);                  // a zero-time turn is skipped
    Update(1.0f);
    EXPECT_FLOAT_EQ(app_->m_fogDistance, 1500.0f);
    Update(2.0f);
    EXPECT_FLOAT_EQ(app_->m_fogDistance, 3800.0f);
    EXPECT_EQ(app_->m_fogFactor, 0.5f);
    // The drawn fog follows.
    ASSERT_EQ(Frame(16), S_OK);
    DWORD start = 0;
    app_->m_device->GetRenderState(D3DRS_FOGSTART, &start);
    float f;
    std::memcpy(&f, &start, sizeof f);
    EXPECT_FLOAT_EQ(f, app_->m_fogDistance);
}

TEST_F(AppTest, TheLevelSoundsStartOnTheFifthUpdate) {
    GameFolder folder;
    Start(folder);
    const LevelSoundNode* sound = app_->m_level->GetSoundList();
    ASSERT_TRUE(sound) << "the level has no sounds";
    for (int i = 0; i < 4; ++i) Update(0.01f);
    EXPECT_EQ(app_->m_startCountdown, 1);
    EXPECT_FALSE(sound->m_segment->IsVoicePlaying(sound->m_instance));
    Update(0.01f);
    EXPECT_EQ(app_->m_startCountdown, 0);
    if (alcGetCurrentContext() == nullptr) GTEST_SKIP() << "no sound output";
    EXPECT_TRUE(sound->m_segment->IsVoicePlaying(sound->m_instance));
    Update(0.01f);
    EXPECT_EQ(app_->m_startCountdown, 0);
}

TEST_F(AppTest, TheHelpLinesGoAfterTwentyFiveSecondsOfFrameTime) {
    GameFolder folder;
    Start(folder);
    ASSERT_EQ(Frame(16), S_OK);  // the first frame after the device runs with no time
    EXPECT_EQ(app_->m_helpTimer, 25.0f);
    SavePicture(*app_, "game_help_lines.png");
    for (int i = 0; i < 24; ++i) ASSERT_EQ(Frame(1000), S_OK);
    EXPECT_GT(app_->m_helpTimer, 0.0f);
    ASSERT_EQ(Frame(1000), S_OK);
    ASSERT_EQ(Frame(1000), S_OK);
    EXPECT_EQ(app_->m_helpTimer, 0.0f);
}

TEST_F(AppTest, NumbersDrawnOnTheHudSaturate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int most = std::numeric_limits<int>::max(), least = std::numeric_limits<int>::min();
    const struct {
        float speed;
        int shown;
    } speeds[] = {{0, 0}, {200, 50}, {204.5f, 50}, {250, 60}, {1e30f, most}, {-1e30f, least}, {nan, 0}};
    for (const auto& c : speeds) EXPECT_EQ(HudSpeed(c.speed), c.shown) << c.speed;
    const struct {
        float v;
        int whole;
    } wholes[] = {{1.9f, 1},    {-1.9f, -1},    {2147483648.0f, most}, {-2147483648.0f, least},
                  {3e9f, most}, {-3e38f, least}};
    for (const auto& c : wholes) EXPECT_EQ(SaturatedInt(c.v), c.whole) << c.v;

    // The HUD drawn for an own ship far faster than any flight reaches.
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    D3DXMATRIX pose;
    Players().GetLocalMatrix(&pose);
    Players().GetShip(0)->SetState(pose, 1e30f, {}, "Tester", 0, 0, 0, {}, 1);
    ASSERT_EQ(Frame(16), S_OK);
    ASSERT_EQ(Frame(16), S_OK);
}

TEST_F(AppTest, TheServersPositionsAreHeldToTheLoadedStation) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    Players().JoinShip(1, 0, 0, FALSE, "Other", 1);
    // The generated station is 8000 x 2000 x 8000 units around the origin.
    const struct {
        float x;
        bool taken;
    } cases[] = {{4000 + NetBounds::kPlayMargin - 10, true}, {4000 + NetBounds::kPlayMargin + 10, false}};
    uint16_t sequence = 0;
    float at = Players().GetShipPosition(1).x;
    for (const auto& c : cases) {
        MsgShipState s;
        s.slot = 1;
        s.sequence = ++sequence;
        s.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, c.x, 0, 0, 1};
        const size_t dropped = g_NetClient.DroppedRecords();
        auto bytes = Encoded(s);
        g_NetClient.QueueReceived(bytes.data(), bytes.size());
        Update(0.0f);
        if (c.taken) at = c.x;
        EXPECT_EQ(Players().GetShipPosition(1).x, at) << c.x;
        EXPECT_EQ(g_NetClient.DroppedRecords(), dropped + (c.taken ? 0 : 1)) << c.x;
    }
}

TEST_F(AppTest, WithoutTheIdleModelTheCellsKeepTheirFormat) {
    GameFolder folder;
    Start(folder);
    app_->m_idleModel->Release();  // no mesh now
    const uint64_t before = app_->m_device->stats().draws;
    ASSERT_EQ(Frame(), S_OK);
    EXPECT_GT(app_->m_device->stats().draws, before + 10);  // the station's cells still drew
}

TEST_F(AppTest, BulletsThatReachAWallLeaveBurnMarksAndLeaveTheTexturesAlone) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    app_->m_bullets->SetLocalPlayer(0);
    // Turn toward the hall's floor, then shoot at it.
    Key(SDL_SCANCODE_UP, true);
    for (int i = 0; i < 15; ++i) Frame(20);
    Key(SDL_SCANCODE_UP, false);
    for (int i = 0; i < 10; ++i) Frame(20);
    Frame(20);
    Key(SDL_SCANCODE_F6, true);
    for (int i = 0; i < 25; ++i) Frame(20);
    Key(SDL_SCANCODE_F6, false);
    for (int i = 0; i < 10 && app_->m_burnMarks->GetNextMark() == 0; ++i) Frame(20);
    EXPECT_GT(app_->m_burnMarks->GetNextMark(), 0);
    Frame(20);
    SavePicture(*app_, "game_burn_marks.png");
    // An explosion in view: the station keeps its textures afterwards.
    D3DXVECTOR3 p, f, u;
    Players().GetLocalPosition(&p);
    Players().GetLocalAxes(&f, &u);
    const uint32_t before = Colourfulness();
    app_->m_explosions->Start(p.x + f.x * 150, p.y + f.y * 150, p.z + f.z * 150);
    for (int i = 0; i < 4; ++i) Frame(20);
    SavePicture(*app_, "game_explosion_near.png");
    for (int i = 0; i < 60; ++i) Frame(40);
    EXPECT_GT(Colourfulness(), before / 2);
}

TEST_F(AppTest, ACloseDuringTheInputScreenEndsTheUpdateAndThenCloses) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    static HWND window = nullptr;
    window = app_->m_window;
    plat::SetConfigScreenRunnerForTesting([](plat::InputConfigModel&, HWND) -> HRESULT {
        plat::SendMessage(window, WM_CLOSE, 0, 0);  // the player closes the window meanwhile
        return S_OK;
    });
    app_->m_lastThrottle = 12345.0f;
    Send(WM_COMMAND, IDM_CONFIGINPUT);
    Events().clear();
    EXPECT_EQ(Frame(), S_OK);
    plat::SetConfigScreenRunnerForTesting(nullptr);
    // Nothing of the update ran after the screen; the close came once the update had returned.
    EXPECT_EQ(app_->m_lastThrottle, 12345.0f);
    EXPECT_EQ(Joined(Events()),
              "release free-input stop delete-players delete-level delete-grids delete-sounds delete-audio delete-log");
    EXPECT_FALSE(plat::Window::IsWindow(app_->m_window));
}

TEST_F(AppTest, ARepaintWhilePausedAgesNothing) {
    GameFolder folder;
    Start(folder);
    ASSERT_EQ(Frame(16), S_OK);
    ASSERT_EQ(Frame(500), S_OK);
    const float help = app_->m_helpTimer;
    ASSERT_LT(help, 25.0f);
    app_->SetPaused(TRUE);  // as a menu or a move of the window does
    for (int i = 0; i < 5; ++i) Send(WM_PAINT);
    app_->SetPaused(FALSE);
    EXPECT_EQ(app_->m_helpTimer, help);
}

TEST_F(AppTest, TheListenerFollowsTheShip) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    for (int i = 0; i < 10; ++i) Update(0.1f);  // up to speed
    D3DXVECTOR3 before;
    Players().GetLocalPosition(&before);
    Update(0.02f);
    D3DXVECTOR3 after;
    Players().GetLocalPosition(&after);
    ASSERT_GT(plat::Vec3Length(after - before), 0.1f);  // the ship flies on by itself
    // The listener stands where the ship was before this update's move (z turned right-handed).
    ALfloat x = 0, y = 0, z = 0;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    if (alcGetCurrentContext() == nullptr) GTEST_SKIP() << "no sound output";
    EXPECT_NEAR(x, before.x, 0.01f);
    EXPECT_NEAR(y, before.y, 0.01f);
    EXPECT_NEAR(z, -before.z, 0.01f);
}

// Installed in a folder whose name holds a backslash, the game still loads every model: ships,
// station, bullets and the idle scene.
TEST_F(AppTest, AnInstallFolderWithABackslashLoadsEveryModel) {
    testsupport::TempDir parent;
    const std::string dir = parent.file("Voltrix\\Game");
    std::filesystem::create_directory(dir);
    for (const char* name : {"Ruvido3", "Gfx", "Sfx"})
        std::filesystem::create_directory_symlink(std::string(VOLTRIX_GAME_DIR) + "/" + name, dir + "/" + name);
    oldCwd_ = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    app_ = std::make_unique<CGameApp>();
    ASSERT_EQ(app_->hrCreateAppWindow(nullptr), S_OK);
    Drain();
    EXPECT_NE(Players().GetShipModel()->GetMesh(), nullptr);
    EXPECT_NE(Players().GetNoseModel()->GetMesh(), nullptr);
    ASSERT_NE(app_->m_level->GetModelList(), nullptr);
    for (const LevelModelNode* n = app_->m_level->GetModelList(); n; n = n->m_next)
        EXPECT_NE(n->m_model->GetMesh(), nullptr) << n->m_model->GetFileName();
    EXPECT_NE(app_->m_bullets->GetMesh1()->GetMesh(), nullptr);
    EXPECT_NE(app_->m_idleModel->GetMesh(), nullptr);
    Send(WM_CLOSE);
    Drain();
}

// The view eases after the ship in frame time: once a turn ends, it catches up with the ship's nose.
TEST_F(AppTest, TheViewCatchesUpWithTheShipsTurn) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    D3DXVECTOR3 before, up;
    Players().GetLocalAxes(&before, &up);
    Key(SDL_SCANCODE_LEFT, true);
    for (int i = 0; i < 10; ++i) Update(0.05f);
    Key(SDL_SCANCODE_LEFT, false);
    for (int i = 0; i < 40; ++i) Update(0.05f);
    D3DXVECTOR3 nose;
    Players().GetLocalAxes(&nose, &up);
    ASSERT_LT(plat::Vec3Dot(nose, before), 0.9f) << "the ship did not turn";
    const D3DXMATRIX view = app_->m_camera.GetCameraMatrix();
    D3DXVECTOR3 seen(view.m[2][0], view.m[2][1], view.m[2][2]);
    EXPECT_GT(plat::Vec3Dot(seen, nose), 0.999f);
}

// A ship's death explosion goes off where the ship died.
TEST_F(AppTest, ADeadShipExplodesWhereItDied) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    Players().JoinShip(3, 0, 0, FALSE, "Other", 2);
    Update(0.02f);
    const int next = app_->m_explosions->GetNextExplosion();
    ASSERT_TRUE(Players().KillShip(3));
    D3DXVECTOR3 died;
    Players().GetDeathPosition(3, &died);
    ASSERT_GT(plat::Vec3Length(died), 1.0f);
    Update(0.02f);
    const CExplosion& e = app_->m_explosions->GetExplosion(next);
    ASSERT_TRUE(e.IsActive());
    EXPECT_NEAR(plat::Vec3Length(e.GetPosition() - died), 0.0f, 1e-3f);
}

// Once the match is over the update runs the idle scene alone: bullets, explosions and burn marks age on, the two
// rings turn 40 units in front, and the listener stands at (10, 0, 0).
TEST_F(AppTest, AfterTheMatchTheEffectsAgeOnAndTheIdleSceneTurns) {
    GameFolder folder;
    Start(folder);
    JoinLocal(*app_);
    app_->m_bullets->SetLocalPlayer(0);
    Key(SDL_SCANCODE_F6, true);
    for (int i = 0; i < 10 && app_->m_bullets->GetActiveMask(0) == 0; ++i) Update(0.02f);
    Key(SDL_SCANCODE_F6, false);
    ASSERT_NE(app_->m_bullets->GetActiveMask(0), 0u);
    app_->m_explosions->Start(0, 0, 0);
    app_->m_burnMarks->AddMark({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, 0.3f, 0.3f);
    const auto bytes = Encoded(MsgMatchOver{.slot = 0, .frags = 10});
    g_NetClient.QueueReceived(bytes.data(), bytes.size());
    Update(0.0f);
    ASSERT_TRUE(g_NetClient.IsMatchOver());

    const CBullet& bullet = app_->m_bullets->GetBullet(0, 0);
    const CExplosion& explosion = app_->m_explosions->GetExplosion(app_->m_explosions->GetNextExplosion() - 1);
    const CShockWave& wave = app_->m_burnMarks->GetWave(app_->m_burnMarks->GetNextWave() - 1);
    const float bulletAge = bullet.GetAge(), explosionAge = explosion.GetAge(), waveFade = wave.GetFade();
    const D3DXMATRIX first = app_->m_firstRing, second = app_->m_secondRing;
    Update(0.1f);
    EXPECT_NEAR(bullet.GetAge(), bulletAge + 0.1f, 1e-5f);
    EXPECT_GT(explosion.GetAge(), explosionAge);
    EXPECT_NE(wave.GetFade(), waveFade);
    for (const D3DXMATRIX* ring : {&app_->m_firstRing, &app_->m_secondRing}) {
        EXPECT_EQ(ring->m[3][0], 0.0f);
        EXPECT_EQ(ring->m[3][1], 0.0f);
        EXPECT_EQ(ring->m[3][2], 40.0f);
    }
    EXPECT_NE(std::memcmp(&first, &app_->m_firstRing, sizeof first), 0);
    EXPECT_NE(std::memcmp(&second, &app_->m_secondRing, sizeof second), 0);
    for (int i = 0; i < 40; ++i) Update(0.1f);
    EXPECT_FALSE(bullet.IsActive());
    ALfloat x = 0, y = 0, z = 0;
    alGetListener3f(AL_POSITION, &x, &y, &z);
    if (alcGetCurrentContext() == nullptr) GTEST_SKIP() << "no sound output";
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);
}
