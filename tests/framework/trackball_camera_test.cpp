// The arc-ball control and the view camera: matrices against hand-computed ones.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/Trackball.h"
#include "framework/ViewCamera.h"
#include "support/MatrixChecks.h"

namespace {

using testsupport::ExpectMatrixNear;

LPARAM At(int x, int y) {
    return MAKELPARAM(x, y);
}


bool AllFinite(const D3DXMATRIX& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

D3DXMATRIX Translation(float x, float y, float z) {
    D3DXMATRIX m;
    plat::MatrixTranslation(&m, x, y, z);
    return m;
}

}  // namespace

TEST(Trackball, AMoveBeforeAnyPressKeepsTheOrientation) {
    // The first test of the file, so that the shared down point is still the program's zero.
    CTrackball t;
    t.SetWindowSize(100, 100, 1.0f);
    t.m_dragging = TRUE;  // as after a press handled by nobody
    t.HandleMouseMessage(nullptr, WM_MOUSEMOVE, MK_LBUTTON, At(80, 30));
    EXPECT_NEAR(plat::QuaternionLength(t.m_orientation), 1.0f, 1e-5f);
    EXPECT_TRUE(AllFinite(t.m_rotation));
}

TEST(Trackball, CursorToBall) {
    CTrackball t;
    t.SetWindowSize(100, 100, 1.0f);
    const D3DXVECTOR3 centre = t.ScreenToSphere(50, 50);
    EXPECT_FLOAT_EQ(centre.z, 1.0f);
    const D3DXVECTOR3 left = t.ScreenToSphere(25, 50);  // half way to the left edge: x grows to the left
    EXPECT_NEAR(left.x, 0.5f, 1e-6f);
    EXPECT_NEAR(left.z, std::sqrt(0.75f), 1e-6f);
    const D3DXVECTOR3 rim = t.ScreenToSphere(50, 100 + 50);  // below the ball: pulled onto the rim
    EXPECT_NEAR(rim.y, 1.0f, 1e-6f);
    EXPECT_EQ(rim.z, 0.0f);
    t.m_rightHanded = TRUE;
    const D3DXVECTOR3 mirrored = t.ScreenToSphere(25, 50);
    EXPECT_NEAR(mirrored.x, -0.5f, 1e-6f);
    EXPECT_NEAR(mirrored.z, left.z, 1e-6f);
}

TEST(Trackball, MouseSequencesGiveTheirMatrices) {
    struct Step {
        UINT message;
        WPARAM buttons;
        int x, y;
    };
    D3DXMATRIX quarterTurn;  // a left drag from the centre to the rim on the right turns 90 degrees about y
    {
        CTrackball probe;
        probe.SetWindowSize(100, 100, 1.0f);
        const D3DXVECTOR3 a = probe.ScreenToSphere(50, 50), b = probe.ScreenToSphere(100, 50);
        const D3DXVECTOR3 axis = plat::Vec3Normalized(plat::Vec3Cross(a, b));
        plat::MatrixRotationAxis(&quarterTurn, &axis, std::acos(plat::Vec3Dot(a, b)));
    }
    D3DXMATRIX identity;
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        D3DXMATRIX rotation, translation, translationStep;
        BOOL dragging;
    } cases[] = {
        {"left drag to the rim",
         {{WM_LBUTTONDOWN, MK_LBUTTON, 50, 50}, {WM_MOUSEMOVE, MK_LBUTTON, 100, 50}},
         quarterTurn,
         identity,
         identity,
         TRUE},
        {"left drag and back",
         {{WM_LBUTTONDOWN, MK_LBUTTON, 50, 50},
          {WM_MOUSEMOVE, MK_LBUTTON, 80, 60},
          {WM_MOUSEMOVE, MK_LBUTTON, 50, 50},
          {WM_LBUTTONUP, 0, 50, 50}},
         identity,
         identity,
         identity,
         FALSE},
        {"right drag",
         {{WM_RBUTTONDOWN, MK_RBUTTON, 50, 50}, {WM_MOUSEMOVE, MK_RBUTTON, 60, 40}},
         identity,
         Translation(0.2f, 0.2f, 0.0f),
         Translation(0.2f, 0.2f, 0.0f),
         FALSE},
        {"right and middle together move in the view plane",
         {{WM_RBUTTONDOWN, MK_RBUTTON | MK_MBUTTON, 50, 50}, {WM_MOUSEMOVE, MK_RBUTTON | MK_MBUTTON, 60, 40}},
         identity,
         Translation(0.2f, 0.2f, 0.0f),
         Translation(0.2f, 0.2f, 0.0f),
         FALSE},
        {"middle drag, twice",
         {{WM_MBUTTONDOWN, MK_MBUTTON, 50, 50}, {WM_MOUSEMOVE, MK_MBUTTON, 50, 60}, {WM_MOUSEMOVE, MK_MBUTTON, 50, 70}},
         identity,
         Translation(0.0f, 0.0f, -1.0f),
         Translation(0.0f, 0.0f, -0.5f),
         FALSE},
        {"a move with no button held changes nothing",
         {{WM_MOUSEMOVE, 0, 10, 10}},
         identity,
         identity,
         identity,
         FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackball t;
        t.SetWindowSize(100, 100, 1.0f);
        for (const Step& s : c.steps) EXPECT_TRUE(t.HandleMouseMessage(nullptr, s.message, s.buttons, At(s.x, s.y)));
        ExpectMatrixNear(t.m_rotation, c.rotation);
        ExpectMatrixNear(t.m_translation, c.translation);
        ExpectMatrixNear(t.m_translationStep, c.translationStep);
        EXPECT_EQ(t.m_dragging, c.dragging);
    }
    CTrackball t;
    for (UINT m : {WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_KEYDOWN})
        EXPECT_FALSE(t.HandleMouseMessage(nullptr, m, 0, At(1, 1))) << m;
}

TEST(Trackball, UndefinedTurnsAndEmptyWindowsLeaveTheOrientationWhole) {
    // Two opposite rim points: no rotation turns one into the other along the ball.
    CTrackball t;
    t.SetWindowSize(100, 100, 1.0f);
    t.HandleMouseMessage(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, At(0, 50));
    t.HandleMouseMessage(nullptr, WM_MOUSEMOVE, MK_LBUTTON, At(100, 50));
    EXPECT_NEAR(plat::QuaternionLength(t.m_orientation), 1.0f, 1e-5f);
    EXPECT_TRUE(AllFinite(t.m_rotation));

    // A zero-size window: every point is the centre, moves are no steps.
    CTrackball empty;
    empty.SetWindowSize(0, 0, 1.0f);
    const D3DXVECTOR3 p = empty.ScreenToSphere(5, 5);
    EXPECT_EQ(p.z, 1.0f);
    empty.HandleMouseMessage(nullptr, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
    empty.HandleMouseMessage(nullptr, WM_MOUSEMOVE, MK_LBUTTON, At(9, 9));
    empty.HandleMouseMessage(nullptr, WM_RBUTTONDOWN, MK_RBUTTON, At(5, 5));
    empty.HandleMouseMessage(nullptr, WM_MOUSEMOVE, MK_RBUTTON, At(9, 9));
    EXPECT_NEAR(plat::QuaternionLength(empty.m_orientation), 1.0f, 1e-5f);
    EXPECT_TRUE(AllFinite(empty.m_rotation));
    EXPECT_TRUE(AllFinite(empty.m_translation));
}

TEST(ViewCamera, MatricesForEyeLookAtAndUp) {
    CViewCamera c;
    D3DXMATRIX identity;
    ExpectMatrixNear(c.m_view, identity);
    ExpectMatrixNear(c.m_billboard, identity);
    EXPECT_NEAR(c.m_direction.z, 1.0f, 1e-6f);
    EXPECT_NEAR(c.m_cross.x, -1.0f, 1e-6f);
    D3DXMATRIX projection;
    plat::MatrixPerspectiveFovLH(&projection, 0.7853982f, 1.0f, 1.0f, 1000.0f);
    ExpectMatrixNear(c.m_projection, projection);

    // The cross vector keeps the up vector's length.
    c.SetView({0, 0, 0}, {0, 0, 2}, {0, 2, 0});
    EXPECT_NEAR(c.m_cross.x, -2.0f, 1e-6f);

    // At (5, 0, 0) looking at the origin: the view turns -x into +z; the billboard only rotates.
    c.SetView({5, 0, 0}, {0, 0, 0}, {0, 1, 0});
    D3DXVECTOR3 inView;
    const D3DXVECTOR3 origin{0, 0, 0};
    plat::Vec3TransformCoord(&inView, &origin, &c.m_view);
    EXPECT_NEAR(inView.z, 5.0f, 1e-5f);
    EXPECT_NEAR(inView.x, 0.0f, 1e-5f);
    EXPECT_EQ(c.m_billboard.m[3][0], 0.0f);
    EXPECT_EQ(c.m_billboard.m[3][1], 0.0f);
    EXPECT_EQ(c.m_billboard.m[3][2], 0.0f);
    const D3DXVECTOR3 faceNormal{0, 0, -1};  // a billboard's face turned to the viewer at +x
    D3DXVECTOR3 turned;
    plat::Vec3TransformNormal(&turned, &faceNormal, &c.m_billboard);
    EXPECT_NEAR(turned.x, 1.0f, 1e-5f);

    c.SetProjection(1.0f, 2.0f, 0.5f, 100.0f);
    plat::MatrixPerspectiveFovLH(&projection, 1.0f, 2.0f, 0.5f, 100.0f);
    ExpectMatrixNear(c.m_projection, projection);
}

TEST(ViewCamera, DegenerateViewsStillGiveAView) {
    // Each still gives a proper view: finite, a pure rotation and translation, its billboard its inverse.
    const struct {
        const char* name;
        D3DXVECTOR3 eye, at, up;
    } cases[] = {
        {"on its own look-at point", {3, 3, 3}, {3, 3, 3}, {0, 1, 0}},
        {"up along the view", {0, 0, 0}, {0, 5, 0}, {0, 1, 0}},
        {"no up at all", {0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CViewCamera c;
        c.SetView(k.eye, k.at, k.up);
        EXPECT_TRUE(AllFinite(c.m_view));
        EXPECT_TRUE(AllFinite(c.m_billboard));
        EXPECT_NEAR(plat::MatrixDeterminant(&c.m_view), 1.0f, 1e-4f);
        D3DXMATRIX product = c.m_billboard * c.m_view;  // the rotations undo each other
        product.m[3][0] = product.m[3][1] = product.m[3][2] = 0.0f;
        ExpectMatrixNear(product, D3DXMATRIX{});
        EXPECT_EQ(c.m_up.y, k.up.y);  // the parameters stay as given
    }
}
