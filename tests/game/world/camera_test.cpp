// CChaseCamera on a real device: the eased orientation, the immediate position, the view transform
// and the snap of the player table's join.
#include <gtest/gtest.h>

#include <cmath>

#include "game/ChaseCamera.h"
#include "game/PlayerTable.h"
#include "support/DeviceFixture.h"
#include "support/MatrixChecks.h"

using plat::Matrix;
using plat::Vec3;
using testsupport::ExpectMatrixNear;
using testsupport::Pose;

namespace {

Matrix Inverse(const Matrix& m) {
    Matrix out;
    plat::MatrixInverse(&out, nullptr, &m);
    return out;
}

class CameraTest : public testsupport::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (!dev_) return;
        camera.Init(dev_);
    }
    Matrix DeviceView() {
        Matrix v;
        dev_->GetTransform(D3DTS_VIEW, &v);
        return v;
    }
    CChaseCamera camera;
};

TEST_F(CameraTest, FrameTimeZeroKeepsOrientationTakesPosition) {
    camera.SetFrameTime(0.0f);
    camera.Update(Pose(1.0f, {10, 20, 30}));
    ExpectMatrixNear(camera.GetCameraMatrix(), Pose(0, {10, 20, 30}));
    ExpectMatrixNear(DeviceView(), Inverse(Pose(0, {10, 20, 30})));
    ExpectMatrixNear(camera.GetViewMatrix(), DeviceView());
}

TEST_F(CameraTest, LongFrameTakesTheTarget) {
    for (float dt : {0.1f, 0.5f, 3.0f}) {
        SCOPED_TRACE(dt);
        camera.SetTarget(Pose(-0.4f, {1, 1, 1}));
        camera.SetFrameTime(dt);
        const Matrix target = Pose(2.0f, {-5, 6, 70}) * Pose(0, {});
        camera.Update(target);
        ExpectMatrixNear(camera.GetCameraMatrix(), target);
        ExpectMatrixNear(DeviceView(), Inverse(target));
    }
}

// A 90-degree yaw with t = 0.5 turns the camera by 45 degrees, about its own up axis.
TEST_F(CameraTest, HalfWayAfterNinetyDegreeYaw) {
    for (float start : {0.0f, 1.0f}) {
        SCOPED_TRACE(start);
        camera.SetTarget(Pose(start, {}));
        camera.SetFrameTime(0.05f);
        camera.Update(Pose(start + plat::kPi / 2, {0, 0, 5}));
        ExpectMatrixNear(camera.GetCameraMatrix(), Pose(start + plat::kPi / 4, {0, 0, 5}));
        // Another frame covers half of the remaining 45 degrees.
        camera.Update(Pose(start + plat::kPi / 2, {0, 0, 5}));
        ExpectMatrixNear(camera.GetCameraMatrix(), Pose(start + 3 * plat::kPi / 8, {0, 0, 5}));
    }
    // From a pitched camera the yaw is about the camera's own up axis: B = RotY(90) A goes to RotY(45) A.
    Matrix pitch, yaw90, yaw45;
    plat::MatrixRotationX(&pitch, 0.5f);
    plat::MatrixRotationY(&yaw90, plat::kPi / 2);
    plat::MatrixRotationY(&yaw45, plat::kPi / 4);
    camera.SetTarget(pitch);
    camera.SetFrameTime(0.05f);
    camera.Update(yaw90 * pitch);
    ExpectMatrixNear(camera.GetCameraMatrix(), yaw45 * pitch);
    // At 60 frames a second a sixth of the turn per frame.
    camera.SetTarget(Pose(0, {}));
    camera.SetFrameTime(1.0f / 60);
    camera.Update(Pose(plat::kPi / 2, {}));
    ExpectMatrixNear(camera.GetCameraMatrix(), Pose(plat::kPi / 12, {}));
}

TEST_F(CameraTest, SnapLeavesDeviceAloneAndHolds) {
    const Matrix before = DeviceView();
    const Matrix spawn = Pose(0.7f, {100, -20, 300});
    camera.SetTarget(spawn);
    ExpectMatrixNear(DeviceView(), before);
    ExpectMatrixNear(camera.GetCameraMatrix(), spawn);
    ExpectMatrixNear(camera.GetViewMatrix(), Inverse(spawn));
    camera.SetFrameTime(1.0f / 60);
    camera.Update(spawn);
    ExpectMatrixNear(camera.GetCameraMatrix(), spawn);
    ExpectMatrixNear(DeviceView(), Inverse(spawn));
    Matrix rot;
    camera.GetRotation(&rot);
    ExpectMatrixNear(rot, Pose(0.7f, {}));
    EXPECT_EQ(rot.m[3][3], 1.0f);
    EXPECT_TRUE(camera.GetPosition() == Vec3(spawn.m[3][0], spawn.m[3][1], spawn.m[3][2]));
}

// The own ship's join snaps the camera onto its spawn pose; the next frame's update keeps it there.
TEST_F(CameraTest, SnapOnJoin) {
    CPlayerTable table(dev_, &camera);
    const Matrix spawn = Pose(-1.2f, {-400, 50, 900});
    table.SetSpawnPoint(3, spawn);
    camera.SetFrameTime(1.0f / 60);
    camera.Update(Pose(2.0f, {}));
    table.JoinShip(1, 0, 0, TRUE, "me", 3);
    ExpectMatrixNear(camera.GetCameraMatrix(), spawn);
    Matrix ship;
    table.GetLocalMatrix(&ship);
    camera.Update(ship);
    ExpectMatrixNear(camera.GetCameraMatrix(), spawn);
    ExpectMatrixNear(DeviceView(), Inverse(spawn));
}

}  // namespace
