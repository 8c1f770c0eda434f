#pragma once

// A GL texture object, shared through TexturePtr. The object deletes its GL name when the last holder lets go
// (while a context is current; at process exit without one the driver frees it with the context).

#include <cstdint>
#include <memory>

#include <epoxy/gl.h>

#include "TsApi.h"

namespace QV
{

class Texture;
using TexturePtr = std::shared_ptr<Texture>;

class TS_API Texture
{
public:
    // A new texture with a new GL name and no image.
    static TexturePtr Create();

    // Takes over `name` (0: none).
    explicit Texture(GLuint name = 0, GLenum target = GL_TEXTURE_2D);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    GLuint GetName() const { return m_name; }
    // The target the image was specified for (2-D, cube map, 2-D multisample, 3-D).
    GLenum GetTarget() const { return m_target; }
    void SetTarget(GLenum target) { m_target = target; }

    // Activates the unit and binds the 2-D target; callers then specify images and parameters themselves.
    void Bind(int unit = 0) const;
    void Unbind() const;
    void Bind3D(int unit = 0) const;
    void Unbind3D() const;
    // Binds to the texture's own target (cube maps, multisample).
    void BindTarget(int unit = 0) const;

    // Set by whoever specifies the image; 0 while there is none.
    int32_t m_width = 0;
    int32_t m_height = 0;

private:
    GLuint m_name = 0;
    GLenum m_target = GL_TEXTURE_2D;
    mutable int m_unit = 0;
};

} // namespace QV
