// Small OpenGL helpers of the desktop renderer: shader programs, textures
// from pictures, and the conversion from the engine's axes to GL's.
//
// Need a current OpenGL 3.3 core context, or in the browser a WebGL2 one
// (OpenGL ES 3.0), whose differences are kept here; main thread only.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <string>

#include "platform/core/math.h"

namespace quandelle::gl {

// Whether the context is OpenGL ES 3.0 (the browser's WebGL2). ES has no
// switch for the framebuffer's sRGB encoding, no swizzle of a texture's
// channels and no RGB read-back: its framebuffer is plain RGBA, and the mesh
// shader encodes its light to sRGB itself (ENCODE_SRGB).
#ifdef __EMSCRIPTEN__
inline constexpr bool kEs = true;
#else
inline constexpr bool kEs = false;
#endif
// The colour buffer's format: sRGB, encoded by GL while SrgbWrites is on.
inline constexpr GLenum kColourFormat = kEs ? GL_RGBA8 : GL_SRGB8_ALPHA8;
// Whether GL encodes what is drawn from now on to sRGB (the meshes' light)
// or writes it as it is (pictures, the UI). Does nothing on ES.
void SrgbWrites(bool on);

// Compiles and links; throws std::runtime_error naming `name` with the
// driver's log when a stage does not compile or the program does not link.
// The sources are GLSL 3.30 core; on ES their version line becomes ES 3.00's
// with high precision, and ENCODE_SRGB is defined.
GLuint Program(const std::string& name, const char* vertexSource, const char* fragmentSource);

// The engine's world is left-handed (a camera looks along its +Z); GL's eye
// space is right-handed and looks along -Z. The view matrix of a camera at
// `position` turned by `rotation` maps the world into GL's eye space; this
// is the one place where the axes change.
Mat4 ViewMatrix(const Vec3& position, const Quat& rotation);
// GL's perspective projection (vertical field of view in degrees), its
// optical axis at (shiftX, shiftY) in normalised device coordinates (an
// off-axis frustum; 0, 0: the centre).
Mat4 Perspective(float fovDegrees, float aspect, float nearPlane, float farPlane, float shiftX = 0,
                 float shiftY = 0);
// An orthographic projection of screen pixels, origin at the bottom left.
Mat4 PixelProjection(int width, int height);
// The upper-left 3x3 of the inverse transpose, for normals (column-major).
std::array<float, 9> NormalMatrix(const Mat4& model);

}  // namespace quandelle::gl
