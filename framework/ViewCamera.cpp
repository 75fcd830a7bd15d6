#include "framework/ViewCamera.h"

#include <cmath>

CViewCamera::CViewCamera() {
    SetView({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f});
    SetProjection(0.7853982f, 1.0f, 1.0f, 1000.0f);
}

void CViewCamera::SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up) {
    m_eye = eye;
    m_lookAt = lookAt;
    m_up = up;
    // An eye on its look-at point looks along +z; an up vector along the view (or none) is replaced
    // by another axis. The matrices stay finite, the parameters stay as given.
    D3DXVECTOR3 to = lookAt - eye;
    const bool onItsPoint = plat::Vec3LengthSq(to) == 0.0f;
    if (onItsPoint) to = {0.0f, 0.0f, 1.0f};
    plat::Vec3Normalize(&m_direction, &to);
    m_cross = plat::Vec3Cross(m_direction, up);
    D3DXVECTOR3 viewUp = up;
    const float upLength = plat::Vec3Length(up);
    if (!(plat::Vec3Length(plat::Vec3Cross(m_direction, up)) > 1e-6f * upLength) || upLength == 0.0f)
        viewUp = std::fabs(m_direction.y) < 0.9f ? D3DXVECTOR3{0.0f, 1.0f, 0.0f} : D3DXVECTOR3{0.0f, 0.0f, 1.0f};
    const D3DXVECTOR3 at = onItsPoint ? eye + m_direction : lookAt;
    plat::MatrixLookAtLH(&m_view, &eye, &at, &viewUp);
    plat::MatrixInverse(&m_billboard, nullptr, &m_view);
    m_billboard.m[3][0] = 0.0f;
    m_billboard.m[3][1] = 0.0f;
    m_billboard.m[3][2] = 0.0f;
}

void CViewCamera::SetProjection(float fieldOfView, float aspect, float nearPlane, float farPlane) {
    m_fieldOfView = fieldOfView;
    m_aspect = aspect;
    m_nearPlane = nearPlane;
    m_farPlane = farPlane;
    plat::MatrixPerspectiveFovLH(&m_projection, fieldOfView, aspect, nearPlane, farPlane);
}
