/*
 * Draws a quad into the small off-screen target prepared by the scene fixture and reads pixels
 * back. The test binds a program, fills in its uniforms by name, builds the quad on the processor
 * side and draws it twice before looking at the middle, two corners and the GL error state.
 */
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Render/Scene/QVQuadMesh.h"
#include "SceneGLTestSupport.h"

namespace
{
class QuadMeshGLTest : public TestSupport::SceneGLTest
{
};

// A half-size quad drawn with the given program covers the middle of the target and not its corners; a
// second draw reuses the uploaded buffers.
TEST_F(QuadMeshGLTest, DrawnWithTheGivenProgram)
{
    QV::Shader* shader = m_shaders.GetShader("Mesh.fs", "Mesh.vs");
    ASSERT_TRUE(shader->IsValid());
    const GLuint program = shader->GetProgram();
    glUseProgram(program);
    // The program was bound with a direct GL call, so the shader class has to be told which one is
    // current.
    QV::Shader::SetCurrentProgram(static_cast<GLint>(program));
    // Half scale puts the edges at -0.5 and 0.5, which is pixels 16 to 48 of 64: pixel 32 is
    // covered, while 2 and 61 keep the black clear colour.
    const glm::mat4 world = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    const glm::mat4 viewProjection(1.0f);
    glUniformMatrix4fv(glGetUniformLocation(program, "u_W"), 1, GL_FALSE, glm::value_ptr(world));
    glUniformMatrix4fv(glGetUniformLocation(program, "u_VP"), 1, GL_FALSE, glm::value_ptr(viewProjection));
    glUniform4f(glGetUniformLocation(program, "u_color"), 1.0f, 0.0f, 0.0f, 1.0f);
    glUniform4f(glGetUniformLocation(program, "u_materialColor"), 1.0f, 1.0f, 1.0f, 1.0f);
    glUniform1i(glGetUniformLocation(program, "u_fullyLit"), 1);
    glUniform1i(glGetUniformLocation(program, "u_hasTexture"), 0);

    QV::QuadMesh quad;
    quad.Build(glm::vec2(0.0f), glm::vec2(1.0f));
    quad.Draw(*shader);
    quad.Draw(*shader);
    EXPECT_TRUE(quad.GetMesh().IsUploaded());
    const TestSupport::Picture picture = Read();
    EXPECT_EQ(picture.At(k_size / 2, k_size / 2)[0], 255);
    EXPECT_EQ(picture.At(k_size / 2, k_size / 2)[1], 0);
    EXPECT_EQ(picture.At(2, 2)[0], 0);
    EXPECT_EQ(picture.At(k_size - 3, k_size - 3)[0], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
}  // namespace
