// CViewCamera: a viewer's parameters and the matrices made from them: a left-handed view from an
// eye, a look-at point and an up vector, the billboard matrix that turns flat things to the viewer,
// and a left-handed perspective projection. Every field is there to read; the setters keep the
// matrices in step with the parameters.
#pragma once

#include "framework/D3DNames.h"

class CViewCamera {
public:
    CViewCamera();

    void SetView(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up);
    void SetProjection(float fieldOfView, float aspect, float nearPlane, float farPlane);

    D3DXVECTOR3 m_eye;
    D3DXVECTOR3 m_lookAt;
    D3DXVECTOR3 m_up;         // as given, not normalised
    D3DXVECTOR3 m_direction;  // from the eye to the look-at point, normalised
    D3DXVECTOR3 m_cross;      // direction x up, with the up vector's length
    D3DXMATRIX m_view;
    D3DXMATRIX m_billboard;
    float m_fieldOfView = 0.0f;
    float m_aspect = 0.0f;
    float m_nearPlane = 0.0f;
    float m_farPlane = 0.0f;
    D3DXMATRIX m_projection;
};
