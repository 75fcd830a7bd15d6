// Burn marks and shock waves where bullets hit the station: a 60 x 60 decal laid flat on the hit
// triangle, 5 units off the wall, that darkens it and fades over 100 seconds, and with each mark a
// bright square that grows and fades within half a second. Fixed pools of 150 marks and 25 waves,
// reused in turn (the oldest first, still shown or not). Marks at the view distance or farther from
// the viewer are not drawn.
//
// Thread rules: game thread only (the update, which adds the marks from its bullet pass, the drawing
// and the device hooks).
#pragma once

#include <cstdint>
#include <memory>

#include "game/QuadVertex.h"
#include "platform/gfx/Device.h"

class CBurnMark {
public:
    static constexpr int kTextures = 15;
    static constexpr float kFadePerSecond = 0.01f;
    static constexpr float kLift = 5.0f;

    CBurnMark(plat::GfxDevice* device, const float& frameTime, plat::Texture* const (&textures)[kTextures],
              const plat::Vec3& viewer, const float& viewDistance);

    void SetDevice(plat::GfxDevice* device) { m_device = device; }
    void Reset();
    // Lays the mark on the triangle c1, c2, c3 (world corners in index order) at c1 + u (c2 - c1) +
    // v (c3 - c1), its y axis along the first edge, lifted along the normal; returns its world matrix.
    plat::Matrix Place(uint16_t textureIndex, const plat::Vec3& c1, const plat::Vec3& c2, const plat::Vec3& c3,
                       float u, float v);
    void Update();
    bool IsWithinViewDistance() const;
    // Material, texture, world transform and one draw of the bound quad.
    void Draw();

    bool IsActive() const { return m_active != 0; }
    float GetFade() const { return m_fade; }
    uint16_t GetTextureIndex() const { return m_textureIndex; }
    const plat::Matrix& GetWorld() const { return m_world; }

private:
    plat::GfxDevice* m_device;
    const float& m_frameTime;
    const plat::Vec3& m_viewer;
    const float& m_viewDistance;
    uint16_t m_textureIndex = 0;
    plat::Texture* const (&m_textures)[kTextures];
    DWORD m_active = 0;
    float m_fade = 1.0f;
    plat::Material m_material;
    plat::ColorValue m_colour;
    plat::Matrix m_world;
};

class CShockWave {
public:
    static constexpr float kFadePerSecond = 2.0f;

    CShockWave(plat::GfxDevice* device, const float& frameTime, plat::Texture* const& texture);

    void SetDevice(plat::GfxDevice* device) { m_device = device; }
    void Reset();
    // Starts 5 units in front of the mark whose world matrix is given.
    void Start(plat::Matrix markWorld);
    void Update();
    void Draw();

    bool IsActive() const { return m_active != 0; }
    float GetFade() const { return m_fade; }
    const plat::Matrix& GetWorld() const { return m_world; }

private:
    plat::GfxDevice* m_device;
    const float& m_frameTime;
    plat::Texture* const& m_texture;
    DWORD m_active = 0;
    float m_fade = 1.0f;
    plat::Material m_material;
    plat::ColorValue m_colour;
    plat::Matrix m_world;
};

class CBurnMarkSystem {
public:
    static constexpr int kMarks = 150;
    static constexpr int kWaves = 25;

    CBurnMarkSystem(plat::GfxDevice* device, float viewDistance);
    CBurnMarkSystem(const CBurnMarkSystem&) = delete;
    CBurnMarkSystem& operator=(const CBurnMarkSystem&) = delete;
    // Expects ReleaseDevice to have run.
    ~CBurnMarkSystem();

    // The 15 burn textures, the wave texture and the quad (managed: they survive a reset).
    void LoadTextures();
    void InitDevice(plat::GfxDevice* device);
    void ReleaseDevice();
    void SetElapsed(float frameTime);
    // The hit triangle's corners in index order and the hit point's barycentric u, v.
    void AddMark(const plat::Vec3& c1, const plat::Vec3& c2, const plat::Vec3& c3, float u, float v);
    void Update(float viewerX, float viewerY, float viewerZ);
    // The subtractive mark pass, then the additive wave pass. Without the quad buffer it draws nothing.
    void Draw();

    // For tests and benches.
    int GetNextMark() const { return m_nextMark; }
    int GetNextTexture() const { return m_nextTexture; }
    int GetNextWave() const { return m_nextWave; }
    const CBurnMark& GetMark(int i) const { return *m_marks[i]; }
    const CShockWave& GetWave(int i) const { return *m_waves[i]; }
    plat::VertexBuffer* GetQuadBuffer() const { return m_quadBuffer; }
    plat::Texture* GetBurnTexture(int i) const { return m_burnTextures[i]; }
    plat::Texture* GetWaveTexture() const { return m_waveTexture; }

private:
    plat::GfxDevice* m_device;
    float m_frameTime = 0;
    float m_viewDistance;
    int32_t m_markCount = kMarks;
    int32_t m_nextMark = 0;
    int32_t m_textureCount = CBurnMark::kTextures;
    int32_t m_nextTexture = 0;
    plat::Texture* m_burnTextures[CBurnMark::kTextures] = {};
    plat::VertexBuffer* m_quadBuffer = nullptr;
    std::unique_ptr<CBurnMark> m_marks[kMarks];
    plat::Vec3 m_viewer;
    int32_t m_waveCount = kWaves;
    int32_t m_nextWave = 0;
    plat::Texture* m_waveTexture = nullptr;
    std::unique_ptr<CShockWave> m_waves[kWaves];
};
