/*
 * Builds shader programs and the matrices that take engine coordinates to GL clip space. Program
 * passes both sources through Stage, where SourceFor fits them to the context, then links them; a
 * compile or link failure deletes the objects made so far and throws with the driver's log. The
 * matrix functions keep no state, and Perspective expects the eye space that ViewMatrix produces.
 */
#include "platform/desktop/gl_util.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace quandelle::gl {
namespace {

std::string InfoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // A length of 0 still gives one zero byte, so data() is a valid empty string.
  std::vector<char> text(static_cast<size_t>(std::max(length, 1)), '\0');
  if (program) glGetProgramInfoLog(object, length, nullptr, text.data());
  else glGetShaderInfoLog(object, length, nullptr, text.data());
  return text.data();
}

// The source for this context (see Program).
std::string SourceFor(const char* source) {
  std::string text = source;
  if (!kEs) return text;
  const std::string desktop = "#version 330 core\n";
  // GLSL wants #version first, so the desktop line goes before the ES header is put in front.
  if (text.rfind(desktop, 0) == 0) text.erase(0, desktop.size());
  return "#version 300 es\nprecision highp float;\nprecision highp int;\n#define ENCODE_SRGB 1\n" + text;
}

GLuint Stage(const std::string& name, GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  const std::string text = SourceFor(source);
  const char* sources[] = {text.c_str()};
  glShaderSource(shader, 1, sources, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    std::string log = InfoLog(shader, false);
    glDeleteShader(shader);
    throw std::runtime_error("shader " + name + (type == GL_VERTEX_SHADER ? " (vertex)" : " (fragment)") +
                             " does not compile: " + log);
  }
  return shader;
}

}  // namespace

void SrgbWrites(bool on) {
#ifndef __EMSCRIPTEN__
  if (on) glEnable(GL_FRAMEBUFFER_SRGB);
  else glDisable(GL_FRAMEBUFFER_SRGB);
#else
  (void)on;
#endif
}

GLuint Program(const std::string& name, const char* vertexSource, const char* fragmentSource) {
  GLuint vs = Stage(name, GL_VERTEX_SHADER, vertexSource);
  GLuint fs = 0;
  try {
    fs = Stage(name, GL_FRAGMENT_SHADER, fragmentSource);
  } catch (...) {
    glDeleteShader(vs);
    throw;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Attached shaders are only marked here and go away with the program, even after a failed link.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    std::string log = InfoLog(program, true);
    glDeleteProgram(program);
    throw std::runtime_error("shader " + name + " does not link: " + log);
  }
  return program;
}

Mat4 ViewMatrix(const Vec3& position, const Quat& rotation) {
  Mat4 cameraToWorld = Mat4::TRS(position, rotation, {1, 1, 1});
  Mat4 flipZ;
  flipZ.At(2, 2) = -1;
  // The inverse applies first, then the flip: a point 5 ahead of an unturned camera at the origin
  // ends at z = -5.
  return flipZ * cameraToWorld.Inverse();
}

Mat4 Perspective(float fovDegrees, float aspect, float n, float f, float shiftX, float shiftY) {
  float t = 1.0f / std::tan(fovDegrees * 0.5f * kDegToRad);
  Mat4 p;
  p.At(0, 0) = t / aspect;
  p.At(1, 1) = t;
  // x_ndc = P00 * x / -z - P02 (the eye looks down -z): the axis lands at
  // the shift.
  p.At(0, 2) = -shiftX;
  p.At(1, 2) = -shiftY;
  // With n = 1 and f = 3 the two terms are -2 and -3: z = -1 gives depth -1, and z = -3 gives 3 /
  // 3 = 1.
  p.At(2, 2) = (f + n) / (n - f);
  p.At(2, 3) = 2 * f * n / (n - f);
  p.At(3, 2) = -1;
  p.At(3, 3) = 0;
  return p;
}

Mat4 PixelProjection(int width, int height) {
  Mat4 p;
  p.At(0, 0) = 2.0f / static_cast<float>(width);
  p.At(1, 1) = 2.0f / static_cast<float>(height);
  p.At(2, 2) = -1;
  p.At(0, 3) = -1;
  p.At(1, 3) = -1;
  return p;
}

std::array<float, 9> NormalMatrix(const Mat4& model) {
  Mat4 n = model.Inverse().Transposed();
  // Listed column by column; the inverse transpose keeps normals perpendicular under uneven scale.
  return {n.At(0, 0), n.At(1, 0), n.At(2, 0), n.At(0, 1), n.At(1, 1), n.At(2, 1), n.At(0, 2), n.At(1, 2), n.At(2, 2)};
}

}  // namespace quandelle::gl
