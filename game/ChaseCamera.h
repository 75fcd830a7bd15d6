// The cockpit camera: sits at the own ship's position and follows its orientation with a short lag
// (a fraction 10 * frame time of the remaining turn per frame), translation immediate; sets the
// device's view transform.
//
// Threads: Init, SetDevice, SetFrameTime, Update and GetRotation run on the game thread. SetTarget
// (the snap on the own ship's join and respawn) may come from another thread; the camera's own lock
// keeps both matrices whole. The lock is never held while the device is called or another lock taken.
#pragma once

#include <mutex>

#include "platform/gfx/Device.h"
#include "platform/math/Math.h"

class CChaseCamera {
public:
    CChaseCamera() = default;
    ~CChaseCamera() = default;

    void Init(plat::GfxDevice* device);
    void SetDevice(plat::GfxDevice* device);
    void SetFrameTime(float seconds);
    // Camera := target, view := its inverse; the device is not touched.
    void SetTarget(plat::Matrix target);
    // Eases towards the target's orientation, takes its position, sets the device's view.
    void Update(plat::Matrix target);
    // The camera matrix with its position cleared (the fourth element of row 3 kept).
    void GetRotation(plat::Matrix* out) const;
    plat::Vec3 GetPosition() const;

    // For tests and the drawing code.
    plat::Matrix GetCameraMatrix() const;
    plat::Matrix GetViewMatrix() const;

private:
    plat::GfxDevice* m_device = nullptr;
    float m_frameTime = 0.0f;
    mutable std::mutex m_lock;
    plat::Matrix m_camera;
    plat::Matrix m_view;
};
