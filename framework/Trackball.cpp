#include "framework/Trackball.h"

#include <cmath>

namespace {

// Shared by every trackball, as the mouse is: the cursor where a right or middle drag last stood,
// and the ball point where the left button last went down.
int g_savedX = 0;
int g_savedY = 0;
D3DXVECTOR3 g_downVector{0.0f, 0.0f, 0.0f};

}  // namespace

CTrackball::CTrackball() {
    plat::QuaternionIdentity(&m_downOrientation);
    plat::QuaternionIdentity(&m_orientation);
    plat::MatrixIdentity(&m_rotation);
    plat::MatrixIdentity(&m_rotationStep);
    plat::MatrixIdentity(&m_translation);
    plat::MatrixIdentity(&m_translationStep);
}

void CTrackball::SetWindowSize(int width, int height, float radius) {
    m_width = width;
    m_height = height;
    m_radius = radius;
}

D3DXVECTOR3 CTrackball::ScreenToSphere(int cx, int cy) const {
    // Without a window (or a ball) of any size every point is the centre.
    const float sx = m_radius * static_cast<float>(m_width) * 0.5f;
    const float sy = m_radius * static_cast<float>(m_height) * 0.5f;
    if (sx == 0.0f || sy == 0.0f || !std::isfinite(sx) || !std::isfinite(sy)) return {0.0f, 0.0f, 1.0f};
    float x = static_cast<float>(m_width / 2 - cx) / sx;
    float y = static_cast<float>(cy - m_height / 2) / sy;
    if (m_rightHanded) {
        x = -x;
        y = -y;
    }
    const float mag = x * x + y * y;
    if (mag > 1.0f) {
        const float scale = 1.0f / std::sqrt(mag);
        return {x * scale, y * scale, 0.0f};
    }
    return {x, y, std::sqrt(1.0f - mag)};
}

BOOL CTrackball::HandleMouseMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    const int x = LOWORD(static_cast<uintptr_t>(lParam));
    const int y = HIWORD(static_cast<uintptr_t>(lParam));
    switch (message) {
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            g_savedX = x;
            g_savedY = y;
            return TRUE;
        case WM_LBUTTONDOWN:
            m_dragging = TRUE;
            g_downVector = ScreenToSphere(x, y);
            m_downOrientation = m_orientation;
            return TRUE;
        case WM_LBUTTONUP:
            m_dragging = FALSE;
            return TRUE;
        case WM_MOUSEMOVE:
            break;
        default:
            return FALSE;
    }
    if (wParam & MK_LBUTTON) {
        if (m_dragging) {
            const D3DXVECTOR3 current = ScreenToSphere(x, y);
            D3DXVECTOR3 a, b, h;
            plat::Vec3Normalize(&a, &g_downVector);
            plat::Vec3Normalize(&b, &current);
            const D3DXVECTOR3 sum = a + b;
            plat::Vec3Normalize(&h, &sum);
            const D3DXVECTOR3 axis = plat::Vec3Cross(a, h);
            const D3DXQUATERNION q{axis.x, axis.y, axis.z, plat::Vec3Dot(a, h)};
            // No down point yet (a move before any press) or two opposite rim points: no rotation
            // is defined, and a zero quaternion would collapse the orientation.
            if (plat::QuaternionLength(q) > 1e-6f) {
                plat::QuaternionMultiply(&m_orientation, &m_downOrientation, &q);
                plat::MatrixRotationQuaternion(&m_rotationStep, &q);
            } else {
                plat::MatrixIdentity(&m_rotationStep);
            }
        } else {
            plat::MatrixIdentity(&m_rotationStep);
        }
        plat::MatrixRotationQuaternion(&m_rotation, &m_orientation);
        m_dragging = TRUE;
    } else if (wParam & (MK_RBUTTON | MK_MBUTTON)) {
        // A window without height or width has no view plane to move in.
        if (m_width != 0 && m_height != 0) {
            const float dy = static_cast<float>(g_savedY - y) * m_moveRadius / static_cast<float>(m_height);
            if (wParam & MK_RBUTTON) {
                const float dx = static_cast<float>(g_savedX - x) * m_moveRadius / static_cast<float>(m_width);
                plat::MatrixTranslation(&m_translationStep, -2.0f * dx, 2.0f * dy, 0.0f);
            } else {
                plat::MatrixTranslation(&m_translationStep, 0.0f, 0.0f, 5.0f * dy);
            }
            plat::MatrixMultiply(&m_translation, &m_translation, &m_translationStep);
        }
        g_savedX = x;
        g_savedY = y;
    }
    return TRUE;
}
