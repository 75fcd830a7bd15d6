/*
 * Keeps a camera matrix and its inverse, the view matrix, in step under one lock. Update turns the
 * camera part of the way towards a target and hands the view to the device, while SetTarget jumps
 * there at once. The turn is scaled by the stored frame time, so SetFrameTime has to run before
 * Update in each frame.
 */
#include "game/ChaseCamera.h"

using plat::Matrix;

namespace {

// Row 3 := (0, 0, 0, 1) and the fourth column of rows 0 to 2 := 0.
Matrix RotationPart(const Matrix& m) {
    Matrix r = m;
    for (int i = 0; i < 3; ++i) r.m[i][3] = 0.0f;
    r.m[3][0] = r.m[3][1] = r.m[3][2] = 0.0f;
    r.m[3][3] = 1.0f;
    return r;
}

// A matrix without an inverse yields the identity, so the result can be used unchecked.
Matrix Inverse(const Matrix& m) {
    Matrix out;
    if (!plat::MatrixInverse(&out, nullptr, &m)) plat::MatrixIdentity(&out);
    return out;
}

}  // namespace

void CChaseCamera::Init(plat::GfxDevice* device) {
    m_device = device;
    std::lock_guard<std::mutex> lock(m_lock);
    plat::MatrixIdentity(&m_camera);
}

void CChaseCamera::SetDevice(plat::GfxDevice* device) {
    m_device = device;
}

void CChaseCamera::SetFrameTime(float seconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frameTime = seconds;
}

void CChaseCamera::SetTarget(Matrix target) {
    const Matrix view = Inverse(target);
    std::lock_guard<std::mutex> lock(m_lock);
    m_camera = target;
    m_view = view;
}

void CChaseCamera::Update(Matrix target) {
    Matrix view;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A frame of 0.02 s covers 0.2 of the remaining turn; from 0.1 s on the cap makes it the
        // whole turn, without overshoot.
        float t = 10.0f * m_frameTime;
        if (t > 1.0f) t = 1.0f;
        const Matrix a = RotationPart(m_camera);
        const Matrix b = RotationPart(target);
        // The turn that leads from a to b: applied in front of a it gives b again, which is why
        // the shortened turn is multiplied as rs * a.
        const Matrix rel = b * Inverse(a);
        plat::Quat q, identity, qs;
        plat::QuaternionRotationMatrix(&q, &rel);
        plat::QuaternionSlerp(&qs, &identity, &q, t);
        Matrix rs;
        plat::MatrixRotationQuaternion(&rs, &qs);
        const Matrix orientation = rs * a;
        const plat::Vec3 old(m_camera.m[3][0], m_camera.m[3][1], m_camera.m[3][2]);
        const plat::Vec3 aim(target.m[3][0], target.m[3][1], target.m[3][2]);
        const plat::Vec3 pos = old + (aim - old);
        Matrix move;
        plat::MatrixTranslation(&move, pos.x, pos.y, pos.z);
        m_camera = orientation * move;
        m_view = Inverse(m_camera);
        view = m_view;
    }
    // Uses the local copy, because the lock has already been released here.
    if (m_device) m_device->SetTransform(D3DTS_VIEW, &view);
}

void CChaseCamera::GetRotation(Matrix* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    *out = m_camera;
    out->m[3][0] = out->m[3][1] = out->m[3][2] = 0.0f;
}

plat::Vec3 CChaseCamera::GetPosition() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return {m_camera.m[3][0], m_camera.m[3][1], m_camera.m[3][2]};
}

Matrix CChaseCamera::GetCameraMatrix() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_camera;
}

Matrix CChaseCamera::GetViewMatrix() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_view;
}
