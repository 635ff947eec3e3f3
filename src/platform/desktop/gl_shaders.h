// The GLSL programs of the desktop renderer (OpenGL 3.3 core; gl::Program
// makes them ES 3.00 for the browser), and the uniforms a material feeds the
// mesh program, beside the shader that declares them: a material feature is
// its field in model_material.h, its reading in model_material.cpp and its
// use here.
#pragma once

#include "platform/desktop/gl_util.h"
#include "platform/media/model_material.h"

namespace quandelle::gl {

// Meshes: metallic-roughness shading in linear light, with skinning.
// Attributes: 0 position, 1 normal, 2 uv0, 3 tangent (w: handedness),
// 4 joints, 5 weights, 6 uv1.
inline constexpr const char* kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv0;
layout(location = 3) in vec4 aTangent;
layout(location = 4) in vec4 aJoints;
layout(location = 5) in vec4 aWeights;
layout(location = 6) in vec2 aUv1;

uniform mat4 uModel;
uniform mat3 uNormalMatrix;
uniform mat4 uViewProjection;
uniform bool uSkinned;
layout(std140) uniform Joints { mat4 uJoints[256]; };

out vec3 vWorld;
out vec3 vNormal;
out vec4 vTangent;
out vec2 vUv0;
out vec2 vUv1;

void main() {
  vec4 position = vec4(aPosition, 1.0);
  vec3 normal = aNormal;
  vec3 tangent = aTangent.xyz;
  mat4 model = uModel;
  mat3 normalMatrix = uNormalMatrix;
  if (uSkinned) {
    // Joint matrices move a vertex within the node's own space.
    mat4 skin = aWeights.x * uJoints[int(aJoints.x)] + aWeights.y * uJoints[int(aJoints.y)] +
                aWeights.z * uJoints[int(aJoints.z)] + aWeights.w * uJoints[int(aJoints.w)];
    model = uModel * skin;
    normalMatrix = transpose(inverse(mat3(model)));
  }
  vec4 world = model * position;
  vWorld = world.xyz;
  vNormal = normalMatrix * normal;
  vTangent = vec4(mat3(model) * tangent, aTangent.w);
  vUv0 = aUv0;
  vUv1 = aUv1;
  gl_Position = uViewProjection * world;
}
)";

// Alpha is settled before lighting: in mask mode a product below uAlphaCutoff is discarded, and
// modes 0 and 1 then write alpha 1, so mode 2 alone keeps the product. Roughness stays at 0.04 or
// above because with a = 0 and nh = 1 distributionGgx would divide 0 by 0. The tangent is made
// perpendicular to n first; if almost nothing is left of it, as for a mesh without tangents, the
// normal map is skipped and n stands. Ambient goes from the ground colour at n.y = -1 to the sky
// colour at 1. uLightCount must not exceed 4, the size of the light arrays.
inline constexpr const char* kMeshFragment = R"(#version 330 core
in vec3 vWorld;
in vec3 vNormal;
in vec4 vTangent;
in vec2 vUv0;
in vec2 vUv1;

struct Slot {
  bool present;
  int set;
  mat3 uv;
};
uniform Slot uBase, uMetalRough, uNormalMap, uOcclusion, uEmissive;
uniform sampler2D uBaseTexture, uMetalRoughTexture, uNormalTexture, uOcclusionTexture, uEmissiveTexture;

uniform vec4 uBaseColor;
uniform float uMetallic;
uniform float uRoughness;
uniform float uNormalScale;
uniform float uOcclusionStrength;
uniform vec3 uEmissiveColor;
uniform int uAlphaMode;  // 0 opaque, 1 mask, 2 blend
uniform float uAlphaCutoff;
uniform bool uUnlit;
uniform bool uDoubleSided;

uniform vec3 uCameraPosition;
uniform int uLightCount;
uniform vec3 uLightDirection[4];  // the way the light travels
uniform vec3 uLightColor[4];      // colour times intensity
uniform vec3 uSkyAmbient;
uniform vec3 uGroundAmbient;

out vec4 fragColor;

const float PI = 3.14159265;

vec2 uvOf(Slot s) {
  vec2 uv = s.set == 1 ? vUv1 : vUv0;
  return (s.uv * vec3(uv, 1.0)).xy;
}

float distributionGgx(float nh, float a) {
  float a2 = a * a;
  float d = nh * nh * (a2 - 1.0) + 1.0;
  return a2 / (PI * d * d);
}

float visibilitySmith(float nl, float nv, float a) {
  float k = a * 0.5;
  return 0.25 / ((nl * (1.0 - k) + k) * (nv * (1.0 - k) + k));
}

void main() {
  vec4 base = uBaseColor;
  if (uBase.present) base *= texture(uBaseTexture, uvOf(uBase));
  if (uAlphaMode == 1) {
    if (base.a < uAlphaCutoff) discard;
    base.a = 1.0;
  } else if (uAlphaMode == 0) {
    base.a = 1.0;
  }
  if (uUnlit) {
    fragColor = base;
    return;
  }

  float metallic = uMetallic;
  float roughness = uRoughness;
  if (uMetalRough.present) {
    vec4 mr = texture(uMetalRoughTexture, uvOf(uMetalRough));
    roughness *= mr.g;
    metallic *= mr.b;
  }
  roughness = clamp(roughness, 0.04, 1.0);
  metallic = clamp(metallic, 0.0, 1.0);

  vec3 n = normalize(vNormal);
  if (uDoubleSided && !gl_FrontFacing) n = -n;
  if (uNormalMap.present) {
    vec3 t = vTangent.xyz - n * dot(n, vTangent.xyz);
    if (dot(t, t) > 1e-12) {
      t = normalize(t);
      vec3 b = cross(n, t) * (vTangent.w < 0.0 ? -1.0 : 1.0);
      vec3 m = texture(uNormalTexture, uvOf(uNormalMap)).xyz * 2.0 - 1.0;
      m.xy *= uNormalScale;
      n = normalize(mat3(t, b, n) * m);
    }
  }
  vec3 v = normalize(uCameraPosition - vWorld);
  float nv = max(dot(n, v), 1e-4);

  vec3 diffuseColor = base.rgb * (1.0 - metallic);
  vec3 f0 = mix(vec3(0.04), base.rgb, metallic);
  float a = roughness * roughness;

  vec3 color = vec3(0.0);
  for (int i = 0; i < uLightCount; ++i) {
    vec3 l = -normalize(uLightDirection[i]);
    float nl = dot(n, l);
    if (nl <= 0.0) continue;
    vec3 h = normalize(l + v);
    float nh = max(dot(n, h), 0.0);
    float vh = max(dot(v, h), 0.0);
    vec3 f = f0 + (1.0 - f0) * pow(1.0 - vh, 5.0);
    vec3 specular = f * distributionGgx(nh, a) * visibilitySmith(nl, nv, a);
    // A light of intensity 1 lights a white diffuse surface facing it fully.
    color += ((1.0 - f) * diffuseColor + PI * specular) * uLightColor[i] * nl;
  }
  vec3 ambient = mix(uGroundAmbient, uSkyAmbient, n.y * 0.5 + 0.5);
  float occlusion = 1.0;
  if (uOcclusion.present)
    occlusion = 1.0 + uOcclusionStrength * (texture(uOcclusionTexture, uvOf(uOcclusion)).r - 1.0);
  color += ambient * (diffuseColor + f0 * 0.5) * occlusion;
  vec3 emissive = uEmissiveColor;
  if (uEmissive.present) emissive *= texture(uEmissiveTexture, uvOf(uEmissive)).rgb;
  color += emissive;
#ifdef ENCODE_SRGB
  // No framebuffer encoding on ES: the light is encoded here.
  color = max(color, vec3(0.0));
  color = mix(color * 12.92, 1.055 * pow(color, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), color));
#endif
  fragColor = vec4(color, base.a);
}
)";

// Screen quads: the background picture and the UI (sprites, bars, text).
// Positions in pixels; the colour tints the texture (a white texture for a
// plain rectangle).
inline constexpr const char* kQuadVertex = R"(#version 330 core
layout(location = 0) in vec2 aCorner;  // 0..1
uniform mat4 uProjection;
uniform vec4 uRect;    // x, y, width, height in pixels
uniform vec4 uUvRect;  // u, v of the corner at (0, 0), and the extent
out vec2 vUv;
void main() {
  vUv = uUvRect.xy + aCorner * uUvRect.zw;
  gl_Position = uProjection * vec4(uRect.xy + aCorner * uRect.zw, 0.0, 1.0);
}
)";

// The colour is not premultiplied by alpha, so blending has to weight it by source alpha. A white
// text texel with coverage 0.5 under a uColor alpha of 0.8 gives the tint's own rgb with alpha
// 0.4. ENCODE_SRGB changes nothing here: values go out as they are.
inline constexpr const char* kQuadFragment = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uTexture;
uniform vec4 uColor;
out vec4 fragColor;
void main() { fragColor = texture(uTexture, vUv) * uColor; }
)";

// Sets the mesh program's material factors from `m`; `location` gives the
// program's location of a uniform by name. The texture slots are bound by the
// renderer, which holds the textures.
template <class Location>
void SetMaterialUniforms(const Material& m, Location&& location) {
  // glUniform writes to the program in use, so the mesh program must be bound before this call.
  // Uniforms keep their values between draws, which is why each factor is set even at its default:
  // a skipped one would keep the preceding material's value. GL ignores a location of -1, so a
  // misspelt name raises no error.
  const auto& c = m.baseColorFactor;
  // Multiplies the base texture when that slot is present and is the whole base colour otherwise.
  glUniform4f(location("uBaseColor"), c[0], c[1], c[2], c[3]);
  // Multiplied by the texture's blue channel, then clamped to 0..1: a factor of 1 with blue 0.25
  // leaves 0.75 of the base colour as diffuse.
  glUniform1f(location("uMetallic"), m.metallicFactor);
  // Multiplied by the texture's green channel and squared after the clamp, so a roughness of 0.5
  // enters the highlight as 0.25.
  glUniform1f(location("uRoughness"), m.roughnessFactor);
  // Scales just x and y of the decoded normal before it is normalised again, so 0 flattens the map
  // to the surface's own normal.
  glUniform1f(location("uNormalScale"), m.normalScale);
  // Blends between no occlusion at 0 and the full texel at 1: strength 0.5 with a texel of 0.6
  // gives 1 + 0.5 * (0.6 - 1) = 0.8. It dims the ambient term, not the lights.
  glUniform1f(location("uOcclusionStrength"), m.occlusionStrength);
  // Added after lights and ambient, so neither shadowed sides nor occlusion dim it.
  glUniform3f(location("uEmissiveColor"), m.emissiveFactor[0], m.emissiveFactor[1], m.emissiveFactor[2]);
  // The enum's numeric values are the shader's contract: 0 opaque, 1 mask, and anything else keeps
  // its alpha as blend does. Reordering the enum means changing the shader too.
  glUniform1i(location("uAlphaMode"), static_cast<int>(m.alphaMode));
  // Read in mask mode alone; the test is strictly less, so an alpha equal to the cutoff is kept.
  glUniform1f(location("uAlphaCutoff"), m.alphaCutoff);
  // An unlit material leaves the shader right after the alpha step, so the cutoff still applies to
  // it but the factors for metal, roughness, normals and emission do not.
  glUniform1i(location("uUnlit"), m.unlit ? 1 : 0);
  // Turns the normal round on back faces so that they are lit from their own side. Face culling is
  // separate GL state and is not touched here.
  glUniform1i(location("uDoubleSided"), m.doubleSided ? 1 : 0);
}

}  // namespace quandelle::gl
