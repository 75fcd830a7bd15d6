// Explosions where ships die: a picture quad turned toward the viewer that plays a 21-frame animation,
// and 8000 fragments drawn as point sprites that fly outward and thin out. The system owns a fixed pool
// of 16, reused in turn (the oldest first, running or not), the textures and the quad they share.
//
// The update advances the fragments and the age (an explosion older than 7 s ends); the drawing
// advances the animation and thins out the fragments (the last frame shown ends it).
//
// Thread rules: meant for the game thread (update, drawing, device hooks); every public operation of
// the system takes its lock, so a start from another thread is safe too. The lock is a leaf.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "game/QuadVertex.h"
#include "platform/gfx/Device.h"

struct PointVertex {
    float x, y, z;
};
static_assert(sizeof(PointVertex) == 12, "the point buffers are laid out as 12-byte vertices");
constexpr DWORD kPointVertexFvf = D3DFVF_XYZ;

// The fragments' pattern generator: state = state * 214013 + 2531011, value = (state >> 16) & 0x7FFF,
// from state 1. One per explosion system, so every pool slot gets the same pattern in every run.
class CExplosionRandom {
public:
    int Next() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }

private:
    uint32_t m_state = 1;
};

class CExplosion {
public:
    static constexpr int kParticles = 8000;
    static constexpr int kFrames = 21;
    static constexpr float kFrameDuration = 0.08f;
    static constexpr float kBudget = 8000.0f;
    static constexpr float kBudgetPerSecond = 5500.0f;
    static constexpr float kAgeLimit = 7.0f;
    static constexpr float kKeepOrientationDistance = 20.0f;

    // Draws the fragments' velocities from the generator (four values per fragment).
    CExplosion(plat::GfxDevice* device, const float& frameTime, plat::Texture* const (&textures)[kFrames],
               plat::VertexBuffer* const& quadBuffer, plat::Texture* const& fragmentTexture, CExplosionRandom& random);
    CExplosion(const CExplosion&) = delete;
    CExplosion& operator=(const CExplosion&) = delete;
    ~CExplosion();

    void SetDevice(plat::GfxDevice* device) { m_device = device; }
    void RestoreDevice();
    void InvalidateDevice();
    void Reset();
    void Start(float x, float y, float z);
    void MoveParticles();
    void Update(float viewerX, float viewerY, float viewerZ);
    void Draw();
    void DrawParticles();

    // For tests and benches.
    bool IsActive() const { return m_active != 0; }
    bool IsOriented() const { return m_oriented != 0; }
    float GetAge() const { return m_age; }
    float GetAnimationClock() const { return m_animationClock; }
    uint16_t GetCurrentFrame() const { return m_currentFrame; }
    float GetBudget() const { return m_budget; }
    int32_t GetDrawnCount() const { return m_drawnCount; }
    const plat::Vec3& GetPosition() const { return m_position; }
    const plat::Matrix& GetQuadMatrix() const { return m_quadWorld; }
    const plat::Vec3& GetParticlePosition(int i) const { return m_particlePositions[i]; }
    const plat::Vec3& GetParticleVelocity(int i) const { return m_particleVelocities[i]; }
    plat::VertexBuffer* GetPointBuffer() const { return m_pointBuffer; }

private:
    const float& m_frameTime;
    float m_animationClock = 0;
    float m_age = 0;
    float m_frameDuration = kFrameDuration;
    plat::GfxDevice* m_device;
    uint16_t m_currentFrame = 0;
    plat::Texture* const (&m_textures)[kFrames];
    plat::VertexBuffer* const& m_quadBuffer;
    plat::VertexBuffer* m_pointBuffer = nullptr;
    plat::Texture* const& m_fragmentTexture;
    std::unique_ptr<plat::Vec3[]> m_particlePositions;
    std::unique_ptr<plat::Vec3[]> m_particleVelocities;
    float m_budget = 0;
    int32_t m_drawnCount = 0;
    DWORD m_active = 0;
    plat::Vec3 m_position;
    plat::Matrix m_quadWorld;
    DWORD m_oriented = 0;
};

class CExplosionSystem {
public:
    static constexpr int kExplosions = 16;

    explicit CExplosionSystem(plat::GfxDevice* device);
    CExplosionSystem(const CExplosionSystem&) = delete;
    CExplosionSystem& operator=(const CExplosionSystem&) = delete;
    // Expects ReleaseDevice to have run.
    ~CExplosionSystem();

    // The 21 animation frames, the quad and the fragment texture (managed: they survive a reset).
    void LoadTextures();
    void InitDevice(plat::GfxDevice* device);
    // The 16 point buffers (default pool): after every device creation and reset.
    void RestoreDevice();
    void InvalidateDevice();
    void ReleaseDevice();
    void SetElapsed(float frameTime);
    void Start(float x, float y, float z);
    void Update(float viewerX, float viewerY, float viewerZ);
    // The explosion pass. Without its quad buffer it draws nothing (the clocks still run).
    void Draw();

    // For tests and benches (read on the thread that drives the system).
    int GetNextExplosion() const { return m_nextExplosion; }
    const CExplosion& GetExplosion(int i) const { return *m_explosions[i]; }
    plat::VertexBuffer* GetQuadBuffer() const { return m_quadBuffer; }
    plat::Texture* GetAnimationTexture(int i) const { return m_textures[i]; }
    plat::Texture* GetFragmentTexture() const { return m_fragmentTexture; }

private:
    void LoadTexturesLocked();

    std::mutex m_lock;
    plat::GfxDevice* m_device;
    int32_t m_explosionCount = kExplosions;
    int32_t m_nextExplosion = 0;
    float m_frameTime = 0;
    plat::Texture* m_textures[CExplosion::kFrames] = {};
    std::unique_ptr<CExplosion> m_explosions[kExplosions];
    plat::VertexBuffer* m_quadBuffer = nullptr;
    plat::Texture* m_fragmentTexture = nullptr;
    CExplosionRandom m_random;
};
