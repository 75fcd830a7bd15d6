// CGameApp: the per-frame update (play and match over) and the death pass.
#include "framework/AudioManager.h"
#include "game/GameSounds.h"
#include "game/PlayerTable.h"
#include "client/GameApp.h"
#include "game/Level.h"
#include "game/MessageLog.h"
#include "game/BurnMarks.h"
#include "game/Explosions.h"
#include "game/BulletSystem.h"
#include "netclient/NetClient.h"

namespace {

// Turn at full deflection; the merged input runs from -1 to 1, so half deflection gives 4.
constexpr float kTurnFactor = 8.0f;
constexpr float kThrottleAccelerating = 160.0f;
// Negative, so letting go of the accelerator passes a braking value to the ship and not zero.
constexpr float kThrottleCoasting = -200.0f;
constexpr float kFogCap = 3800.0f;
constexpr float kIdleRingDistance = 40.0f;

constexpr int kEffectShipExplosion = 0;
constexpr int kEffectOwnShot = 1;

}  // namespace

// Runs one frame in a fixed order: network records, input, ship movement, effects, deaths,
// collisions, bullets. Once the match is over, a shorter branch animates the idle scene and
// returns before any input is read.
HRESULT CGameApp::hrAdvanceFrame() {
    if (m_startCountdown != 0) {
        --m_startCountdown;
        // Runs once, on the frame in which the countdown goes from 1 to 0.
        if (m_startCountdown == 0 && m_level) m_level->StartSounds();
    }
    if (m_deviceCreated) {
        m_deviceCreated = 0;
        // The time spent creating the device must not count as game time, so this frame advances
        // by zero. It has to happen before dt is taken below.
        m_frameTime = 0.0f;
    }
    // Records that arrived since the last frame are applied before anything reads the world.
    g_NetClient.DispatchReceived();
    const float dt = m_frameTime;

    // Bullets and effects still in progress play on here, but no ship moves and no collision is
    // tested.
    if (g_NetClient.IsMatchOver()) {
        if (m_bullets) {
            m_bullets->SetElapsed(dt);
            m_bullets->Update();
        }
        if (m_explosions) {
            m_explosions->SetElapsed(dt);
            m_explosions->Update(0.0f, 0.0f, 0.0f);
        }
        if (m_burnMarks) {
            m_burnMarks->SetElapsed(dt);
            m_burnMarks->Update(0.0f, 0.0f, 0.0f);
        }
        m_clearColour = 0x00000000;

        D3DXMATRIX identity, turn;
        plat::MatrixIdentity(&identity);
        plat::MatrixInverse(&m_idleView, nullptr, &identity);
        plat::MatrixRotationYawPitchRoll(&turn, dt, 0.4f * dt, 0.1f * dt);
        plat::MatrixMultiply(&m_firstRing, &m_firstRing, &turn);
        plat::MatrixRotationYawPitchRoll(&turn, 0.5f * dt, -0.2f * dt, 0.3f * dt);
        plat::MatrixMultiply(&m_secondRing, &m_secondRing, &turn);
        for (D3DXMATRIX* ring : {&m_firstRing, &m_secondRing}) {
            // Multiplying by the new turn also swings the ring's position around the origin.
            // Writing the translation back each frame keeps the ring spinning in place, 40 units
            // ahead of the idle view.
            ring->m[3][0] = 0.0f;
            ring->m[3][1] = 0.0f;
            ring->m[3][2] = kIdleRingDistance;
        }
        plat::MatrixRotationYawPitchRoll(&turn, dt, 0.0f, 0.0f);
        plat::MatrixMultiply(&m_listenerSpin, &m_listenerSpin, &turn);
        if (m_audio) {
            const auto& s = m_listenerSpin.m;
            // Row 2 of the spin matrix is the forward axis and row 1 the up axis. The position
            // call that follows also commits this deferred orientation.
            m_audio->SetListenerOrientation(s[2][0], s[2][1], s[2][2], s[1][0], s[1][1], s[1][2]);
            m_audio->SetListenerPosition(10.0f, 0.0f, 0.0f);
        }
        m_fogDistance += dt * m_fogRegrowth;
        if (m_fogDistance > kFogCap) m_fogDistance = kFogCap;
        return S_OK;
    }

    m_clearColour = 0x00FFFFFF;
    PollInput(&m_inputState);

    if (m_inputState.configureInput) {
        // Blocks until the player closes the screen.
        RunInputConfiguration();
        // A close asked for during the screen is carried out once this hook returns.
        if (IsClosing()) return S_OK;
    }
    if (m_inputState.configureDisplay) {
        // Cleared before the dialog, because PollInput does not reset it and the dialog would open
        // again next frame.
        m_inputState.configureDisplay = 0;
        SetPaused(TRUE);
        HRESULT hr = hrChooseDeviceDialog();
        // A failed change has begun closing the program: nothing more may run on the objects.
        if (FAILED(hr) || IsClosing() || !m_device) return S_OK;
        SetPaused(FALSE);
    }
    if (!m_players) return S_OK;

    D3DXVECTOR3 turn(0, 0, 0);  // yaw, pitch, roll
    if (m_inputState.leftRight != 0.0f) {
        // Steering left or right also rolls the ship: an input of 0.5 gives yaw -4 and roll 4.
        turn.x = -kTurnFactor * m_inputState.leftRight;
        turn.z = kTurnFactor * m_inputState.leftRight;
    }
    if (m_inputState.upDown != 0.0f) turn.y = kTurnFactor * m_inputState.upDown;
    const float throttle = m_inputState.accelerate ? kThrottleAccelerating : kThrottleCoasting;
    m_lastTurn = turn;
    m_lastThrottle = throttle;

    m_players->SetFrameTime(dt);
    m_players->SteerLocalShip(turn, throttle, m_inputState.accelerate ? 1 : 0);

    D3DXVECTOR3 localBefore, localAfter;
    // Positions are taken on both sides of UpdateShips, so the differences below cover exactly
    // this frame's movement. Anything else that moves ships between the two reads would be counted
    // as well.
    m_players->GetAllPositions(m_positionsBefore);
    m_players->GetLocalPosition(&localBefore);
    m_players->UpdateShips();
    m_players->GetAllPositions(m_positionsAfter);
    m_players->GetLocalPosition(&localAfter);

    D3DXMATRIX localMatrix;
    D3DXVECTOR3 forward, up;
    m_players->GetLocalMatrix(&localMatrix);
    m_players->GetLocalAxes(&forward, &up);

    m_camera.SetFrameTime(dt);
    m_camera.Update(localMatrix);

    // A distance per frame, not per second.
    D3DXVECTOR3 localMove = localAfter - localBefore;
    for (int i = 0; i < 8; ++i) m_displacements[i] = m_positionsAfter[i] - m_positionsBefore[i];
    // A respawn moves a ship across the level in one step. Zeroing the displacement keeps that
    // jump from reaching the engine sounds and the listener as enormous speed.
    if (m_players->TakeLocalSpawned()) localMove = D3DXVECTOR3(0, 0, 0);
    const int32_t spawned = m_players->TakeSpawnedMask();
    // Bit i stands for slot i, so a mask of 5 clears slots 0 and 2. The limit of 8 is the size of
    // the position arrays.
    for (int i = 0; i < m_players->GetSlotCount() && i < 8; ++i)
        if (spawned & (1 << i)) m_displacements[i] = D3DXVECTOR3(0, 0, 0);

    if (m_bullets) m_bullets->SetElapsed(dt);

    if (m_inputState.fire && !m_players->IsLocalDead() && m_bullets) {
        D3DXVECTOR3 start, velocity;
        int bullet = m_bullets->Fire(localMatrix, m_players->GetLocalSpeed(), &start, &velocity);
        // -1 means no bullet was launched, so nothing is heard or sent to the other players.
        if (bullet != -1) {
            // Uses the position before the move, the same point at which the listener is placed
            // further down.
            if (m_sounds) m_sounds->PlayAt(localBefore.x, localBefore.y, localBefore.z, kEffectOwnShot);
            g_NetClient.SendShot(m_players->GetLocalSlot(), bullet, start.x, start.y, start.z, velocity.x, velocity.y,
                                 velocity.z);
        }
    }

    if (m_inputState.stats) {
        // Toggles on the press alone: holding the key for ten frames switches the display once,
        // and it must be seen released before it switches again.
        if (!m_statsKeyHeld) m_statsShown = !m_statsShown;
        m_statsKeyHeld = 1;
    } else {
        m_statsKeyHeld = 0;
    }

    if (m_sounds) {
        for (int i = 0; i < 8; ++i) {
            const D3DXVECTOR3& p = m_positionsBefore[i];
            const D3DXVECTOR3& v = m_displacements[i];
            m_sounds->MoveEngine(p.x, p.y, p.z, v.x, v.y, v.z, 0, i);
        }
    }

    if (m_explosions) {
        m_explosions->SetElapsed(dt);
        m_explosions->Update(localBefore.x, localBefore.y, localBefore.z);
    }

    m_fogDistance += dt * m_fogRegrowth;
    // The distance climbs back from the 0 set by HandleDeaths and stops at 3800.
    if (m_fogDistance > kFogCap) m_fogDistance = kFogCap;

    if (m_burnMarks) {
        m_burnMarks->SetElapsed(dt);
        m_burnMarks->Update(localAfter.x, localAfter.y, localAfter.z);
    }

    // Comes after the explosion update and the fog growth, so a new explosion gets its first
    // Update next frame and the fog of a local death stays at 0 for this one.
    HandleDeaths();

    if (m_audio) {
        m_audio->SetListenerPosition(localBefore.x, localBefore.y, localBefore.z);
        m_audio->SetListenerOrientation(forward.x, forward.y, forward.z, up.x, up.y, up.z);
        m_audio->SetListenerVelocity(localMove.x, localMove.y, localMove.z);
    }

    CollideLevel();
    CollideShips();
    CollideBullets();

    // Comes after the collision passes, so a shot fired this frame goes through CollideBullets
    // once before its first Update.
    if (m_bullets) m_bullets->Update();
    return S_OK;
}

void CGameApp::HandleDeaths() {
    if (!m_players) return;
    const int32_t local = m_players->GetLocalSlot();
    for (int32_t i = 0; i < m_players->GetSlotCount(); ++i) {
        // The order of the tests matters: for an inactive ship TakeDeathStart is not called at
        // all.
        if (!m_players->IsShipActive(i) || !m_players->TakeDeathStart(i)) continue;
        if (i == local) {
            // Only the local player's death closes the fog in; other ships get just the explosion
            // and its sound.
            m_fogDistance = 0.0f;
            m_fogFactor = 0.5f;
        }
        D3DXVECTOR3 at;
        m_players->GetDeathPosition(i, &at);
        if (m_explosions) m_explosions->Start(at.x, at.y, at.z);
        if (m_sounds) m_sounds->PlayAt(at.x, at.y, at.z, kEffectShipExplosion);
    }
}
