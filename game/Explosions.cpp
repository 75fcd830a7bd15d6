/*
 * Runs a fixed pool of explosions, each an animated quad turned towards the viewer plus a cloud of
 * particles flying outwards. The system owns the frame time, textures and quad buffer and passes
 * them to the explosions by reference, while each explosion makes its own point buffer. Start
 * takes the next explosion in turn, Update moves and orients the running ones, and Draw advances
 * their animation and draws them. SetElapsed has to come before both in a frame, since each adds
 * the frame time to its own clocks. The system's lock covers its calls; the explosions take none
 * themselves.
 */
#include "game/Explosions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "game/EffectResources.h"

namespace {

constexpr UINT kQuadBytes = 6 * sizeof(QuadVertex);
constexpr UINT kPointBytes = CExplosion::kParticles * sizeof(PointVertex);
// The dynamic flag is what permits the discard lock in DrawParticles. It also rules out the
// managed pool, so the buffer has to be released before a device reset and made again afterwards.
constexpr DWORD kPointUsage = D3DUSAGE_WRITEONLY | D3DUSAGE_POINTS | D3DUSAGE_DYNAMIC;  // 0x248

}  // namespace

// The velocities are drawn once here and serve each later start, so an explosion repeats its own
// pattern. The textures and buffers are not read yet; the pool fills them in afterwards.
CExplosion::CExplosion(plat::GfxDevice* device, const float& frameTime, plat::Texture* const (&textures)[kFrames],
                       plat::VertexBuffer* const& quadBuffer, plat::Texture* const& fragmentTexture,
                       CExplosionRandom& random)
    : m_frameTime(frameTime),
      m_device(device),
      m_textures(textures),
      m_quadBuffer(quadBuffer),
      m_fragmentTexture(fragmentTexture),
      m_particlePositions(new plat::Vec3[kParticles]),
      m_particleVelocities(new plat::Vec3[kParticles]) {
    Reset();
    const float k = 1.0f / 32767.0f;
    const float speedFactor = 100.0f / 32767.0f;
    for (int i = 0; i < kParticles; ++i) {
        // Four numbers go to each particle, three for the direction and one for the speed, in this
        // order. Changing the order or the count changes the pattern of this explosion and of
        // those built after it.
        const float r1 = float(random.Next()), r2 = float(random.Next()), r3 = float(random.Next());
        // Maps 0 to -0.5 and 32767 to 0.5 on each axis; after normalising only the direction is
        // left. The speed runs from 0 to 100 units a second over the same range.
        plat::Vec3 dir(r1 * k - 0.5f, r2 * k - 0.5f, r3 * k - 0.5f);
        plat::Vec3Normalize(&dir, &dir);
        const float speed = float(random.Next()) * speedFactor;
        m_particleVelocities[i] = dir * speed;
    }
}

CExplosion::~CExplosion() = default;

void CExplosion::RestoreDevice() {
    // An existing buffer is kept, so a repeated call leaks nothing. If creation fails the pointer
    // stays null and DrawParticles skips the drawing.
    if (!m_device || m_pointBuffer) return;
    plat::VertexBuffer* vb = nullptr;
    if (SUCCEEDED(m_device->CreateVertexBuffer(kPointBytes, kPointUsage, kPointVertexFvf, D3DPOOL_DEFAULT, &vb)))
        m_pointBuffer = vb;
}

// Leaves the running state alone, so an explosion carries on after the device is restored.
void CExplosion::InvalidateDevice() {
    ReleaseAndClear(m_pointBuffer);
}

void CExplosion::Reset() {
    m_active = 0;
    m_position = plat::Vec3();
    m_animationClock = 0;
    m_age = 0;
    m_currentFrame = 0;
    plat::MatrixIdentity(&m_quadWorld);
}

void CExplosion::Start(float x, float y, float z) {
    m_active = 1;
    m_position = plat::Vec3(x, y, z);
    // Draw leaves the quad out while this is 0, so it is not shown before Update has turned it.
    m_oriented = 0;
    m_budget = kBudget;
    m_animationClock = 0;
    m_age = 0;
    m_currentFrame = 0;
    plat::MatrixIdentity(&m_quadWorld);
    // All particles begin at the centre and spread only through their differing velocities.
    for (int i = 0; i < kParticles; ++i) m_particlePositions[i] = m_position;
}

void CExplosion::MoveParticles() {
    const float dt = m_frameTime;
    for (int i = 0; i < kParticles; ++i) m_particlePositions[i] += m_particleVelocities[i] * dt;
}

void CExplosion::Update(float viewerX, float viewerY, float viewerZ) {
    if (!m_active) return;
    MoveParticles();
    m_age += m_frameTime;

    // Turn the quad's +z axis toward the direction from the viewer to the explosion.
    const plat::Vec3 viewer(viewerX, viewerY, viewerZ);
    const plat::Vec3& p = m_position;
    const plat::Vec3 a(0.0f, 0.0f, 1.0f);
    const plat::Vec3 b = plat::Vec3Normalized(p - viewer);
    // The axis that turns a onto b. Both are unit vectors, so its length s is the sine of the
    // angle between them.
    const plat::Vec3 n = plat::Vec3Cross(a, b);
    const float s = plat::Vec3Length(n);
    plat::Matrix translation;
    plat::MatrixTranslation(&translation, p.x, p.y, p.z);
    if (s != 0.0f) {
        // A viewer level with the explosion gives |n| = |b|, which rounding can push just above 1.
        float angle = std::asin(std::min(s, 1.0f));
        // The arcsine gives at most 90 degrees, but b points to -z when the viewer has the larger
        // z. With the viewer at (10,0,10) and the explosion at the origin, s is 0.707, the arcsine
        // 45 degrees and the true angle 135.
        if (viewer.z > p.z) angle = plat::kPi - angle;
        plat::Quat q;
        plat::QuaternionRotationAxis(&q, &n, angle);
        plat::Matrix r;
        plat::MatrixRotationQuaternion(&r, &q);
        if (!m_oriented) {
            m_quadWorld = r * translation;
            m_oriented = 1;
        } else if (plat::Vec3Length(viewer - p) > kKeepOrientationDistance) {
            m_quadWorld = r * translation;
        }
    } else if (viewer.z > p.z) {
        plat::Matrix mirror;
        plat::MatrixScaling(&mirror, 1.0f, -1.0f, 1.0f);
        m_quadWorld = mirror * translation;
    } else if (!m_oriented) {
        m_quadWorld = translation;
    }

    // A second way to end besides running out of frames in Draw, so an explosion that is updated
    // but not drawn still finishes.
    if (m_age > kAgeLimit) Reset();
}

void CExplosion::Draw() {
    if (!m_active) return;
    m_animationClock += m_frameTime;
    if (m_animationClock > m_frameDuration) {
        // Counted in float, so a huge frame time ends the explosion instead of wrapping the frame number.
        const float n = std::trunc(m_animationClock / m_frameDuration);
        // Ends before the texture lookup, which keeps m_currentFrame below kFrames there.
        if (float(m_currentFrame) + n >= float(kFrames)) {
            Reset();
            return;
        }
        m_currentFrame = static_cast<uint16_t>(m_currentFrame + static_cast<int>(n));
        m_animationClock -= n * m_frameDuration;
    }
    // Without the shared quad the pass draws nothing; the clocks still run.
    if (m_device && m_quadBuffer) {
        // Set anew for each explosion, because DrawParticles leaves its own texture, stream,
        // vertex format and world matrix on the device.
        m_device->SetTexture(0, m_textures[m_currentFrame]);
        m_device->SetStreamSource(0, m_quadBuffer, sizeof(QuadVertex));
        m_device->SetVertexShader(kQuadVertexFvf);
        m_device->SetTransform(D3DTS_WORLD, &m_quadWorld);
        if (m_oriented) m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    }
    DrawParticles();
}

void CExplosion::DrawParticles() {
    const bool drawing = m_device && m_quadBuffer;
    if (drawing) {
        m_device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
        m_device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
        // SetRenderState takes a DWORD, so floats are passed as their bit patterns. With size 1
        // and all three factors 2, a point at distance 10 covers 1 / sqrt(2 + 20 + 200), about
        // 0.067 of the viewport height.
        m_device->SetRenderState(D3DRS_POINTSIZE, FloatBits(1.0f));
        m_device->SetRenderState(D3DRS_POINTSIZE_MIN, FloatBits(0.0f));
        m_device->SetRenderState(D3DRS_POINTSCALE_A, FloatBits(2.0f));
        m_device->SetRenderState(D3DRS_POINTSCALE_B, FloatBits(2.0f));
        m_device->SetRenderState(D3DRS_POINTSCALE_C, FloatBits(2.0f));
    }
    // Counts down even when nothing can be drawn, so the cloud thins with time and not with
    // successful draws. A budget of 2.7 draws two particles and 0.9 none. The first ones in the
    // array are kept, so the last vanish first.
    m_budget -= m_frameTime * kBudgetPerSecond;
    if (m_budget <= 0.0f) m_budget = 0.0f;
    m_drawnCount = static_cast<int32_t>(m_budget);
    if (m_drawnCount <= 0 || !drawing || !m_pointBuffer) return;
    // Sizes the lock and indexes the particle array, so kBudget must not exceed kParticles.
    const UINT count = static_cast<UINT>(m_drawnCount);
    BYTE* data = nullptr;
    // Discarding gives fresh memory, so there is no wait for a draw still reading the old
    // contents; the part to be drawn is therefore written in full.
    if (FAILED(m_pointBuffer->Lock(0, count * sizeof(PointVertex), &data, D3DLOCK_DISCARD)) || !data) return;
    auto* out = reinterpret_cast<PointVertex*>(data);
    for (UINT i = 0; i < count; ++i) out[i] = {m_particlePositions[i].x, m_particlePositions[i].y, m_particlePositions[i].z};
    m_pointBuffer->Unlock();
    m_device->SetStreamSource(0, m_pointBuffer, sizeof(PointVertex));
    m_device->SetVertexShader(kPointVertexFvf);
    m_device->SetTexture(0, m_fragmentTexture);
    plat::Matrix identity;
    // Particle positions are already in world space, while the quad pass has left its own matrix
    // set.
    m_device->SetTransform(D3DTS_WORLD, &identity);
    m_device->DrawPrimitive(D3DPT_POINTLIST, 0, count);
}

// Creates no device objects: InitDevice or LoadTextures makes the shared ones and RestoreDevice
// the point buffers.
CExplosionSystem::CExplosionSystem(plat::GfxDevice* device) : m_device(device) {
    // Built in pool order from one generator: explosion i takes values 32000 i + 1 .. 32000 (i + 1).
    for (int i = 0; i < m_explosionCount; ++i)
        m_explosions[i] = std::make_unique<CExplosion>(m_device, m_frameTime, m_textures, m_quadBuffer,
                                                       m_fragmentTexture, m_random);
    std::fill(std::begin(m_textures), std::end(m_textures), nullptr);
    m_quadBuffer = nullptr;
    m_fragmentTexture = nullptr;
}

CExplosionSystem::~CExplosionSystem() = default;

void CExplosionSystem::LoadTextures() {
    std::lock_guard<std::mutex> hold(m_lock);
    LoadTexturesLocked();
}

// Expects the caller to hold the lock, which is not recursive; InitDevice already has it. Call it
// with the shared pointers empty, as after construction or ReleaseDevice, since new references are
// stored over the old ones.
void CExplosionSystem::LoadTexturesLocked() {
    if (!m_device) return;
    char name[64];
    for (int i = 0; i < CExplosion::kFrames; ++i) {
        // Pads the number to four digits: 7 gives Exp0007.bmp, 42 gives Exp0042.bmp and 120 gives
        // Exp0120.bmp.
        const char* pattern = i < 10    ? "Gfx/Explosion/Exp000%d.bmp"
                              : i < 100 ? "Gfx/Explosion/Exp00%d.bmp"
                                        : "Gfx/Explosion/Exp0%d.bmp";
        std::snprintf(name, sizeof name, pattern, i);
        m_textures[i] = LoadEffectTexture(m_device, name);
    }
    plat::VertexBuffer* vb = nullptr;
    if (SUCCEEDED(m_device->CreateVertexBuffer(kQuadBytes, 0, kQuadVertexFvf, D3DPOOL_MANAGED, &vb))) {
        BYTE* data = nullptr;
        if (SUCCEEDED(vb->Lock(0, 0, &data, 0)) && data) {
            // Grey, alpha 0: the picture's alpha is the texture's own.
            const DWORD c = 0x007F7F7F;
            // Two triangles forming a square of 160 units centred on the origin, so that
            // m_quadWorld can turn it about its middle and then move it into place.
            const QuadVertex quad[6] = {
                {-80, -80, 0, 0, 0, 1, c, 0, 1}, {-80, 80, 0, 0, 0, 1, c, 0, 0}, {80, 80, 0, 0, 0, 1, c, 1, 0},
                {-80, -80, 0, 0, 0, 1, c, 0, 1}, {80, 80, 0, 0, 0, 1, c, 1, 0},  {80, -80, 0, 0, 0, 1, c, 1, 1},
            };
            std::copy(std::begin(quad), std::end(quad), reinterpret_cast<QuadVertex*>(data));
            vb->Unlock();
            // Stored only once filled, so a non-null m_quadBuffer is ready to draw; on failure the
            // drawing is skipped.
            m_quadBuffer = vb;
        } else {
            vb->Release();
        }
    }
    m_fragmentTexture = LoadEffectTexture(m_device, "Gfx/Explosion/Fragment.bmp");
}

void CExplosionSystem::InitDevice(plat::GfxDevice* device) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_device = device;
    LoadTexturesLocked();
    for (auto& e : m_explosions) e->SetDevice(device);
}

void CExplosionSystem::RestoreDevice() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& e : m_explosions) e->RestoreDevice();
}

void CExplosionSystem::InvalidateDevice() {
    std::lock_guard<std::mutex> hold(m_lock);
    // The textures and the quad are in the managed pool and survive a reset, so only the point
    // buffers go.
    for (auto& e : m_explosions) e->InvalidateDevice();
}

void CExplosionSystem::ReleaseDevice() {
    std::lock_guard<std::mutex> hold(m_lock);
    ReleaseAndClear(m_fragmentTexture);
    for (auto& e : m_explosions) e->InvalidateDevice();
    // Taken by reference to clear the array entries themselves, which the explosions also look at.
    for (auto*& t : m_textures) ReleaseAndClear(t);
    ReleaseAndClear(m_quadBuffer);
}

void CExplosionSystem::SetElapsed(float frameTime) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_frameTime = frameTime;
}

void CExplosionSystem::Start(float x, float y, float z) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The pool is used in rotation, whether or not the next explosion has finished. When more are
    // started than it holds, the one started longest ago is cut off and begins again at the new
    // place.
    if (m_nextExplosion >= m_explosionCount) m_nextExplosion = 0;
    CExplosion& e = *m_explosions[m_nextExplosion];
    e.Reset();
    e.Start(x, y, z);
    ++m_nextExplosion;
}

void CExplosionSystem::Update(float viewerX, float viewerY, float viewerZ) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& e : m_explosions) e->Update(viewerX, viewerY, viewerZ);
}

void CExplosionSystem::Draw() {
    std::lock_guard<std::mutex> hold(m_lock);
    const bool drawing = m_device && m_quadBuffer;
    if (drawing) {
        m_device->SetStreamSource(0, m_quadBuffer, sizeof(QuadVertex));
        m_device->SetVertexShader(kQuadVertexFvf);
        // Without depth writes, overlapping quads and particles do not hide one another.
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        // The source is multiplied by itself, so a value of 0.5 adds only 0.25 and dark parts fade
        // out; the background is scaled by the target's alpha.
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_DESTALPHA);
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        // Drops pixels with alpha 0, among them the black that LoadEffectTexture has keyed out.
        m_device->SetRenderState(D3DRS_ALPHAREF, 1);
        m_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    }
    // Runs without a device or quad as well, since the animation clocks and particle budgets
    // advance in here.
    for (auto& e : m_explosions) e->Draw();
    if (drawing) {
        // Sets fixed values for the passes that follow; the states from before this call are not
        // saved.
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    }
}
