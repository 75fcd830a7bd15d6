// CGameApp: the frame drawing (station cells, ships, effects, the idle scene) and the HUD.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "framework/TextureFont.h"
#include "game/CellGrid.h"
#include "game/Model.h"
#include "game/PlayerTable.h"
#include "client/GameApp.h"
#include "game/Level.h"
#include "game/MessageLog.h"
#include "game/BurnMarks.h"
#include "game/Explosions.h"
#include "game/BulletSystem.h"
#include "netclient/NetClient.h"

namespace {

// Draws one frame: either the match scene or, once the match is over, two blended rings, with the
// HUD on top in both cases. The match scene goes from solid station cells through ships,
// explosions and bullets to the blended cells and burn marks, because blended surfaces need what
// lies behind them drawn first. Device states persist between draws, so each block that changes
// blending, culling or lighting puts it back. DrawHud also moves its own timers on by m_frameTime,
// so it is more than a pure drawing step.
constexpr int kCellViewDistance = 8000;
// Matches the default m_clearColour, so distant cells fade into the cleared background.
constexpr D3DCOLOR kFogColour = 0x00FFFFFF;
// Fog thickens from m_fogDistance to 400 units beyond it: 3800 to 4200 with the default distance.
constexpr float kFogRange = 400.0f;
// The station's cells are drawn with this format (32-byte vertices) when no idle model gives one.
constexpr DWORD kLevelVertexFormat = 0x112;

}  // namespace

int SaturatedInt(float v) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // The limit is 2 to the power 31, which a float holds exactly; the largest int would be
    // rounded. In range the cast cuts toward zero, so 50.9 gives 50.
    if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

int HudSpeed(float speed) {
    // A ship at rest must show 0; without the test it would show 50.5 * 0.2 = 10.1, so 10. A speed
    // of 200 gives 250.5 * 0.2 = 50.1, shown as 50.
    if (speed != 0.0f) speed = (speed + 50.5f) * 0.2f;
    const int shown = SaturatedInt(speed);
    // A speed of 205 gives 51.1, and the 51 is shown as 50. At 210 the result is 52 and is left
    // alone.
    return shown == 51 ? 50 : shown;
}

namespace {

// The scoreboard's pulse: a channel rises by its step until 255, then falls to 0, and so on.
void PulseChannel(uint8_t* value, int* rising, int increment) {
    // Worked out as an int, so a step past 255 or below 0 is caught instead of wrapping in 8 bits.
    int v = *value;
    if (*rising) {
        // From 250 a step of 6 would give 256, so the value stops at 255 and the direction turns.
        // A step of 0 leaves it where it is.
        if (v + increment < 255) {
            v += increment;
        } else {
            v = 255;
            *rising = 0;
        }
    } else {
        if (v - increment > 0) {
            v -= increment;
        } else {
            v = 0;
            *rising = 1;
        }
    }
    *value = static_cast<uint8_t>(v);
}

}  // namespace

HRESULT CGameApp::hrDrawFrame() {
    LPDIRECT3DDEVICE8 d = m_device;
    // Without a device, or if BeginScene fails below, the frame is skipped and still counts as a
    // success.
    if (!d) return S_OK;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, m_clearColour, 1.0f, 0);

    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGCOLOR, kFogColour);
    // SetRenderState takes a DWORD, so float settings are passed as their bit pattern, not
    // converted to a whole number.
    d->SetRenderState(D3DRS_FOGSTART, FloatBits(m_fogDistance));
    d->SetRenderState(D3DRS_FOGEND, FloatBits(m_fogDistance + kFogRange));
    // Linear fog works from start and end; density matters to the exponential modes.
    d->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fogFactor));
    d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // Measures fog by distance from the eye instead of depth, so a wall does not change its fog as
    // the view turns.
    d->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);

    DWORD fvf = kLevelVertexFormat;
    if (m_idleModel && m_idleModel->GetMesh()) {
        // GetVertexBuffer hands out a counted reference, released below once the format is read.
        LPDIRECT3DVERTEXBUFFER8 vb = nullptr;
        if (SUCCEEDED(m_idleModel->GetMesh()->GetVertexBuffer(&vb)) && vb) {
            plat::BufferDesc desc;
            if (SUCCEEDED(vb->GetDesc(&desc)) && desc.FVF) fvf = desc.FVF;
            vb->Release();
        }
    }

    if (FAILED(d->BeginScene())) return S_OK;
    // In Direct3D 8 this call also takes a plain vertex format code, which selects the fixed
    // vertex pipeline.
    d->SetVertexShader(fvf);

    if (g_NetClient.IsMatchOver()) {
        DrawIdleScene();
    } else {
        // First pass, material 0: drawn with depth writes on, so it hides what lies behind it in
        // the later steps.
        DrawLevelCells(kCellViewDistance, 0);
        D3DXMATRIX m;
        plat::MatrixIdentity(&m);
        d->SetTransform(D3DTS_WORLD, &m);

        const float aspect = m_backBufferDesc.Height ? static_cast<float>(m_backBufferDesc.Width) /
                                                           static_cast<float>(m_backBufferDesc.Height)
                                                     : 1.0f;
        D3DXMATRIX ownView, normal;
        // Two projections for RenderShips: 60 degrees reaching from 1 to 500 units, and 90 degrees
        // reaching from 10 to 7000. A small near distance costs depth precision, so it is paired
        // with a short range.
        plat::MatrixPerspectiveFovLH(&ownView, static_cast<float>(M_PI) / 3.0f, aspect, 1.0f, 500.0f);
        plat::MatrixPerspectiveFovLH(&normal, static_cast<float>(M_PI) / 2.0f, aspect, 10.0f, 7000.0f);
        if (m_players) m_players->RenderShips(ownView, normal);

        if (m_explosions) m_explosions->Draw();
        // Point sprites are for the explosions' fragments only; left on, the device textures nothing else.
        d->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
        d->SetRenderState(D3DRS_POINTSCALEENABLE, FALSE);
        if (m_bullets) m_bullets->Draw();

        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // Set again because the ships and effects drawn since may have chosen another vertex
        // format.
        d->SetVertexShader(fvf);
        // Depth testing stays on, so solid walls still hide these cells, but the cells do not
        // block each other.
        d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
        d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        // Second pass, material 1: the blended cells, drawn over the scene so far.
        DrawLevelCells(kCellViewDistance, 1);
        // Back to the opaque settings, which the next frame's first pass takes for granted.
        d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);

        if (!m_players || !m_players->IsLocalDead()) {
            d->LightEnable(0, FALSE);
            if (m_burnMarks) m_burnMarks->Draw();
            // Without this the next frame would be drawn with light 0 off, since it is otherwise
            // enabled just on a device reset.
            d->LightEnable(0, TRUE);
        }
    }
    // Must come before EndScene, as the text is drawn as part of the same scene.
    DrawHud();
    d->EndScene();
    return S_OK;
}

// Draws the cells within viewDistance of the local ship. The distance is counted between cell
// indices, not from the ship's exact position.
void CGameApp::DrawLevelCells(int viewDistance, DWORD material) {
    if (!m_drawingGrid) return;
    D3DXMATRIX m;
    plat::MatrixIdentity(&m);
    m_device->SetTransform(D3DTS_WORLD, &m);

    // Stays at the origin when there is no player table.
    D3DXVECTOR3 view(0, 0, 0);
    if (m_players) m_players->GetLocalPosition(&view);
    int cx = 0, cy = 0, cz = 0;
    m_drawingGrid->CellOfPosition(view.x, view.y, view.z, &cx, &cy, &cz);
    DWORD size = 0;
    m_drawingGrid->GetCellSize(&size);
    int nx = 0, ny = 0, nz = 0;
    m_drawingGrid->GetCellCounts(&nx, &ny, &nz);
    // Also guards the division by size below.
    if (size == 0 || nx <= 0 || ny <= 0 || nz <= 0) return;

    // How many cells to look each way: 8000 with cells of 1000 gives 8.
    int n = viewDistance / static_cast<int>(size);
    if (n < 1) n = 1;
    auto clampLow = [](int v) { return v < 0 ? 0 : v; };
    auto clampHigh = [](int v, int count) { return v >= count ? count - 1 : v; };
    // The clamping keeps indices valid. A viewpoint far outside gives an empty range: cx = 30 with
    // n = 8 and 10 cells runs from 22 to 9.
    const int x0 = clampLow(cx - n), x1 = clampHigh(cx + n, nx);
    const int y0 = clampLow(cy - n), y1 = clampHigh(cy + n, ny);
    const int z0 = clampLow(cz - n), z1 = clampHigh(cz + n, nz);
    // In 64 bits: a viewpoint far outside the grid must not overflow the distance test.
    const int64_t s2 = static_cast<int64_t>(size) * size;
    const int64_t r2 = static_cast<int64_t>(viewDistance) * viewDistance;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            for (int z = z0; z <= z1; ++z) {
                const int64_t dx = x - cx, dy = y - cy, dz = z - cz;
                // Trims the box to a ball. With cells of 1000, an offset of 8,0,0 gives 64 million
                // and is drawn; 8,1,0 gives 65 million and is not.
                if ((dx * dx + dy * dy + dz * dz) * s2 <= r2) m_drawingGrid->DrawCell(x, y, z, material);
            }
}

void CGameApp::DrawIdleScene() {
    LPDIRECT3DDEVICE8 d = m_device;
    // With depth writes off, the ring drawn first cannot cut holes in the second one where they
    // cross.
    d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // Together with the comparison below, this drops pixels whose alpha is 0.
    d->SetRenderState(D3DRS_ALPHAREF, 1);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);

    d->SetTransform(D3DTS_WORLD, &m_firstRing);
    // Set once and used for both rings, which differ in their world matrix alone.
    d->SetTransform(D3DTS_VIEW, &m_idleView);
    if (m_idleModel) m_idleModel->hrDraw();
    d->SetTransform(D3DTS_WORLD, &m_secondRing);
    if (m_idleModel) m_idleModel->hrDraw();

    // Restores the opaque settings before the HUD is drawn.
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    d->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

// Draws the messages, scoreboard, speed and help lines, and advances their timers. Call it once
// per frame; a repaint passes a zero frame time so that nothing moves on.
void CGameApp::DrawHud() {
    if (!m_font) return;
    const float W = static_cast<float>(m_backBufferDesc.Width);
    const float H = static_cast<float>(m_backBufferDesc.Height);
    const float cx = W / 2.0f;
    const float dt = m_frameTime;
    char text[260];

    // Turns time into whole pulse steps, 100 a second, whatever the frame rate. The fraction is
    // carried over: frames of 0.016 s add 1.6 each, giving a step of 1 with 0.6 left, then 2 with
    // 0.2 left.
    m_pulseAccumulator += 100.0f * dt;
    uint8_t step = 0;
    if (m_pulseAccumulator >= 1.0f) {
        const float whole = std::floor(m_pulseAccumulator);
        step = static_cast<uint8_t>(static_cast<unsigned>(SaturatedInt(whole)));
        m_pulseAccumulator -= whole;
    }

    if (m_messageLog) {
        m_messageLog->Age(dt);
        const int lines = static_cast<int>(m_messageLog->GetCapacity());
        for (int i = 0; i < lines; ++i) {
            BYTE r = 0, g = 0, b = 0;
            // Cleared first, so a line that GetLine leaves alone counts as empty and not as the
            // previous text.
            text[0] = '\0';
            m_messageLog->GetLine(i, text, &r, &g, &b);
            if (text[0] == '\0') std::snprintf(text, sizeof text, " ");
            // Packs an opaque ARGB colour: 255, 100, 0 becomes 0xFFFF6400.
            const D3DCOLOR colour = 0xFF000000u | (static_cast<DWORD>(r) << 16) | (static_cast<DWORD>(g) << 8) | b;
            m_font->DrawScreenText(10.0f, 20.0f * static_cast<float>(i), colour, text, 0);
        }
    }

    const bool matchOver = g_NetClient.IsMatchOver() != 0;
    if (m_players && (m_statsShown || matchOver || m_players->IsLocalDead())) {
        const int n = m_players->CountActive();
        // Must run before GetRankedEntry, whose entry 0 is named as the winner below.
        m_players->SortRanking();
        // Centres the rows: each takes 20 pixels, so half of them is 10 per player. A height of
        // 480 with 8 players gives 240 - 80 = 160.
        const float top = H / 2.0f - 10.0f * static_cast<float>(n);
        float y;
        if (matchOver) {
            y = top - 60.0f;
            char name[32] = "";
            int32_t frags = 0, suicides = 0;
            m_players->GetRankedEntry(0, name, &frags, &suicides);
            std::snprintf(text, sizeof text, "%s is the winner", name);
            // Centres the text by counting 8 pixels a character, so half the width is 4 times its
            // length.
            m_font->DrawScreenText(cx - 4.0f * static_cast<float>(std::strlen(text)), y, 0xFFFF9664, text, 0);
            y += 40.0f;
        } else if (g_NetClient.IsConnectionLost()) {
            // A dead player stays dead without a server: the scoreboard says why.
            y = top - 60.0f;
            const char* lost = "Lost the connection to the server";
            m_font->DrawScreenText(cx - 4.0f * static_cast<float>(std::strlen(lost)), y, 0xFFFF6400, lost, 0);
            y += 40.0f;
        } else {
            // With no title line the headings sit 40 above top, and the two steps of 20 below put
            // the first row at top itself.
            y = top - 40.0f;
        }
        m_font->DrawScreenText(cx - 250.0f, y, 0xFFFFFFFF, "PlayerName", 0);
        m_font->DrawScreenText(cx + 50.0f, y, 0xFFFFFFFF, "Frags", 0);
        m_font->DrawScreenText(cx + 150.0f, y, 0xFFFFFFFF, "Suicides", 0);
        y += 20.0f;

        // The channels move at different rates, so the row colour keeps drifting. They advance
        // while the scoreboard is shown and hold their values otherwise.
        PulseChannel(&m_pulseColour[0], &m_pulseRising[0], 2 * step);
        PulseChannel(&m_pulseColour[1], &m_pulseRising[1], 3 * step);
        PulseChannel(&m_pulseColour[2], &m_pulseRising[2], step);
        const D3DCOLOR rows = 0xFF000000u | (static_cast<DWORD>(m_pulseColour[0]) << 16) |
                              (static_cast<DWORD>(m_pulseColour[1]) << 8) | m_pulseColour[2];
        for (int p = 0; p < n; ++p) {
            y += 20.0f;
            char name[32] = "";
            int32_t frags = 0, suicides = 0;
            m_players->GetRankedEntry(p, name, &frags, &suicides);
            std::snprintf(text, sizeof text, "%s", name);
            m_font->DrawScreenText(cx - 250.0f, y, rows, text, 0);
            std::snprintf(text, sizeof text, "%d", frags);
            m_font->DrawScreenText(cx + 50.0f, y, rows, text, 0);
            std::snprintf(text, sizeof text, "%d", suicides);
            m_font->DrawScreenText(cx + 150.0f, y, rows, text, 0);
        }
    }

    if (!matchOver) {
        // Shows 0 when there is no player table.
        std::snprintf(text, sizeof text, "%d km/t", HudSpeed(m_players ? m_players->GetLocalSpeed() : 0.0f));
        m_font->DrawScreenText(4.0f, H - 20.0f, 0xFF0096FF, text, 0);
    }

    // Zero means the help is finished. The exact test is sound because the value is set to 0 on
    // expiry, and a zero dt keeps the lines visible without using up time.
    if (m_helpTimer != 0.0f) {
        m_helpTimer -= dt;
        if (m_helpTimer <= 0.0f) {
            m_helpTimer = 0.0f;
        } else {
            const float x0 = cx - 90.0f;
            m_font->DrawScreenText(x0, H - 50.0f, 0xFFFF321E, "Press 'Esc' to exit", 0);
            m_font->DrawScreenText(x0, H - 70.0f, 0xFFFF321E, "Press 'F3' to assign controllers", 0);
            m_font->DrawScreenText(x0, H - 90.0f, 0xFFFF321E, "Press 'F2' to configure display", 0);
            m_font->DrawScreenText(x0, H - 110.0f, 0xFFFF321E, "Press 'F1' to view stats", 0);
            m_font->DrawScreenText(x0 - 35.0f, H - 140.0f, 0xFFFAFAFA, "You are on space station Salyut-3", 0);
            m_font->DrawScreenText(x0 + 10.0f, H - 160.0f, 0xFFFAFAFA, "Welcome to Voltrix", 0);
        }
    }
}
