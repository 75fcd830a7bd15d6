// Small matrix helpers shared by the tests of the world's objects.
#pragma once

#include <gtest/gtest.h>

#include "platform/math/Math.h"

namespace testsupport {

// A pose turned by yaw about y, then moved to at.
inline plat::Matrix Pose(float yaw, plat::Vec3 at) {
    plat::Matrix r, t;
    plat::MatrixRotationY(&r, yaw);
    plat::MatrixTranslation(&t, at.x, at.y, at.z);
    return r * t;
}

inline void ExpectMatrixNear(const plat::Matrix& got, const plat::Matrix& want, float tol = 1e-4f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], tol) << "element " << r << "," << c;
}

}  // namespace testsupport
