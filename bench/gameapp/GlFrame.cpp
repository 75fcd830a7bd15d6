/*
 * Records the OpenGL state behind the draw calls of one frame and plays the frame back as a lean
 * list of GL commands. Capture runs once for each draw and reads the whole state from GL into a
 * snapshot; Finish compares neighbouring snapshots through Emit and writes only the differences as
 * commands; Play clears the target and issues them. The order is therefore all Captures, then
 * Finish, then any number of Plays. Client-memory vertices and indices are copied, but textures,
 * buffers, programs and framebuffers are kept by name only, so they must still exist, with their
 * contents, in the context that plays the frame.
 */
#include "bench/gameapp/GlFrame.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace benchsupport {

namespace {

// The switches the layer uses, one bit each in State::caps.
constexpr GLenum kCaps[] = {GL_DEPTH_TEST,     GL_BLEND,        GL_ALPHA_TEST,
                            GL_CULL_FACE,      GL_FOG,          GL_LIGHTING,
                            GL_COLOR_MATERIAL, GL_POINT_SPRITE, GL_VERTEX_PROGRAM_POINT_SIZE,
                            GL_NORMALIZE,      GL_STENCIL_TEST, GL_DITHER};
// Capture stores the value of entry c in combine[c] and Emit sends it back under the same entry,
// so both depend on this one order and on the count of 14.
constexpr GLenum kCombine[14] = {GL_COMBINE_RGB,    GL_COMBINE_ALPHA, GL_SOURCE0_RGB,   GL_SOURCE1_RGB,
                                 GL_SOURCE2_RGB,    GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA,
                                 GL_OPERAND0_RGB,   GL_OPERAND1_RGB,  GL_OPERAND2_RGB,  GL_OPERAND0_ALPHA,
                                 GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA};

// Emit chooses the operands for each of these and Play reads them back, so a new entry needs a
// matching change in both. kUniform fills i[0] with the location and f[0] to f[3] with the value
// in the same command, so those two arrays must not share storage.
enum Op : uint16_t {
    kEnable,
    kDisable,
    kEnableClient,
    kDisableClient,
    kActiveTexture,
    kClientActiveTexture,
    kBindFramebuffer,
    kViewport,
    kDepthRange,
    kDepthMask,
    kDepthFunc,
    kBlendFunc,
    kBlendEquation,
    kAlphaFunc,
    kCullFace,
    kFrontFace,
    kShadeModel,
    kProvoking,
    kPolygonMode,
    kColorMask,
    kFogi,
    kFogf,
    kFogfv,
    kLightModelfv,
    kLightModeli,
    kColorMaterial,
    kMaterialfv,
    kMaterialf,
    kLightfv,
    kLightf,
    kLoadMatrix,
    kPointSize,
    kPointParameterf,
    kPointParameterfv,
    kUseProgram,
    kUniform,
    kBindTexture,
    kTexEnvi,
    kTexEnvf,
    kTexEnvfv,
    kBindBuffer,
    kVertexPointer,
    kNormalPointer,
    kColorPointer,
    kTexCoordPointer,
    kColor,
    kNormal,
    kDrawArrays,
    kDrawElements,
};

// Serves both index types and array component types. What is neither an unsigned byte nor an
// unsigned short counts as four bytes, which fits GL_UNSIGNED_INT and GL_FLOAT.
size_t TypeBytes(GLenum type) {
    switch (type) {
        case GL_UNSIGNED_BYTE:
            return 1;
        case GL_UNSIGNED_SHORT:
            return 2;
        default:
            return 4;
    }
}

// Reads one vertex array's description. Pass 0 as size for normals, since GL has no such query,
// and set the size afterwards. For texture coordinates the answer depends on the client active
// unit, which the caller must select first. With a buffer bound to the array, the pointer is a
// byte offset into it and not an address.
void GetArray(GLenum enable, GLenum size, GLenum type, GLenum stride, GLenum pointer, GLenum buffer,
              GlFrame::Array* a) {
    a->enabled = glIsEnabled(enable);
    if (size) glGetIntegerv(size, &a->size);
    glGetIntegerv(type, &a->type);
    glGetIntegerv(stride, &a->stride);
    void* p = nullptr;
    glGetPointerv(pointer, &p);
    a->pointer = p;
    glGetIntegerv(buffer, &a->buffer);
}

}  // namespace

// The copy belongs to copies_ and its address stays good while that list grows, because only the
// owning pointers move, not the blocks. Snapshots and commands hold these addresses, so copies_
// may not be emptied while either is in use.
const void* GlFrame::Keep(const void* from, size_t bytes) {
    copies_.emplace_back(new uint8_t[bytes]);
    std::memcpy(copies_.back().get(), from, bytes);
    return copies_.back().get();
}

// Must run while the state of the draw is in place and the caller's arrays are still readable. It
// changes GL only in the two texture unit selectors, which it puts back, and it clears pending GL
// errors.
void GlFrame::Capture(const plat::GfxDevice::GlDrawCall& call) {
    // Asked once, at the first draw. The clear colour found here is the one Play uses for the
    // whole frame. The unit count is held between 1 and 8 and bounds each later loop over the
    // units.
    if (states_.empty()) {
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units_);
        units_ = std::clamp(units_, 1, 8);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor_.data());
    }
    State s;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.framebuffer);
    // Overwritten at each draw, so after the frame it names the last draw's framebuffer, which is
    // the one Play binds and clears first.
    framebuffer_ = s.framebuffer;
    glGetIntegerv(GL_VIEWPORT, s.viewport.data());
    glGetFloatv(GL_DEPTH_RANGE, s.depthRange.data());
    for (size_t i = 0; i < std::size(kCaps); ++i)
        if (glIsEnabled(kCaps[i])) s.caps |= 1u << i;
    glGetIntegerv(GL_DEPTH_WRITEMASK, &s.depthMask);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    glGetIntegerv(GL_BLEND_SRC, &s.blendSrc);
    glGetIntegerv(GL_BLEND_DST, &s.blendDst);
    glGetIntegerv(GL_BLEND_EQUATION, &s.blendEquation);
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &s.alphaFunc);
    glGetFloatv(GL_ALPHA_TEST_REF, &s.alphaRef);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cullFace);
    glGetIntegerv(GL_FRONT_FACE, &s.frontFace);
    glGetIntegerv(GL_SHADE_MODEL, &s.shadeModel);
    glGetIntegerv(GL_PROVOKING_VERTEX, &s.provoking);
    // GL answers with two values, front and back, so a single integer would be overrun. Only the
    // front one is kept, and Play applies it to both faces.
    GLint polygon[2];
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    s.polygonMode = polygon[0];
    glGetIntegerv(GL_COLOR_WRITEMASK, s.colorMask.data());
    glGetIntegerv(GL_FOG_MODE, &s.fogMode);
    // This query belongs to an NV extension. Where it is not supported GL raises an error and
    // writes nothing; Emit passes on only a non-zero mode.
    glGetIntegerv(GL_FOG_DISTANCE_MODE_NV, &s.fogDistance);
    // Empties the error flags, so that an unsupported query above is not later blamed on an
    // unrelated call. GL may hold several flags, hence the loop.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGetFloatv(GL_FOG_START, &s.fogStart);
    glGetFloatv(GL_FOG_END, &s.fogEnd);
    glGetFloatv(GL_FOG_DENSITY, &s.fogDensity);
    glGetFloatv(GL_FOG_COLOR, s.fogColor.data());
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, s.lightModelAmbient.data());
    glGetIntegerv(GL_LIGHT_MODEL_LOCAL_VIEWER, &s.localViewer);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &s.colorMaterialMode);
    const GLenum material[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
    // Read from the front face; Play sets front and back alike.
    for (int i = 0; i < 4; ++i) glGetMaterialfv(GL_FRONT, material[i], s.material[i].data());
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &s.shininess);
    for (int i = 0; i < 8; ++i) {
        Light& l = s.lights[i];
        GLenum L = GL_LIGHT0 + i;
        l.on = glIsEnabled(L);
        // A light that is off keeps its default fields, so stale parameters of an unused light
        // cannot count as a difference.
        if (!l.on) continue;
        glGetLightfv(L, GL_AMBIENT, l.ambient.data());
        glGetLightfv(L, GL_DIFFUSE, l.diffuse.data());
        glGetLightfv(L, GL_SPECULAR, l.specular.data());
        // GL returns the position and the spot direction already transformed to eye space. Emit
        // has to send them back under an identity modelview for that reason.
        glGetLightfv(L, GL_POSITION, l.position.data());
        glGetLightfv(L, GL_SPOT_DIRECTION, l.spotDirection.data());
        glGetLightfv(L, GL_SPOT_EXPONENT, &l.spot[0]);
        glGetLightfv(L, GL_SPOT_CUTOFF, &l.spot[1]);
        glGetLightfv(L, GL_CONSTANT_ATTENUATION, &l.attenuation[0]);
        glGetLightfv(L, GL_LINEAR_ATTENUATION, &l.attenuation[1]);
        glGetLightfv(L, GL_QUADRATIC_ATTENUATION, &l.attenuation[2]);
    }
    glGetFloatv(GL_PROJECTION_MATRIX, s.projection.data());
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview.data());
    glGetFloatv(GL_POINT_SIZE, &s.pointSize);
    glGetFloatv(GL_POINT_SIZE_MIN, &s.pointMin);
    glGetFloatv(GL_POINT_SIZE_MAX, &s.pointMax);
    glGetFloatv(GL_POINT_DISTANCE_ATTENUATION, s.pointAttenuation.data());
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    if (s.program) {
        GLint count = 0;
        glGetProgramiv(static_cast<GLuint>(s.program), GL_ACTIVE_UNIFORMS, &count);
        for (GLint i = 0; i < count; ++i) {
            char name[128];
            GLint size = 0;
            Uniform u;
            glGetActiveUniform(static_cast<GLuint>(s.program), static_cast<GLuint>(i), sizeof name, nullptr, &size,
                               &u.type, name);
            // Built-in uniforms show up in the list of active ones but cannot be set by the
            // program's user. The location test below drops others that have no location of their
            // own.
            if (std::strncmp(name, "gl_", 3) == 0) continue;
            u.location = glGetUniformLocation(static_cast<GLuint>(s.program), name);
            if (u.location < 0) continue;
            if (u.type == GL_FLOAT || u.type == GL_FLOAT_VEC2 || u.type == GL_FLOAT_VEC3 || u.type == GL_FLOAT_VEC4) {
                glGetUniformfv(static_cast<GLuint>(s.program), u.location, u.value.data());
            } else {
                // Other types are read as one integer, which suits samplers, ints and bools. The
                // value travels as a float, exact up to 2^24, and Play turns it back into an
                // integer.
                GLint v = 0;
                glGetUniformiv(static_cast<GLuint>(s.program), u.location, &v);
                u.value[0] = static_cast<GLfloat>(v);
            }
            s.uniforms.push_back(u);
        }
    }
    glGetFloatv(GL_CURRENT_COLOR, s.color.data());
    glGetFloatv(GL_CURRENT_NORMAL, s.normal.data());
    // The loop below moves both selectors: the environment queries follow the active unit and the
    // coordinate array follows the client active unit. The old values are kept so that the
    // application's own drawing goes on undisturbed.
    GLint active = GL_TEXTURE0, client = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &client);
    for (int u = 0; u < units_; ++u) {
        Unit& t = s.units[u];
        glActiveTexture(GL_TEXTURE0 + u);
        glClientActiveTexture(GL_TEXTURE0 + u);
        t.enabled = glIsEnabled(GL_TEXTURE_2D);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &t.binding);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &t.envMode);
        for (int c = 0; c < 14; ++c) glGetTexEnviv(GL_TEXTURE_ENV, kCombine[c], &t.combine[c]);
        glGetTexEnvfv(GL_TEXTURE_ENV, GL_RGB_SCALE, &t.scale[0]);
        glGetTexEnvfv(GL_TEXTURE_ENV, GL_ALPHA_SCALE, &t.scale[1]);
        glGetTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, t.envColor.data());
        glGetTexEnviv(GL_POINT_SPRITE, GL_COORD_REPLACE, &t.coordReplace);
        GetArray(GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,
                 GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING,
                 &t.coords);
    }
    glActiveTexture(static_cast<GLenum>(active));
    glClientActiveTexture(static_cast<GLenum>(client));
    GetArray(GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
             GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING, &s.vertex);
    GetArray(GL_NORMAL_ARRAY, 0, GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE, GL_NORMAL_ARRAY_POINTER,
             GL_NORMAL_ARRAY_BUFFER_BINDING, &s.normals);
    // A normal always has three components in GL, so this fills the gap GetArray leaves.
    s.normals.size = 3;
    GetArray(GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE, GL_COLOR_ARRAY_POINTER,
             GL_COLOR_ARRAY_BUFFER_BINDING, &s.colors);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.elementBuffer);

    s.mode = call.mode;
    s.count = call.count;
    s.indexType = call.indexType;
    s.indices = call.indices;
    // Vertices and indices in memory are the caller's for this draw only: keep copies.
    GLsizei vertexCount = call.count;
    // The call gives only the number of indices, so the highest index decides how many vertices
    // must be copied: 0 1 2 2 1 3 has six indices, a top of 3 and thus 4 vertices. With an element
    // buffer bound, call.indices is an offset into it and the indices are read back from GL.
    if (call.indexType) {
        size_t isz = TypeBytes(call.indexType);
        std::vector<uint8_t> idx(isz * static_cast<size_t>(call.count));
        if (s.elementBuffer)
            glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, reinterpret_cast<GLintptr>(call.indices),
                               static_cast<GLsizeiptr>(idx.size()), idx.data());
        else
            std::memcpy(idx.data(), call.indices, idx.size());
        uint32_t top = 0;
        for (GLsizei i = 0; i < call.count; ++i) {
            uint32_t v = 0;
            // Copies one or two bytes into the low end of a zeroed 32-bit value, which gives the
            // right number on a little-endian machine.
            std::memcpy(&v, &idx[i * isz], isz);
            top = std::max(top, v);
        }
        vertexCount = static_cast<GLsizei>(top) + 1;
        // Only indices from client memory are replaced by a copy; an offset into an element buffer
        // stays as it is.
        if (!s.elementBuffer) s.indices = Keep(idx.data(), idx.size());
    }
    // Counts vertices as submitted, so a vertex used by three indices counts three times.
    vertices_ += static_cast<uint64_t>(call.count);
    auto keepArray = [&](Array& a, size_t elementBytes) {
        // An array in a buffer needs no copy, and the pointer of a disabled one may be stale and
        // must not be read.
        if (!a.enabled || a.buffer) return;
        // A stride of 0 means tightly packed in GL, so the real step is the size of the element.
        size_t stride = a.stride ? static_cast<size_t>(a.stride) : elementBytes;
        // The last vertex counts only with its own element, not a full stride, so the copy does
        // not read beyond the caller's memory. With stride 24, a 12-byte element and 4 vertices
        // that is 3 * 24 + 12 = 84 bytes, not 96. Interleaved arrays are copied once per array and
        // keep their stride.
        a.pointer = Keep(a.pointer, stride * static_cast<size_t>(vertexCount - 1) + elementBytes);
    };
    keepArray(s.vertex, static_cast<size_t>(s.vertex.size) * TypeBytes(static_cast<GLenum>(s.vertex.type)));
    // Twelve bytes hold three four-byte components, and the four of the next line hold four
    // one-byte ones. Arrays of wider types would need larger sizes here.
    keepArray(s.normals, 12);
    keepArray(s.colors, 4);
    for (int u = 0; u < units_; ++u)
        keepArray(s.units[u].coords,
                  static_cast<size_t>(s.units[u].coords.size) * TypeBytes(static_cast<GLenum>(s.units[u].coords.type)));
    states_.push_back(std::move(s));
}

// Appends the commands that lead from snapshot b to snapshot s, then the draw itself. A null b
// makes every CHANGED true, so the first draw lays down the base on which the later differences
// build.
void GlFrame::Emit(const State* b, const State& s) {
    // The returned reference points into commands_ and is good only until the next command is
    // added, so fill it in before calling cmd again.
    auto cmd = [&](Op op, GLenum a = 0, GLenum bb = 0) -> Command& {
        commands_.push_back(Command{op, a, bb});
        return commands_.back();
    };
    auto floats = [&](Command& c, const GLfloat* v, int n) { std::copy(v, v + n, c.f); };
    // Whether a value differs from the draw before (always, for the first draw).
#define CHANGED(expr) (!b || b->expr != s.expr)
    if (CHANGED(framebuffer)) cmd(kBindFramebuffer, static_cast<GLenum>(s.framebuffer));
    if (CHANGED(viewport)) std::copy(s.viewport.begin(), s.viewport.end(), cmd(kViewport).i);
    if (CHANGED(depthRange)) floats(cmd(kDepthRange), s.depthRange.data(), 2);
    for (size_t i = 0; i < std::size(kCaps); ++i) {
        bool on = (s.caps >> i) & 1;
        // Bit i belongs to kCaps[i], the same pairing Capture used to set it.
        if (!b || ((b->caps >> i) & 1) != on) cmd(on ? kEnable : kDisable, kCaps[i]);
    }
    if (CHANGED(depthMask)) cmd(kDepthMask, static_cast<GLenum>(s.depthMask));
    if (CHANGED(depthFunc)) cmd(kDepthFunc, static_cast<GLenum>(s.depthFunc));
    // GL takes both factors in one call, so a change in either sends the pair.
    if (CHANGED(blendSrc) || CHANGED(blendDst))
        cmd(kBlendFunc, static_cast<GLenum>(s.blendSrc), static_cast<GLenum>(s.blendDst));
    if (CHANGED(blendEquation)) cmd(kBlendEquation, static_cast<GLenum>(s.blendEquation));
    if (CHANGED(alphaFunc) || CHANGED(alphaRef)) cmd(kAlphaFunc, static_cast<GLenum>(s.alphaFunc)).f[0] = s.alphaRef;
    if (CHANGED(cullFace)) cmd(kCullFace, static_cast<GLenum>(s.cullFace));
    if (CHANGED(frontFace)) cmd(kFrontFace, static_cast<GLenum>(s.frontFace));
    if (CHANGED(shadeModel)) cmd(kShadeModel, static_cast<GLenum>(s.shadeModel));
    if (CHANGED(provoking)) cmd(kProvoking, static_cast<GLenum>(s.provoking));
    if (CHANGED(polygonMode)) cmd(kPolygonMode, static_cast<GLenum>(s.polygonMode));
    if (CHANGED(colorMask)) std::copy(s.colorMask.begin(), s.colorMask.end(), cmd(kColorMask).i);
    if (CHANGED(fogMode)) cmd(kFogi, GL_FOG_MODE).i[0] = s.fogMode;
    if (CHANGED(fogDistance) && s.fogDistance) cmd(kFogi, GL_FOG_DISTANCE_MODE_NV).i[0] = s.fogDistance;
    if (CHANGED(fogStart)) cmd(kFogf, GL_FOG_START).f[0] = s.fogStart;
    if (CHANGED(fogEnd)) cmd(kFogf, GL_FOG_END).f[0] = s.fogEnd;
    if (CHANGED(fogDensity)) cmd(kFogf, GL_FOG_DENSITY).f[0] = s.fogDensity;
    if (CHANGED(fogColor)) floats(cmd(kFogfv), s.fogColor.data(), 4);
    if (CHANGED(lightModelAmbient)) floats(cmd(kLightModelfv), s.lightModelAmbient.data(), 4);
    if (CHANGED(localViewer)) cmd(kLightModeli).i[0] = s.localViewer;
    // What follows the vertex colours is not set (GL would ignore it).
    const bool tracking = (s.caps >> 6) & 1;
    if (CHANGED(colorMaterialMode)) cmd(kColorMaterial, static_cast<GLenum>(s.colorMaterialMode));
    const GLenum material[4] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
    const GLint mode = s.colorMaterialMode;
    // The tracking flag reads bit 6 of caps, the place of GL_COLOR_MATERIAL in kCaps; reordering
    // that table would break it. With GL_AMBIENT_AND_DIFFUSE tracked, for example, only specular
    // and emission can still be sent. The entries follow the order of material above.
    const bool tracked[4] = {tracking && (mode == GL_AMBIENT || mode == GL_AMBIENT_AND_DIFFUSE),
                             tracking && (mode == GL_DIFFUSE || mode == GL_AMBIENT_AND_DIFFUSE),
                             tracking && mode == GL_SPECULAR, tracking && mode == GL_EMISSION};
    for (int i = 0; i < 4; ++i)
        if (CHANGED(material[i]) && !tracked[i]) floats(cmd(kMaterialfv, material[i]), s.material[i].data(), 4);
    if (CHANGED(shininess)) cmd(kMaterialf).f[0] = s.shininess;
    // Lights were given in eye space: they go again under an identity modelview.
    bool lightsChange = false;
    // Compares the raw bytes of each lit light. A light that merely went off does not count, since
    // its parameters no longer matter.
    for (int i = 0; i < 8 && !lightsChange; ++i)
        if (s.lights[i].on && (!b || std::memcmp(&b->lights[i], &s.lights[i], sizeof(Light)) != 0)) lightsChange = true;
    if (lightsChange) {
        // GL multiplies a light's position and direction by the modelview in force when they are
        // set. These are in eye space already, so any other matrix would transform them a second
        // time.
        matrices_.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        // Commands carry an index into matrices_ and not an address, because the list may move as
        // it grows.
        cmd(kLoadMatrix, GL_MODELVIEW).i[0] = static_cast<GLint>(matrices_.size() - 1);
        for (int i = 0; i < 8; ++i) {
            const Light& l = s.lights[i];
            // A light that has just been switched on differs from its earlier snapshot at least in
            // its on field, so all its parameters are sent.
            if (!l.on || (b && std::memcmp(&b->lights[i], &l, sizeof(Light)) == 0)) continue;
            GLenum L = GL_LIGHT0 + static_cast<GLenum>(i);
            floats(cmd(kLightfv, L, GL_AMBIENT), l.ambient.data(), 4);
            floats(cmd(kLightfv, L, GL_DIFFUSE), l.diffuse.data(), 4);
            floats(cmd(kLightfv, L, GL_SPECULAR), l.specular.data(), 4);
            floats(cmd(kLightfv, L, GL_POSITION), l.position.data(), 4);
            floats(cmd(kLightfv, L, GL_SPOT_DIRECTION), l.spotDirection.data(), 3);
            cmd(kLightf, L, GL_SPOT_EXPONENT).f[0] = l.spot[0];
            cmd(kLightf, L, GL_SPOT_CUTOFF).f[0] = l.spot[1];
            cmd(kLightf, L, GL_CONSTANT_ATTENUATION).f[0] = l.attenuation[0];
            cmd(kLightf, L, GL_LINEAR_ATTENUATION).f[0] = l.attenuation[1];
            cmd(kLightf, L, GL_QUADRATIC_ATTENUATION).f[0] = l.attenuation[2];
        }
    }
    for (int i = 0; i < 8; ++i)
        if (!b || b->lights[i].on != s.lights[i].on) cmd(s.lights[i].on ? kEnable : kDisable, GL_LIGHT0 + i);
    if (CHANGED(projection)) {
        matrices_.push_back(s.projection);
        cmd(kLoadMatrix, GL_PROJECTION).i[0] = static_cast<GLint>(matrices_.size() - 1);
    }
    // Also sent when the matrix itself is unchanged, because the lights above left the identity in
    // its place.
    if (CHANGED(modelview) || lightsChange) {
        matrices_.push_back(s.modelview);
        cmd(kLoadMatrix, GL_MODELVIEW).i[0] = static_cast<GLint>(matrices_.size() - 1);
    }
    if (CHANGED(pointSize)) cmd(kPointSize).f[0] = s.pointSize;
    if (CHANGED(pointMin)) cmd(kPointParameterf, GL_POINT_SIZE_MIN).f[0] = s.pointMin;
    if (CHANGED(pointMax)) cmd(kPointParameterf, GL_POINT_SIZE_MAX).f[0] = s.pointMax;
    if (CHANGED(pointAttenuation)) floats(cmd(kPointParameterfv), s.pointAttenuation.data(), 3);
    // Has to precede the uniforms, since glUniform acts on the program in use.
    if (CHANGED(program)) cmd(kUseProgram, static_cast<GLenum>(s.program));
    // A program keeps its uniforms: each goes when its value differs from what that program was given.
    for (const Uniform& u : s.uniforms) {
        // Keyed by program and location, because the draw before may have used another program. If
        // a program returns two draws later with the same values, nothing is sent.
        auto& given = uniformsGiven_[{s.program, u.location}];
        if (b && given == u.value) continue;
        given = u.value;
        Command& c = cmd(kUniform, u.type);
        c.i[0] = u.location;
        floats(c, u.value.data(), 4);
    }
    // With the colour array on, the vertices bring their own colours and the constant one is not
    // used; the same goes for normals.
    if (!(s.colors.enabled) && (!b || b->color != s.color)) floats(cmd(kColor), s.color.data(), 4);
    if (!(s.normals.enabled) && (!b || b->normal != s.normal)) floats(cmd(kNormal), s.normal.data(), 3);

    // Texture units; the selector goes only where a unit changes.
    auto array = [&](const Array* was, const Array& a, GLenum which, Op pointerOp) {
        // The client state is set on its own, and a disabled array gets no pointer.
        if (!was || was->enabled != a.enabled) cmd(a.enabled ? kEnableClient : kDisableClient, which);
        if (!a.enabled) return;
        // Each kept copy is a block of its own, so arrays from client memory get a new pointer at
        // each draw; this shortcut serves arrays that stay in the same buffer.
        if (was && was->buffer == a.buffer && was->pointer == a.pointer && was->stride == a.stride &&
            was->size == a.size && was->type == a.type)
            return;
        // GL ties an array to the buffer bound at the moment of the pointer call, so the binding
        // goes first. For a client-memory array it must be 0, or the address would be taken as an
        // offset.
        cmd(kBindBuffer, GL_ARRAY_BUFFER, static_cast<GLenum>(a.buffer));
        Command& c = cmd(pointerOp, static_cast<GLenum>(a.type));
        c.i[0] = a.size;
        c.i[1] = a.stride;
        c.p = a.pointer;
    };
    for (int u = 0; u < units_; ++u) {
        const Unit& t = s.units[u];
        const Unit* w = b ? &b->units[u] : nullptr;
        // The selector is added on trial and taken off again by the resize if no setting followed
        // it. This keeps units without changes out of the list.
        const size_t before = commands_.size();
        cmd(kActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(u));
        const size_t start = commands_.size();
        if (!w || w->enabled != t.enabled) cmd(t.enabled ? kEnable : kDisable, GL_TEXTURE_2D);
        if (!w || w->binding != t.binding) cmd(kBindTexture, static_cast<GLenum>(t.binding));
        if (!w || w->envMode != t.envMode) cmd(kTexEnvi, GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE).i[0] = t.envMode;
        for (int c = 0; c < 14; ++c)
            if (!w || w->combine[c] != t.combine[c]) cmd(kTexEnvi, GL_TEXTURE_ENV, kCombine[c]).i[0] = t.combine[c];
        if (!w || w->scale[0] != t.scale[0]) cmd(kTexEnvf, GL_TEXTURE_ENV, GL_RGB_SCALE).f[0] = t.scale[0];
        if (!w || w->scale[1] != t.scale[1]) cmd(kTexEnvf, GL_TEXTURE_ENV, GL_ALPHA_SCALE).f[0] = t.scale[1];
        if (!w || w->envColor != t.envColor) floats(cmd(kTexEnvfv), t.envColor.data(), 4);
        if (!w || w->coordReplace != t.coordReplace)
            cmd(kTexEnvi, GL_POINT_SPRITE, GL_COORD_REPLACE).i[0] = t.coordReplace;
        if (commands_.size() == start) commands_.resize(before);
        const size_t clientBefore = commands_.size();
        // Coordinate arrays obey a separate selector, so they get their own trial and removal.
        cmd(kClientActiveTexture, GL_TEXTURE0 + static_cast<GLenum>(u));
        const size_t clientStart = commands_.size();
        array(w ? &w->coords : nullptr, t.coords, GL_TEXTURE_COORD_ARRAY, kTexCoordPointer);
        if (commands_.size() == clientStart) commands_.resize(clientBefore);
    }
    array(b ? &b->vertex : nullptr, s.vertex, GL_VERTEX_ARRAY, kVertexPointer);
    array(b ? &b->normals : nullptr, s.normals, GL_NORMAL_ARRAY, kNormalPointer);
    array(b ? &b->colors : nullptr, s.colors, GL_COLOR_ARRAY, kColorPointer);
    // Needed before the draw below, because this binding decides whether the index pointer is an
    // offset or an address.
    if (CHANGED(elementBuffer)) cmd(kBindBuffer, GL_ELEMENT_ARRAY_BUFFER, static_cast<GLenum>(s.elementBuffer));
#undef CHANGED
    // An index type of 0 marks a draw without indices.
    if (s.indexType) {
        Command& c = cmd(kDrawElements, s.mode, s.indexType);
        c.i[0] = s.count;
        c.p = s.indices;
    } else {
        cmd(kDrawArrays, s.mode).i[0] = s.count;
    }
}

// Call it after the last Capture. It rebuilds the list from all snapshots, so calling it again
// gives the same commands and not a second set. The snapshots and the copies stay, as the new
// commands still point to the copied memory.
void GlFrame::Finish() {
    commands_.clear();
    matrices_.clear();
    uniformsGiven_.clear();
    for (size_t i = 0; i < states_.size(); ++i) Emit(i ? &states_[i - 1] : nullptr, states_[i]);
}

// Needs a finished list and the context whose objects the commands name. It neither presents the
// frame nor restores GL: the state of the last draw stays behind.
void GlFrame::Play() const {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer_));
    // glClear obeys the colour and depth masks, and the last draw of an earlier round may have
    // left them closed. Without opening them, parts of the old picture or its depth would survive.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Selectors and the array binding go only where they change, as a hand-written frame would.
    GLenum arrayBuffer = ~0u, unit = 0, clientUnit = 0, matrixMode = 0;
    // The selector trackers start at 0, which is no valid unit or matrix mode, so the first of
    // each is always issued. The buffer tracker starts at ~0 because 0 is a real binding there.
    for (const Command& c : commands_) {
        switch (c.op) {
            case kEnable:
                glEnable(c.a);
                break;
            case kDisable:
                glDisable(c.a);
                break;
            case kEnableClient:
                glEnableClientState(c.a);
                break;
            case kDisableClient:
                glDisableClientState(c.a);
                break;
            case kActiveTexture:
                // Neighbouring draws often touch the same unit, so the list can name it twice in a
                // row; the second call is left out.
                if (unit != c.a) glActiveTexture(c.a);
                unit = c.a;
                break;
            case kClientActiveTexture:
                if (clientUnit != c.a) glClientActiveTexture(c.a);
                clientUnit = c.a;
                break;
            case kBindFramebuffer:
                glBindFramebuffer(GL_FRAMEBUFFER, c.a);
                break;
            case kViewport:
                glViewport(c.i[0], c.i[1], c.i[2], c.i[3]);
                break;
            case kDepthRange:
                glDepthRange(c.f[0], c.f[1]);
                break;
            case kDepthMask:
                glDepthMask(static_cast<GLboolean>(c.a));
                break;
            case kDepthFunc:
                glDepthFunc(c.a);
                break;
            case kBlendFunc:
                glBlendFunc(c.a, c.b);
                break;
            case kBlendEquation:
                glBlendEquation(c.a);
                break;
            case kAlphaFunc:
                glAlphaFunc(c.a, c.f[0]);
                break;
            case kCullFace:
                glCullFace(c.a);
                break;
            case kFrontFace:
                glFrontFace(c.a);
                break;
            case kShadeModel:
                glShadeModel(c.a);
                break;
            case kProvoking:
                glProvokingVertex(c.a);
                break;
            case kPolygonMode:
                glPolygonMode(GL_FRONT_AND_BACK, c.a);
                break;
            case kColorMask:
                glColorMask(static_cast<GLboolean>(c.i[0]), static_cast<GLboolean>(c.i[1]),
                            static_cast<GLboolean>(c.i[2]), static_cast<GLboolean>(c.i[3]));
                break;
            case kFogi:
                glFogi(c.a, c.i[0]);
                break;
            case kFogf:
                glFogf(c.a, c.f[0]);
                break;
            case kFogfv:
                glFogfv(GL_FOG_COLOR, c.f);
                break;
            case kLightModelfv:
                glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c.f);
                break;
            case kLightModeli:
                glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, c.i[0]);
                break;
            case kColorMaterial:
                glColorMaterial(GL_FRONT_AND_BACK, c.a);
                break;
            case kMaterialfv:
                glMaterialfv(GL_FRONT_AND_BACK, c.a, c.f);
                break;
            case kMaterialf:
                glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, c.f[0]);
                break;
            case kLightfv:
                glLightfv(c.a, c.b, c.f);
                break;
            case kLightf:
                glLightf(c.a, c.b, c.f[0]);
                break;
            case kLoadMatrix:
                if (matrixMode != c.a) glMatrixMode(c.a);
                matrixMode = c.a;
                glLoadMatrixf(matrices_[static_cast<size_t>(c.i[0])].data());
                break;
            case kPointSize:
                glPointSize(c.f[0]);
                break;
            case kPointParameterf:
                glPointParameterf(c.a, c.f[0]);
                break;
            case kPointParameterfv:
                glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, c.f);
                break;
            case kUseProgram:
                glUseProgram(c.a);
                break;
            case kUniform:
                // c.a carries the GL type of the uniform and picks the call, which must match the
                // type declared in the shader or GL rejects it.
                switch (c.a) {
                    case GL_FLOAT:
                        glUniform1f(c.i[0], c.f[0]);
                        break;
                    case GL_FLOAT_VEC2:
                        glUniform2f(c.i[0], c.f[0], c.f[1]);
                        break;
                    case GL_FLOAT_VEC3:
                        glUniform3f(c.i[0], c.f[0], c.f[1], c.f[2]);
                        break;
                    case GL_FLOAT_VEC4:
                        glUniform4f(c.i[0], c.f[0], c.f[1], c.f[2], c.f[3]);
                        break;
                    default:
                        glUniform1i(c.i[0], static_cast<GLint>(c.f[0]));
                        break;
                }
                break;
            case kBindTexture:
                glBindTexture(GL_TEXTURE_2D, c.a);
                break;
            case kTexEnvi:
                glTexEnvi(c.a, c.b, c.i[0]);
                break;
            case kTexEnvf:
                glTexEnvf(c.a, c.b, c.f[0]);
                break;
            case kTexEnvfv:
                glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c.f);
                break;
            case kBindBuffer:
                // Only the array buffer is filtered here, since Emit puts a binding before each
                // pointer. The element buffer passes straight through, as Emit sends it on change
                // alone.
                if (c.a == GL_ARRAY_BUFFER) {
                    if (arrayBuffer == c.b) break;
                    arrayBuffer = c.b;
                }
                glBindBuffer(c.a, c.b);
                break;
            case kVertexPointer:
                glVertexPointer(c.i[0], c.a, c.i[1], c.p);
                break;
            case kNormalPointer:
                // There is no size argument for normals, so i[0] goes unread.
                glNormalPointer(c.a, c.i[1], c.p);
                break;
            case kColorPointer:
                glColorPointer(c.i[0], c.a, c.i[1], c.p);
                break;
            case kTexCoordPointer:
                glTexCoordPointer(c.i[0], c.a, c.i[1], c.p);
                break;
            case kColor:
                glColor4fv(c.f);
                break;
            case kNormal:
                glNormal3fv(c.f);
                break;
            case kDrawArrays:
                // Starts at vertex 0 in each case: a snapshot holds only a count, so the array
                // pointers themselves have to point at the draw's first vertex.
                glDrawArrays(c.a, 0, c.i[0]);
                break;
            case kDrawElements:
                // c.p is an offset when an element buffer is bound, and otherwise the address of
                // the copied indices.
                glDrawElements(c.a, c.i[0], c.b, c.p);
                break;
        }
    }
}

}  // namespace benchsupport
