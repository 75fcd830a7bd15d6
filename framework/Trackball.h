// CTrackball: the window's mouse messages as an orientation and a translation. A left drag turns an
// arc-ball under the cursor, a right drag moves in the view plane, a middle drag towards or away
// from the viewer. The application feeds it its mouse messages and reads the matrices.
// Used on the window's thread only.
#pragma once

#include "framework/D3DNames.h"
#include "platform/window/Window.h"

class CTrackball {
public:
    CTrackball();

    void SetWindowSize(int width, int height, float radius);
    void SetMoveRadius(float radius) { m_moveRadius = radius; }
    // The client point on the unit ball: x grows to the left of the centre, y downwards.
    D3DXVECTOR3 ScreenToSphere(int x, int y) const;
    // TRUE for the messages it handles.
    BOOL HandleMouseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    int m_width = 0;
    int m_height = 0;
    float m_radius = 0.0f;
    float m_moveRadius = 1.0f;
    D3DXQUATERNION m_downOrientation;
    D3DXQUATERNION m_orientation;
    D3DXMATRIX m_rotation;
    D3DXMATRIX m_rotationStep;
    D3DXMATRIX m_translation;
    D3DXMATRIX m_translationStep;
    BOOL m_dragging = FALSE;
    BOOL m_rightHanded = FALSE;
};
