// One frame of draws as the device layer sent them to GL, read back from GL itself at every draw
// (glGet), and played again with plain OpenGL: the same buffers, textures, vertices and state, each
// state sent only where it differs from the draw before. It is the reference the layer's own frame is
// measured against.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/gfx/Device.h"
#include "platform/gfx/GlHeaders.h"

namespace benchsupport {

class GlFrame {
public:
    // From the device's draw hook, just before the layer's own draw call.
    void Capture(const plat::GfxDevice::GlDrawCall& call);
    // Turns the captured draws into the plain GL commands: the whole state before the first draw,
    // then only what changes.
    void Finish();
    // Clears and draws the frame into the framebuffer the layer drew into.
    void Play() const;
    size_t draws() const { return states_.size(); }
    uint64_t vertices() const { return vertices_; }  // drawn vertices (or indices)

    struct Array {
        GLint enabled = 0, size = 0, type = 0, stride = 0, buffer = 0;
        const void* pointer = nullptr;
    };
    struct Unit {
        GLint enabled = 0, binding = 0, envMode = 0, coordReplace = 0;
        std::array<GLint, 14> combine{};
        std::array<GLfloat, 2> scale{};
        std::array<GLfloat, 4> envColor{};
        Array coords;
    };
    struct Light {
        GLint on = 0;
        std::array<GLfloat, 4> ambient{}, diffuse{}, specular{}, position{};
        std::array<GLfloat, 3> spotDirection{}, attenuation{};
        std::array<GLfloat, 2> spot{};  // exponent, cut-off
    };
    struct Uniform {
        GLint location = -1;
        GLenum type = 0;
        std::array<GLfloat, 4> value{};
    };
    struct State {
        GLint framebuffer = 0;
        std::array<GLint, 4> viewport{};
        std::array<GLfloat, 2> depthRange{};
        uint32_t caps = 0;
        GLint depthMask = 0, depthFunc = 0, blendSrc = 0, blendDst = 0, blendEquation = 0, alphaFunc = 0;
        GLfloat alphaRef = 0;
        GLint cullFace = 0, frontFace = 0, shadeModel = 0, provoking = 0, polygonMode = 0;
        std::array<GLint, 4> colorMask{};
        GLint fogMode = 0, fogDistance = 0;
        GLfloat fogStart = 0, fogEnd = 0, fogDensity = 0;
        std::array<GLfloat, 4> fogColor{}, lightModelAmbient{};
        GLint localViewer = 0, colorMaterialMode = 0;
        std::array<std::array<GLfloat, 4>, 4> material{};
        GLfloat shininess = 0;
        std::array<Light, 8> lights;
        std::array<GLfloat, 16> projection{}, modelview{};
        GLfloat pointSize = 0, pointMin = 0, pointMax = 0;
        std::array<GLfloat, 3> pointAttenuation{};
        GLint program = 0;
        std::vector<Uniform> uniforms;
        std::array<GLfloat, 4> color{};
        std::array<GLfloat, 3> normal{};
        std::array<Unit, 8> units;
        Array vertex, normals, colors;
        GLint elementBuffer = 0;
        // The draw.
        GLenum mode = 0;
        GLsizei count = 0;
        GLenum indexType = 0;
        const void* indices = nullptr;
    };

private:
    struct Command {
        uint16_t op;
        GLenum a = 0, b = 0;
        GLint i[4] = {};
        GLfloat f[4] = {};
        const void* p = nullptr;
    };
    void Emit(const State* before, const State& s);
    const void* Keep(const void* from, size_t bytes);

    std::vector<State> states_;
    std::vector<Command> commands_;
    std::vector<std::array<GLfloat, 16>> matrices_;
    std::map<std::pair<GLint, GLint>, std::array<GLfloat, 4>> uniformsGiven_;
    std::vector<std::unique_ptr<uint8_t[]>> copies_;
    int units_ = 1;
    uint64_t vertices_ = 0;
    GLint framebuffer_ = 0;
    std::array<GLfloat, 4> clearColor_{};
};

}  // namespace benchsupport
