/*
 * Owns GL texture names and binds them to texture units. Each bind call stores its unit in m_unit
 * and the unbind calls clear that same unit, so another unit made active in between does no harm;
 * after several binds the last unit is the one remembered.
 */
#include "Render/Texture/QVTexture.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace QV
{

TexturePtr Texture::Create()
{
    GLuint name = 0;
    glGenTextures(1, &name);
    // A generated name becomes a texture object only when first bound; attaching it before that fails.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return std::make_shared<Texture>(name);
}

Texture::Texture(GLuint name, GLenum target) : m_name(name), m_target(target)
{
}

Texture::~Texture()
{
    // Without a current context a GL call has nothing to act on, so the name is left alone; a zero
    // name owns nothing.
    if (m_name && glfwGetCurrentContext())
        glDeleteTextures(1, &m_name);
}

void Texture::Bind(int unit) const
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, m_name);
}

void Texture::Unbind() const
{
    glActiveTexture(GL_TEXTURE0 + GLenum(m_unit));
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::Bind3D(int unit) const
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(GL_TEXTURE_3D, m_name);
}

void Texture::Unbind3D() const
{
    glActiveTexture(GL_TEXTURE0 + GLenum(m_unit));
    glBindTexture(GL_TEXTURE_3D, 0);
}

void Texture::BindTarget(int unit) const
{
    m_unit = unit;
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(m_target, m_name);
}

} // namespace QV
