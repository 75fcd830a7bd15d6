/*
 * Puts a fading decal and a short bright wave on a triangle that was hit, using two fixed pools
 * whose slots are overwritten in turn. AddMark places a mark and hands its world matrix to the
 * next wave, Update ages both pools, and Draw binds one shared quad and the blend states before
 * each object sets its own material, texture and transform. Marks and waves hold references to the
 * system's frame time, viewer and texture pointers, so SetElapsed has to run before Update, and
 * reloaded textures reach them without being passed again.
 */
#include "game/BurnMarks.h"

#include <algorithm>
#include <cstdio>

#include "game/EffectResources.h"

namespace {

constexpr UINT kQuadBytes = 6 * sizeof(QuadVertex);

void SetMaterialColour(plat::Material* m, const plat::ColorValue& c) {
    m->Diffuse = m->Ambient = m->Specular = m->Emissive = c;
}

}  // namespace

CBurnMark::CBurnMark(plat::GfxDevice* device, const float& frameTime, plat::Texture* const (&textures)[kTextures],
                     const plat::Vec3& viewer, const float& viewDistance)
    : m_device(device), m_frameTime(frameTime), m_viewer(viewer), m_viewDistance(viewDistance), m_textures(textures) {
    m_material.Power = 0.0f;
    Reset();
}

void CBurnMark::Reset() {
    m_active = 0;
    m_fade = 1.0f;
    plat::MatrixIdentity(&m_world);
}

// The axes come from the triangle: z is the normal e1 x e2, y the first edge, x the product e1 x
// n. With corners (0,0,0), (0,100,0), (100,0,0), u 0.25 and v 0.5, the normal is (0,0,-1), the hit
// point (50,25,0) and the lifted centre (50,25,-5). The winding therefore decides on which side
// the mark floats.
plat::Matrix CBurnMark::Place(uint16_t textureIndex, const plat::Vec3& c1, const plat::Vec3& c2,
                              const plat::Vec3& c3, float u, float v) {
    Reset();
    m_active = 1;
    m_textureIndex = textureIndex;
    const plat::Vec3 e1 = c2 - c1;
    const plat::Vec3 e2 = c3 - c1;
    const plat::Vec3 n = plat::Vec3Cross(e1, e2);
    const plat::Vec3 b = plat::Vec3Cross(e1, n);
    const plat::Vec3 bu = plat::Vec3Normalized(b), e1u = plat::Vec3Normalized(e1), nu = plat::Vec3Normalized(n);
    const plat::Vec3 p = c1 + e1 * u + e2 * v;
    plat::Matrix onWall;
    const float rows[4][4] = {{bu.x, bu.y, bu.z, 0}, {e1u.x, e1u.y, e1u.z, 0}, {nu.x, nu.y, nu.z, 0}, {p.x, p.y, p.z, 1}};
    std::copy(&rows[0][0], &rows[0][0] + 16, &onWall.m[0][0]);
    plat::Matrix lift;
    plat::MatrixTranslation(&lift, 0.0f, 0.0f, kLift);
    // Vectors are rows here, so the left factor acts first: the lift runs along the decal's own z
    // axis, which onWall then turns into the normal.
    plat::MatrixMultiply(&m_world, &lift, &onWall);
    return m_world;
}

void CBurnMark::Update() {
    if (!m_active) return;
    m_fade -= m_frameTime * kFadePerSecond;
    if (m_fade < 0.0f) Reset();
}

bool CBurnMark::IsWithinViewDistance() const {
    // Row 3 holds the translation, lift included.
    const plat::Vec3 at(m_world.m[3][0], m_world.m[3][1], m_world.m[3][2]);
    return plat::Vec3LengthSq(at - m_viewer) < m_viewDistance * m_viewDistance;
}

void CBurnMark::Draw() {
    if (!m_active || !IsWithinViewDistance() || !m_device) return;
    // Alpha carries the fade too, because both passes weight the source by its alpha.
    m_colour = {m_fade, m_fade, m_fade, m_fade};
    SetMaterialColour(&m_material, m_colour);
    m_device->SetMaterial(&m_material);
    m_device->SetTexture(0, m_textureIndex < kTextures ? m_textures[m_textureIndex] : nullptr);
    m_device->SetTransform(D3DTS_WORLD, &m_world);
    m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
}

CShockWave::CShockWave(plat::GfxDevice* device, const float& frameTime, plat::Texture* const& texture)
    : m_device(device), m_frameTime(frameTime), m_texture(texture) {
    m_material.Power = 1.0f;
    Reset();
}

void CShockWave::Reset() {
    m_active = 0;
    m_fade = 1.0f;
    plat::MatrixIdentity(&m_world);
}

// Sets all that Reset would, so a wave still running simply restarts. The mark is already 5 units
// off the wall, which puts the wave at 10.
void CShockWave::Start(plat::Matrix markWorld) {
    m_fade = 1.0f;
    plat::Matrix lift;
    plat::MatrixTranslation(&lift, 0.0f, 0.0f, CBurnMark::kLift);
    plat::MatrixMultiply(&m_world, &lift, &markWorld);
    m_active = 1;
}

void CShockWave::Update() {
    if (!m_active) return;
    const float dt = m_frameTime;
    m_fade -= kFadePerSecond * dt;
    if (m_fade < 0.0f) {
        Reset();
        return;
    }
    plat::Matrix grow;
    plat::MatrixScaling(&grow, 1.0f + 1.5f * dt, 1.0f + 1.3f * dt, 1.0f + 1.5f * dt);
    // Scaling on the left acts in the wave's own axes, so its centre stays put. The growth
    // compounds: at 0.02 s a frame, x grows by 1.03 each time, about 2.1 times over the 25 frames
    // of the fade.
    plat::MatrixMultiply(&m_world, &grow, &m_world);
}

void CShockWave::Draw() {
    if (!m_active || !m_device) return;
    m_colour = {m_fade, m_fade, m_fade, m_fade};
    SetMaterialColour(&m_material, m_colour);
    m_device->SetMaterial(&m_material);
    m_device->SetTexture(0, m_texture);
    m_device->SetTransform(D3DTS_WORLD, &m_world);
    m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
}

CBurnMarkSystem::CBurnMarkSystem(plat::GfxDevice* device, float viewDistance)
    : m_device(device), m_viewDistance(viewDistance) {
    for (auto& m : m_marks)
        m = std::make_unique<CBurnMark>(m_device, m_frameTime, m_burnTextures, m_viewer, m_viewDistance);
    std::fill(std::begin(m_burnTextures), std::end(m_burnTextures), nullptr);
    m_quadBuffer = nullptr;
    for (auto& w : m_waves) w = std::make_unique<CShockWave>(m_device, m_frameTime, m_waveTexture);
    m_waveTexture = nullptr;
}

CBurnMarkSystem::~CBurnMarkSystem() = default;

void CBurnMarkSystem::LoadTextures() {
    if (!m_device) return;
    char name[64];
    for (int i = 0; i < m_textureCount; ++i) {
        // Numbers are padded to three digits: 3 gives BurnM003.tga, 12 gives BurnM012.tga.
        std::snprintf(name, sizeof name, i < 10 ? "Gfx/BurnMarks/BurnM00%d.tga" : "Gfx/BurnMarks/BurnM0%d.tga", i);
        m_burnTextures[i] = LoadEffectTexture(m_device, name);
    }
    m_waveTexture = LoadEffectTexture(m_device, "Gfx/BurnMarks/BadShockWave.tga");
    plat::VertexBuffer* vb = nullptr;
    if (FAILED(m_device->CreateVertexBuffer(kQuadBytes, 0, kQuadVertexFvf, D3DPOOL_MANAGED, &vb))) return;
    BYTE* data = nullptr;
    if (FAILED(vb->Lock(0, 0, &data, 0)) || !data) {
        vb->Release();
        return;
    }
    const DWORD c = 0xFFFFFFFF;
    const QuadVertex quad[6] = {
        {-30, -30, 0, 0, 0, 1, c, 0, 1}, {-30, 30, 0, 0, 0, 1, c, 0, 0}, {30, 30, 0, 0, 0, 1, c, 1, 0},
        {-30, -30, 0, 0, 0, 1, c, 0, 1}, {30, 30, 0, 0, 0, 1, c, 1, 0},  {30, -30, 0, 0, 0, 1, c, 1, 1},
    };
    std::copy(std::begin(quad), std::end(quad), reinterpret_cast<QuadVertex*>(data));
    vb->Unlock();
    // Stored only once filled, so a failure above never hands Draw a half-made buffer.
    m_quadBuffer = vb;
}

void CBurnMarkSystem::InitDevice(plat::GfxDevice* device) {
    m_device = device;
    LoadTextures();
    for (auto& m : m_marks) m->SetDevice(device);
    for (auto& w : m_waves) w->SetDevice(device);
}

// The null quad buffer makes Draw return early, while marks and waves keep ageing in Update.
void CBurnMarkSystem::ReleaseDevice() {
    for (auto*& t : m_burnTextures) ReleaseAndClear(t);
    ReleaseAndClear(m_quadBuffer);
    ReleaseAndClear(m_waveTexture);
}

void CBurnMarkSystem::SetElapsed(float frameTime) {
    m_frameTime = frameTime;
}

void CBurnMarkSystem::AddMark(const plat::Vec3& c1, const plat::Vec3& c2, const plat::Vec3& c3, float u, float v) {
    // Counters wrap before use, so each may rest one past its end. Marks and textures step
    // together and 150 is a multiple of 15, so slot 17 gets texture 2 every time.
    if (m_nextMark >= m_markCount) m_nextMark = 0;
    if (m_nextTexture >= m_textureCount) m_nextTexture = 0;
    const plat::Matrix world = m_marks[m_nextMark]->Place(static_cast<uint16_t>(m_nextTexture), c1, c2, c3, u, v);
    ++m_nextMark;
    ++m_nextTexture;
    if (m_nextWave >= m_waveCount) m_nextWave = 0;
    m_waves[m_nextWave]->Start(world);
    ++m_nextWave;
}

void CBurnMarkSystem::Update(float viewerX, float viewerY, float viewerZ) {
    // Marks read this in Draw, so the distance test uses the viewer of the last update.
    m_viewer = plat::Vec3(viewerX, viewerY, viewerZ);
    for (auto& m : m_marks) m->Update();
    for (auto& w : m_waves) w->Update();
}

void CBurnMarkSystem::Draw() {
    if (!m_device || !m_quadBuffer) return;
    m_device->SetStreamSource(0, m_quadBuffer, sizeof(QuadVertex));
    m_device->SetVertexShader(kQuadVertexFvf);
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Reverse subtract takes source times alpha from the screen: 0.8 under a source of 0.5 at
    // alpha 0.5 becomes 0.55.
    m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    for (auto& m : m_marks) m->Draw();
    m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    for (auto& w : m_waves) w->Draw();
    // Puts back the states changed above; the blend operation is already at add.
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
}
