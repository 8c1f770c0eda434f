#pragma once

// The bare ray-casters of the render modes' formulas (doc/volume-shaders.md), the references of the drawing tests
// and of bench/OctreeDrawBench: one full-screen pass straight into the picture over the box [-1/2, 1/2]^3 of one
// 3-D texture, one texel per step, the window and thresholds given, opacity and brightness 1; each mode's own
// formula, nothing more: no blocks, no depth conversion, no composite, no cut planes, no jitter. Written the way
// the engine's program is (no branch in the ray loop but its stop, the surface's light taken once after its
// crossing), so that the two differ only in what the engine does beyond the formula. The texture is sampled with
// whatever filtering it (or the sampler bound to unit 0) has.
//
// Needs a current GL context of version 3.3 or later and a bound vertex array.

#include <cstdio>
#include <string>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace BareRayCast
{

inline const char* const k_vertex = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }
)";

inline const char* const k_fragment = R"(
uniform mat4 u_IWVP;
uniform vec2 u_viewport;
uniform sampler3D u_voxels;
uniform vec2 u_select;
uniform vec2 u_threshold;
uniform float u_sliceDepth;
out vec4 fragColor;

// The window's level (what gradients follow), and the sample's intensity: the level, or 0 outside the thresholds.
float Level(vec3 p) { return clamp((texture(u_voxels, p + 0.5).r - u_select.x) / (u_select.y - u_select.x), 0.0, 1.0); }
float Intensity(vec3 p)
{
    float x = texture(u_voxels, p + 0.5).r;
    return x < u_threshold.x || x > u_threshold.y ? 0.0 : clamp((x - u_select.x) / (u_select.y - u_select.x), 0.0, 1.0);
}

vec3 Gradient(vec3 p)
{
    vec3 d = 1.0 / vec3(textureSize(u_voxels, 0));
    return vec3((Level(p + vec3(d.x, 0, 0)) - Level(p - vec3(d.x, 0, 0))) / (2.0 * d.x),
                (Level(p + vec3(0, d.y, 0)) - Level(p - vec3(0, d.y, 0))) / (2.0 * d.y),
                (Level(p + vec3(0, 0, d.z)) - Level(p - vec3(0, 0, d.z))) / (2.0 * d.z));
}

void main()
{
    vec2 s = gl_FragCoord.xy / u_viewport * 2.0 - 1.0;
    vec4 n = u_IWVP * vec4(s, -1.0, 1.0), f = u_IWVP * vec4(s, 1.0, 1.0);
    vec3 o = n.xyz / n.w, e = f.xyz / f.w - o;
    vec3 t0 = (vec3(-0.5) - o) / e, t1 = (vec3(0.5) - o) / e;
    vec3 lo = min(t0, t1), hi = max(t0, t1);
    float a = max(max(max(lo.x, lo.y), lo.z), 0.0), b = min(min(min(hi.x, hi.y), hi.z), 1.0);
    fragColor = vec4(0.0);
    if (b <= a)
        return;
    vec3 texels = vec3(textureSize(u_voxels, 0));
#ifdef SLICE
    vec4 q = u_IWVP * vec4(s, u_sliceDepth, 1.0);
    vec3 p = q.xyz / q.w;
    float v = Intensity(p);
    if (all(greaterThanEqual(p, vec3(-0.5))) && all(lessThanEqual(p, vec3(0.5))) && v > 0.0)
        fragColor = vec4(vec3(v), 1.0);
#else
    float len = length(e), h = (1.0 / max(max(texels.x, texels.y), texels.z)) / len;
    float optical = len * max(max(texels.x, texels.y), texels.z) / 32.0;
    vec3 toEye = -e / len, sum = vec3(0.0);
    float transparency = 1.0, previous = 0.0, previousT = a, hitT = -1.0, hitLevel = 0.0;
    for (float t = a; t < b; t += h)
    {
        float tb = min(t + h, b), tm = 0.5 * (t + tb);
        vec3 p = o + tm * e;
        float v = Intensity(p);
#ifdef SURFACE
        if (v >= 0.5)
        {
            // The crossing, and the level there: the two samples' levels taken as the level runs between them.
            float w = clamp((0.5 - previous) / max(v - previous, 1e-6), 0.0, 1.0);
            hitT = previousT + (tm - previousT) * w;
            hitLevel = mix(previous, v, w);
            break;
        }
        previous = v;
        previousT = tm;
#else
        // A sample of intensity 0 neither absorbs nor emits.
        vec3 c = vec3(v);
#ifdef CINEMATIC
        vec3 g = Gradient(p);
        float edge = clamp(4.0 * length(g) / max(max(texels.x, texels.y), texels.z), 0.0, 1.0);
        float facing = length(g) > 0.0 ? abs(dot(normalize(g), toEye)) : 1.0;
        float facing8 = facing * facing * facing * facing * facing * facing * facing * facing;
        c = c * mix(1.0, 0.3 + 0.7 * facing, edge) + vec3(0.4 * edge * facing8 * facing8 * facing8);
#endif
        float alpha = 1.0 - exp(-v * (tb - t) * optical);
        sum += transparency * alpha * clamp(c, 0.0, 1.0);
        transparency *= 1.0 - alpha;
        if (transparency < 1.0 / 1024.0)
            break;
#endif
    }
#ifdef SURFACE
    if (hitT >= 0.0)
    {
        vec3 g = Gradient(o + hitT * e);
        float shade = 0.3 + 0.7 * (length(g) > 0.0 ? abs(dot(normalize(g), toEye)) : 1.0);
        sum = vec3(hitLevel * shade);
        transparency = 0.0;
    }
#endif
    fragColor = vec4(sum, 1.0 - transparency);
#endif
}
)";

// The program of a mode's formula: its define ("" for render mode 0, "SURFACE", "CINEMATIC" or "SLICE").
inline GLuint Compile(const std::string& define)
{
    const auto stage = [](GLenum kind, const std::string& text)
    {
        const GLuint shader = glCreateShader(kind);
        const char* source = text.c_str();
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok)
        {
            char log[2048];
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            std::fprintf(stderr, "bare program: %s\n", log);
        }
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vertex = stage(GL_VERTEX_SHADER, k_vertex);
    const GLuint fragment =
        stage(GL_FRAGMENT_SHADER, "#version 330 core\n" + (define.empty() ? "" : "#define " + define + "\n") + k_fragment);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

// One pass of `program` into the bound frame buffer: `clipFromUnit` takes the texture's unit box to clip space;
// the 3-D texture on unit 0; `quad` a buffer of the four corners (-1, -1), (1, -1), (-1, 1), (1, 1). `select` is the
// window, `threshold` the thresholds (normalised values); the slice lies at the box centre's depth.
inline void Draw(GLuint program, const glm::mat4& clipFromUnit, glm::ivec2 viewport, glm::vec2 select,
                 glm::vec2 threshold, GLuint texture, GLuint quad)
{
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "u_IWVP"), 1, GL_FALSE, glm::value_ptr(glm::inverse(clipFromUnit)));
    glUniform2f(glGetUniformLocation(program, "u_viewport"), float(viewport.x), float(viewport.y));
    glUniform1i(glGetUniformLocation(program, "u_voxels"), 0);
    glUniform2f(glGetUniformLocation(program, "u_select"), select.x, select.y);
    glUniform2f(glGetUniformLocation(program, "u_threshold"), threshold.x, threshold.y);
    const glm::vec4 centre = clipFromUnit * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    glUniform1f(glGetUniformLocation(program, "u_sliceDepth"), centre.z / centre.w);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, texture);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
}

} // namespace BareRayCast
