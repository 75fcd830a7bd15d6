// A GL call counter for the benches, loaded ahead of libOpenGL:
//   LD_PRELOAD=build/bench/glcount/libbench_glcount.so build/bench/gameapp/bench_gameapp
// Every entry point below counts its calls and jumps on to the real one, untouched (x86-64). A bench
// reads the counts through voltrix_glcount, found with dlsym. Entry points the programs call that are
// missing here are not counted: `nm -D --undefined-only` on a bench lists what it calls.
#include <dlfcn.h>

#include <cstdint>

// Counts GL calls by defining the GL names itself, adding to one of two totals and passing control
// to the real function. Two macro lists drive everything: each name is expanded into a pointer
// slot, an assembly entry point and a symbol lookup. The lookups run when the library is loaded
// and fill the slots through which the entry points then jump. A reader gets both running totals
// at any moment through one exported function.
#define GL_STATE_CALLS(X)                                                                                              \
    X(glActiveTexture)                                                                                                 \
    X(glAlphaFunc) X(glAttachShader) X(glBindBuffer) X(glBindFramebuffer) X(glBindRenderbuffer) X(glBindTexture) X(    \
        glBlendEquation) X(glBlendFunc) X(glBlitFramebuffer) X(glBufferData) X(glBufferSubData)                        \
        X(glCheckFramebufferStatus) X(glClear) X(glClearColor) X(glClearDepth) X(glClearStencil) X(                    \
            glClientActiveTexture) X(glColor4f) X(glColor4fv) X(glColorMask) X(glColorMaterial) X(glColorPointer)      \
            X(glCompileShader) X(glCreateProgram) X(glCreateShader) X(glCullFace) X(glDeleteBuffers) X(                \
                glDeleteFramebuffers) X(glDeleteProgram) X(glDeleteRenderbuffers) X(glDeleteShader)                    \
                X(glDeleteTextures) X(glDepthFunc) X(glDepthMask) X(glDepthRange) X(glDisable) X(                      \
                    glDisableClientState) X(glDrawPixels) X(glEnable) X(glEnableClientState) X(glFogf) X(glFogfv)      \
                    X(glFogi) X(glFramebufferRenderbuffer) X(glFrontFace) X(glGenBuffers) X(glGenFramebuffers) X(      \
                        glGenRenderbuffers) X(glGenTextures) X(glGetActiveUniform) X(glGetBooleanv)                    \
                        X(glGetBufferSubData) X(glGetError) X(glGetFloatv) X(glGetIntegerv) X(glGetLightfv) X(         \
                            glGetMaterialfv) X(glGetPointerv) X(glGetProgramiv) X(glGetRenderbufferParameteriv)        \
                            X(glGetShaderiv) X(glGetString) X(glGetTexEnvfv) X(glGetTexEnviv) X(glGetUniformLocation)  \
                                X(glGetUniformfv) X(glGetUniformiv) X(glHint) X(glIsEnabled) X(glLightModelfv)         \
                                    X(glLightModeli) X(glLightf) X(glLightfv) X(glLinkProgram) X(glLoadIdentity)       \
                                        X(glLoadMatrixf) X(glMaterialf) X(glMaterialfv) X(glMatrixMode) X(glNormal3f)  \
                                            X(glNormal3fv) X(glNormalPointer) X(glOrtho) X(glPixelStorei) X(           \
                                                glPixelZoom) X(glPointParameterf)                                      \
                                                X(glPointParameterfv) X(glPointSize) X(glPolygonMode) X(               \
                                                    glPopAttrib) X(glPopClientAttrib) X(glPopMatrix)                   \
                                                    X(glProvokingVertex) X(glPushAttrib)                               \
                                                        X(glPushClientAttrib) X(glPushMatrix) X(glReadPixels) X(       \
                                                            glRenderbufferStorage) X(glRenderbufferStorageMultisample) \
                                                            X(glScissor) X(glShadeModel) X(glShaderSource)             \
                                                                X(glStencilFunc) X(glStencilMask) X(glStencilOp)       \
                                                                    X(glTexCoordPointer) X(glTexEnvf) X(glTexEnvfv) X( \
                                                                        glTexEnvi) X(glTexImage2D) X(glTexParameteri)  \
                                                                        X(glUniform1f) X(glUniform1i) X(glUniform2f)   \
                                                                            X(glUniform3f) X(glUniform4f)              \
                                                                                X(glUseProgram) X(glVertexPointer)     \
                                                                                    X(glViewport) X(glWindowPos2i)

// Only these two count as draws. Calls such as glClear, glDrawPixels and glBlitFramebuffer write
// pixels too but are in the other list and count as state calls. A name may stand in one list
// only, since a second entry would define its slot and its label twice.
#define GL_DRAW_CALLS(X) X(glDrawArrays) X(glDrawElements)

extern "C" {
// C linkage keeps the names unmangled, so the assembly text below can refer to them. Hidden
// visibility binds them inside this library, which the direct %rip-relative access in a shared
// object relies on. The totals run from load and are not reset here, so the cost of a stretch of
// work is the difference between two readings.
__attribute__((visibility("hidden"))) uint64_t voltrix_glcount_calls = 0;
__attribute__((visibility("hidden"))) uint64_t voltrix_glcount_draws = 0;
// One slot per entry point, null until Resolve fills it. It is an untyped pointer because the
// assembly only jumps through it and needs no signature.
#define REAL(name) __attribute__((visibility("hidden"))) void* real_##name = nullptr;
GL_STATE_CALLS(REAL)
GL_DRAW_CALLS(REAL)
#undef REAL

// Counts into the state calls or the draws.
void voltrix_glcount(uint64_t* stateCalls, uint64_t* draws) {
    *stateCalls = voltrix_glcount_calls;
    *draws = voltrix_glcount_draws;
}
}

// The stub leaves the argument registers and the stack as the caller set them, and changes only
// the flags, which a call need not preserve. Because it jumps instead of calling, the real
// function returns straight to the caller with its own result. One body therefore fits every
// signature. For glClear it is: add one to the state total, then jump through real_glClear. The
// global function symbol is what lets the dynamic linker bind a program's calls here.
#define TRAMPOLINE(name, counter)                                                                                    \
    asm(".text\n.globl " #name "\n.type " #name ",@function\n" #name ":\n incq " counter "(%rip)\n jmp *real_" #name \
        "(%rip)\n");
// The counter is passed as text and pasted into the assembly, so it must match the variable's name
// exactly; the C++ compiler does not check it.
#define STATE(name) TRAMPOLINE(name, "voltrix_glcount_calls")
#define DRAW(name) TRAMPOLINE(name, "voltrix_glcount_draws")
GL_STATE_CALLS(STATE)
GL_DRAW_CALLS(DRAW)

namespace {
// Runs while the library is being loaded, before the program's main, so the slots are filled by
// the time main makes its first GL call.
__attribute__((constructor)) void Resolve() {
// RTLD_NEXT searches only the libraries after this one. An ordinary lookup could return the entry
// point defined here, which would then jump to itself without end. A name that no later library
// defines leaves its slot null, which matters only if the program calls it.
#define RESOLVE(name) real_##name = dlsym(RTLD_NEXT, #name);
    GL_STATE_CALLS(RESOLVE)
    GL_DRAW_CALLS(RESOLVE)
}
}  // namespace
