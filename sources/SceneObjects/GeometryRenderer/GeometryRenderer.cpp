/*
 * Collects vertices and boxes, sorts them into index lists by shape, and draws each list with a
 * program of its own. Callers add vertices, then an End call turns those added since the previous
 * one into a shape; one vertex may serve two lists. Draw joins the lists into one index buffer,
 * uploads it with the vertices and boxes, and issues the lists in a fixed order, while planes that
 * ignore depth wait for DrawOverlays. Drawing empties none of the lists, so the same content can
 * be drawn for several cameras until Clear runs. InitShaders fetches the programs this needs.
 */
#include "SceneObjects/GeometryRenderer/GeometryRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "SceneObjects/GeometryRenderer/UserGeometrySync.h"
#include "Framework/RenderStats.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShader.h"
#include "Render/Shader/QVShaderManager.h"
#include "Render/Texture/QVTexture.h"
#include "Render/Shader/QVProgramUniforms.h"

namespace
{
// Wraps and does not clamp: 256 becomes 0 and -1 becomes 255, so callers keep colours within 0 to
// 255.
uint8_t LowByte(int value)
{
    return static_cast<uint8_t>(value & 0xFF);
}

// A negative location means the program has no such uniform. Skipping it lets one caller serve
// programs with different uniforms.
void SetMatrix(const QV::Shader& program, QV::Shader::StandardUniform uniform, const glm::mat4& value)
{
    if (const GLint location = program.GetUniformLocation(uniform); location >= 0)
        glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value));
}

void SetVec3(const QV::Shader& program, QV::Shader::StandardUniform uniform, const glm::vec3& value)
{
    if (const GLint location = program.GetUniformLocation(uniform); location >= 0)
        glUniform3fv(location, 1, glm::value_ptr(value));
}

// Tested per program in the draw calls, so one that failed to build costs only its own shapes.
bool Usable(const QV::Shader* program)
{
    return program != nullptr && program->IsValid();
}

void Count(int drawCalls, int triangles)
{
    RenderStats* stats = RenderStats::GetInstance();
    for (int i = 0; i < drawCalls; ++i)
        stats->AddDrawCall();
    stats->AddTriangles(triangles);
}

// Where each index list starts in the uploaded index buffer.
enum ListKind
{
    k_points,
    k_lines,
    k_cylinders,
    k_spheres,
    k_tubes,
    k_boxes,
    k_billboards,
    k_planes,
    k_roundedPlanes,
    k_alphaPlanes,
    // Sizes Frame::first, so it has to stay last for each kind above to have a slot.
    k_listCount
};

// The program array in the shaders of the geometry programs holds this many cut planes.
constexpr int k_shaderCutPlanes = 10;
} // namespace

// The values one drawing pass shares with its helpers, worked out once from the camera and the
// world matrix.
struct GeometryRenderer::Frame
{
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::mat4 world{1.0f};
    glm::mat4 worldView{1.0f};
    glm::mat4 worldViewProjection{1.0f};
    glm::vec3 focus{0.0f};
    bool panoramic = false;
    // Start of each list counted in indices, not bytes; the draw calls multiply by 4, the size of
    // a uint32_t.
    size_t first[k_listCount] = {};
};

// The capacity is fixed here, since SetCutPlanes never grows the storage. A negative capacity
// counts as 0.
GeometryRenderer::GeometryRenderer(int cutPlaneCapacity)
    : m_cutPlanes(size_t(std::max(0, cutPlaneCapacity)), glm::vec4(0.0f))
{
}

GeometryRenderer::~GeometryRenderer()
{
    // The buffers exist only once a draw ran, with the context current; the owner deletes with it current.
    if (m_vertexArray != 0)
    {
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteBuffers(3, m_buffers);
    }
}

void GeometryRenderer::InitShaders()
{
    QV::ShaderManager& shaders = QV::ShaderManager::GetInstance();
    m_pointProgram = shaders.GetShader("GlowGeometryPoint.fs", "GlowGeometry.vs", "GlowGeometryPoint.gs");
    m_lineProgram = shaders.GetShader("GlowGeometryLine.fs", "GlowGeometry.vs", "GlowGeometryLine.gs");
    m_cylinderProgram =
        shaders.GetShader("GlowGeometryCylinder.fs", "GlowGeometry.vs", "GlowGeometryCylinder.gs");
    m_billboardProgram =
        shaders.GetShader("GlowGeometryBillboard.fs", "GlowGeometry.vs", "GlowGeometryBillboard.gs");
    m_sphereProgram = shaders.GetShader("SWCSphere.fs", "SWCVertexCommon.vs", "SWCSphere.gs");
    m_tubeProgram = shaders.GetShader("SWCCylinder.fs", "SWCVertexCommon.vs", "SWCCylinder.gs");
    // The three plane programs share their vertex and geometry stages and differ only in the
    // fragment stage, so their vertices are laid out alike, three to a plane.
    m_planeProgram = shaders.GetShader("GlowGeometryBillboard.fs", "GlowGeometry.vs", "GeometryPlane.gs");
    m_roundedPlaneProgram =
        shaders.GetShader("GlowGeometryBillboardRounded.fs", "GlowGeometry.vs", "GeometryPlane.gs");
    m_alphaPlaneProgram =
        shaders.GetShader("GlowGeometryBillboardAlpha.fs", "GlowGeometry.vs", "GeometryPlane.gs");
    m_boxProgram = shaders.GetShader("Box.fs", "BoxVertexCommon.vs", "Box.gs");
    m_billboardCaptureProgram =
        shaders.GetShader("GlowGeometryBillboard.fs", "GeometryCapture.vs", "GeometryBillboardCapture.gs");
}

// --- Building ----------------------------------------------------------------------------------------------

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, const glm::ivec4& colour)
{
    GeometryVertex vertex;
    vertex.position = position;
    vertex.size = size;
    vertex.colour[0] = LowByte(colour.r);
    vertex.colour[1] = LowByte(colour.g);
    vertex.colour[2] = LowByte(colour.b);
    vertex.colour[3] = LowByte(colour.a);
    // The vertex stays pending, in no list, until an End call moves m_commitStart past it.
    m_vertices.push_back(vertex);
}

void GeometryRenderer::AddVertex(const glm::vec3& position, float size, int r, int g, int b, int a)
{
    AddVertex(position, size, glm::ivec4(r, g, b, a));
}

void GeometryRenderer::AddVertexRGB(const glm::vec3& position, float size, const glm::ivec3& colour)
{
    AddVertex(position, size, glm::ivec4(colour, 255));
}

void GeometryRenderer::AddVertexRGB(const glm::vec3& position, float size, int r, int g, int b)
{
    AddVertex(position, size, glm::ivec4(r, g, b, 255));
}

void GeometryRenderer::AddBox(const glm::mat4& transform, const glm::ivec3& colour)
{
    AddBox(transform, glm::ivec4(colour, 255));
}

// Boxes live in an array of their own with their own commit mark, so adding one between vertices
// does not break a pending strip.
void GeometryRenderer::AddBox(const glm::mat4& transform, const glm::ivec4& colour)
{
    GeometryBox box;
    box.transform = transform;
    box.colour[0] = LowByte(colour.r);
    box.colour[1] = LowByte(colour.g);
    box.colour[2] = LowByte(colour.b);
    box.colour[3] = LowByte(colour.a);
    m_boxes.push_back(box);
}

// Lists each pending vertex once. It leaves m_commitStart alone so that an End method can run it
// and Strip over the same vertices; the caller moves the mark afterwards.
void GeometryRenderer::Each(std::vector<uint32_t>& list)
{
    for (size_t i = size_t(m_commitStart); i < m_vertices.size(); ++i)
        list.push_back(uint32_t(i));
}

// Lists neighbouring pending vertices as pairs: vertices 5, 6 and 7 give 5, 6, 6, 7. A lone vertex
// gives nothing.
void GeometryRenderer::Strip(std::vector<uint32_t>& list)
{
    for (size_t i = size_t(m_commitStart) + 1; i < m_vertices.size(); ++i)
    {
        list.push_back(uint32_t(i - 1));
        list.push_back(uint32_t(i));
    }
}

// Makes one record per pending vertex, each with the label rectangle and texture set at this
// moment; a later SetLabelTexture does not change records already made. Unlike Each and Strip, it
// moves the commit mark itself.
void GeometryRenderer::Records(std::vector<LabelRecord>& list, int32_t ignoreDepth)
{
    for (size_t i = size_t(m_commitStart); i < m_vertices.size(); ++i)
        list.push_back(LabelRecord{glm::ivec4(m_labelSize, m_labelAnchor), m_labelTexture, int32_t(i), ignoreDepth});
    m_commitStart = int32_t(m_vertices.size());
}

void GeometryRenderer::EndPoints()
{
    Each(m_points);
    m_commitStart = int32_t(m_vertices.size());
}

void GeometryRenderer::EndSpheres()
{
    Each(m_spheres);
    m_commitStart = int32_t(m_vertices.size());
}

void GeometryRenderer::EndLines()
{
    Strip(m_lines);
    m_commitStart = int32_t(m_vertices.size());
}

void GeometryRenderer::EndCylinders()
{
    Strip(m_cylinders);
    m_commitStart = int32_t(m_vertices.size());
}

// Leaves out the spheres that EndTubes puts at the vertices, for shapes whose ends must not be
// rounded off.
void GeometryRenderer::EndTubeSegments()
{
    Strip(m_tubes);
    m_commitStart = int32_t(m_vertices.size());
}

void GeometryRenderer::EndLinesWithPoints()
{
    Strip(m_lines);
    Each(m_points);
    m_commitStart = int32_t(m_vertices.size());
}

// The same vertices serve both lists: tubes between neighbours, and a sphere at each vertex to
// fill the joints. A single vertex becomes a sphere alone.
void GeometryRenderer::EndTubes()
{
    Strip(m_tubes);
    Each(m_spheres);
    m_commitStart = int32_t(m_vertices.size());
}

void GeometryRenderer::EndBillboards()
{
    Records(m_billboards, 0);
}

void GeometryRenderer::EndPlanes()
{
    Records(m_planes, 0);
}

void GeometryRenderer::EndRoundedPlanes()
{
    Records(m_roundedPlanes, 0);
}

// The flag decides who draws the plane: Draw takes records with 0, DrawOverlays those with 1.
void GeometryRenderer::EndAlphaPlanes(bool ignoreDepth)
{
    Records(m_alphaPlanes, ignoreDepth ? 1 : 0);
}

void GeometryRenderer::EndBoxes()
{
    for (size_t i = size_t(m_boxCommitStart); i < m_boxes.size(); ++i)
        m_boxIndices.push_back(uint32_t(i));
    m_boxCommitStart = int32_t(m_boxes.size());
}

// Applies to the End calls that follow and stays in force until replaced, so it must come before
// the End call it is meant for.
void GeometryRenderer::SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, glm::ivec2 size,
                                       glm::ivec2 anchor)
{
    m_labelTexture = texture;
    m_labelSize = size;
    m_labelAnchor = anchor;
}

void GeometryRenderer::SetLabelTexture(const std::shared_ptr<QV::Texture>& texture, int width, int height,
                                       int anchorX, int anchorY)
{
    SetLabelTexture(texture, glm::ivec2(width, height), glm::ivec2(anchorX, anchorY));
}

std::span<const GeometryVertex> GeometryRenderer::GetPendingVertices() const
{
    // The start is held within the array, so the span is empty and never negative in length. It
    // points into m_vertices, and adding a vertex may move that storage, so the span must be used
    // before anything is added.
    const size_t start = std::min(size_t(std::max(0, m_commitStart)), m_vertices.size());
    return std::span<const GeometryVertex>(m_vertices.data() + start, m_vertices.size() - start);
}

// Boxes, lines, points and label records go in both modes; only spheres and tubes can persist.
void GeometryRenderer::Clear(bool keepPersistent)
{
    m_points.clear();
    m_lines.clear();
    m_cylinders.clear();
    m_boxIndices.clear();
    m_billboards.clear();
    m_planes.clear();
    m_roundedPlanes.clear();
    m_alphaPlanes.clear();
    m_boxes.clear();
    m_boxCommitStart = 0;
    if (!keepPersistent)
    {
        m_vertices.clear();
        m_spheres.clear();
        m_tubes.clear();
        m_commitStart = 0;
        return;
    }
    // The vertex count kept is the sum of both index counts, which fits content where each vertex
    // is indexed once: three spheres and two separate tube segments keep 3 + 4 = 7 vertices.
    // Cutting the tail also means that persistent vertices must be the first ones added.
    const int32_t kept = m_persistentSpheres + m_persistentTubes;
    m_commitStart = kept;
    m_vertices.resize(size_t(kept));
    m_tubes.resize(std::min(m_tubes.size(), size_t(m_persistentTubes)));
    m_spheres.resize(std::min(m_spheres.size(), size_t(m_persistentSpheres)));
}

// Belongs right after the persistent spheres and tubes are committed and before other content is
// added, because it takes the whole of both lists as they stand.
void GeometryRenderer::MarkPersistent()
{
    m_persistentSpheres = int32_t(m_spheres.size());
    m_persistentTubes = int32_t(m_tubes.size());
}

void GeometryRenderer::SetCutPlanes(const std::vector<glm::vec4>& planes, int count)
{
    // Never past the storage made at construction, nor past the planes given.
    count = std::clamp(count, 0, int(m_cutPlanes.size()));
    // The count is stored even when no planes are given, so an empty list changes only how many of
    // the stored planes apply.
    m_cutPlaneCount = count;
    if (!planes.empty())
        std::copy_n(planes.begin(), std::min(size_t(count), planes.size()), m_cutPlanes.begin());
}

// --- Drawing -----------------------------------------------------------------------------------------------

void GeometryRenderer::Upload()
{
    // The array and buffers are made on the first upload and not in the constructor, so an object
    // can be built without a GL context.
    if (m_vertexArray == 0)
    {
        glGenVertexArrays(1, &m_vertexArray);
        glGenBuffers(3, m_buffers);
    }
    // The vertex array has to be bound first: it records the element buffer binding made below,
    // and without it the indices would attach to whichever array was bound before.
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_vertices.size() * sizeof(GeometryVertex)), m_vertices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_boxes.size() * sizeof(GeometryBox)), m_boxes.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[2]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_allIndices.size() * sizeof(uint32_t)), m_allIndices.data(),
                 GL_STREAM_DRAW);
}

// Points the attributes at one of the two buffers, asking each program for its own locations. An
// attribute the program lacks is skipped. The layout must be set again for each program, because
// locations may differ.
void GeometryRenderer::Bind(QV::Shader* program, bool boxes)
{
    program->Use();
    if (boxes)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[1]);
        // The box matrix travels as four vec4 attributes, one per column, with the translation in
        // a_pos. Column c starts at byte 16 * c, so the translation is at 48; this needs the
        // transform to be the first member of GeometryBox.
        const QV::Shader::Attribute columns[4] = {QV::Shader::a_tangent, QV::Shader::a_binormal,
                                                  QV::Shader::a_normal, QV::Shader::a_pos};
        for (int c = 0; c < 4; ++c)
            if (const GLint location = program->GetAttributeLocation(columns[c]); location >= 0)
            {
                glEnableVertexAttribArray(GLuint(location));
                glVertexAttribPointer(GLuint(location), 4, GL_FLOAT, GL_FALSE, sizeof(GeometryBox),
                                      reinterpret_cast<const void*>(size_t(c) * sizeof(glm::vec4)));
            }
        if (const GLint location = program->GetAttributeLocation(QV::Shader::a_color); location >= 0)
        {
            glEnableVertexAttribArray(GLuint(location));
            // Not normalised, so the shader receives channels as 0 to 255 and not 0 to 1.
            glVertexAttribPointer(GLuint(location), 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(GeometryBox),
                                  reinterpret_cast<const void*>(offsetof(GeometryBox, colour)));
        }
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
    if (const GLint location = program->GetAttributeLocation(QV::Shader::a_pos); location >= 0)
    {
        glEnableVertexAttribArray(GLuint(location));
        // The null offset needs position to be the first member of GeometryVertex.
        glVertexAttribPointer(GLuint(location), 3, GL_FLOAT, GL_FALSE, sizeof(GeometryVertex), nullptr);
    }
    if (const GLint location = program->GetAttributeLocation(QV::Shader::a_weight); location >= 0)
    {
        glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), 1, GL_FLOAT, GL_FALSE, sizeof(GeometryVertex),
                              reinterpret_cast<const void*>(offsetof(GeometryVertex, size)));
    }
    if (const GLint location = program->GetAttributeLocation(QV::Shader::a_color); location >= 0)
    {
        glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), 4, GL_UNSIGNED_BYTE, GL_FALSE, sizeof(GeometryVertex),
                              reinterpret_cast<const void*>(offsetof(GeometryVertex, colour)));
    }
}

// Enabled arrays are remembered by the vertex array object. Left on, one program's attributes
// would still be active for the next program, whose locations may differ.
void GeometryRenderer::Unbind()
{
    GLint count = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &count);
    for (GLint i = 0; i < std::min(count, GLint(16)); ++i)
        glDisableVertexAttribArray(GLuint(i));
}

// Draws a whole list of points or line pairs in one call. The lit part is for spheres and tubes,
// which also take the lights, the cut planes and the radius scale.
void GeometryRenderer::DrawList(QV::Shader* program, const Frame& frame, size_t first, size_t count, unsigned mode,
                                bool lit)
{
    Bind(program, false);
    SetMatrix(*program, QV::Shader::u_WVP, frame.worldViewProjection);
    SetMatrix(*program, QV::Shader::u_WV, frame.worldView);
    SetMatrix(*program, QV::Shader::u_P, frame.projection);
    if (lit)
    {
        ProgramUniforms::Set(*program, "u_IWV", glm::inverse(frame.worldView));
        SetVec3(*program, QV::Shader::u_sunDirection, glm::vec3(1.0f, 0.0f, 1.0f));
        SetVec3(*program, QV::Shader::u_sunLuminance, glm::vec3(0.7f));
        SetVec3(*program, QV::Shader::u_skyLuminance, glm::vec3(0.3f));
        // The sum of two view columns is the view matrix applied to (1, 0, 1, 0), the sun
        // direction above in camera space. It is not normalised here.
        ProgramUniforms::Set(*program, "u_sunDirectionWV", frame.view[0] + frame.view[2]);
        ProgramUniforms::Set(*program, "u_skyDirectionWV", frame.view[2]);
        ProgramUniforms::Set(*program, "u_swcAlpha", m_swcAlpha);
        ProgramUniforms::Set(*program, "u_radiusScale", m_radiusScale);
        // Capped at the size of the shader's array. The upload below sends stored planes under the
        // same cap, whether they are in use or not; this count says how many apply.
        ProgramUniforms::Set(*program, "u_planeCount", std::min(m_cutPlaneCount, k_shaderCutPlanes));
        if (!m_cutPlanes.empty())
        {
            // The array may be known by its first element's name or by its plain name, so both are
            // tried.
            GLint location = program->GetUniform("u_planeList[0]").location;
            if (location < 0)
                location = program->GetUniform("u_planeList").location;
            if (location >= 0)
                glUniform4fv(location, GLsizei(std::min(m_cutPlanes.size(), size_t(k_shaderCutPlanes))),
                             glm::value_ptr(m_cutPlanes[0]));
        }
    }
    // GL takes a byte offset here: a list that starts at index 30 begins at byte 120.
    glDrawElements(GLenum(mode), GLsizei(count), GL_UNSIGNED_INT, reinterpret_cast<const void*>(first * 4));
    const int triangles = mode == GL_POINTS ? int(count) : int(count / 2);
    Count(1, triangles);
    Unbind();
}

// Issues one draw call per billboard or plane, since texture, rectangle and depth flag can change
// from record to record. A negative overlays value draws all records; 0 or 1 draws only those with
// that flag.
void GeometryRenderer::DrawRecords(QV::Shader* program, const Frame& frame, const std::vector<LabelRecord>& records,
                                   size_t first, int kind, int overlays)
{
    Bind(program, false);
    // The test is on the program's uniforms, not on the camera: a billboard program without u_WV
    // gets the world matrix, the view-projection and the camera position instead.
    if (kind == k_billboards && program->GetUniformLocation(QV::Shader::u_WV) < 0)
    {
        SetMatrix(*program, QV::Shader::u_W, frame.world);
        SetMatrix(*program, QV::Shader::u_VP, frame.projection * frame.view);
        SetVec3(*program, QV::Shader::u_focus, frame.focus);
    }
    else
    {
        SetMatrix(*program, QV::Shader::u_WVP, frame.worldViewProjection);
        SetMatrix(*program, QV::Shader::u_WV, frame.worldView);
        SetMatrix(*program, QV::Shader::u_P, frame.projection);
    }
    if (const GLint location = program->GetUniformLocation(QV::Shader::u_texture); location >= 0)
        glUniform1i(location, 0);
    const GLint transform = program->GetUniformLocation(QV::Shader::u_textureTransform);
    const GLint ignoreDepth = program->GetUniform("u_ignoreDepth").location;
    const size_t step = kind == k_billboards ? 1 : 3;
    // A plane list that does not hold whole triples leaves its last corners undrawn.
    for (size_t r = 0; r + step <= records.size(); r += step)
    {
        // A plane takes its texture, rectangle and flag from its first corner's record; those of
        // the other two corners are not read.
        const LabelRecord& record = records[r];
        if (overlays >= 0 && record.ignoreDepth != overlays)
            continue;
        if (transform >= 0)
            glUniform4fv(transform, 1, glm::value_ptr(glm::vec4(record.rectangle)));
        if (ignoreDepth >= 0)
            glUniform1i(ignoreDepth, record.ignoreDepth);
        // Without a texture, unit 0 is emptied, or the previous record's texture would show on
        // this one.
        if (record.texture)
            record.texture->Bind(0);
        else
        {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        // Record r sits at index first + r: the second plane of a list starting at 20 has r = 3
        // and begins at byte 92.
        glDrawElements(step == 1 ? GL_POINTS : GL_TRIANGLES, GLsizei(step), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>((first + r) * 4));
        Count(1, 2);
    }
    Unbind();
}

void GeometryRenderer::DrawBoxes(const Frame& frame)
{
    QV::Shader* program = m_boxProgram;
    // The box indices count boxes, not vertices, so the attributes must come from the box buffer.
    // One point is issued per box.
    Bind(program, true);
    SetMatrix(*program, QV::Shader::u_W, frame.world);
    SetMatrix(*program, QV::Shader::u_WV, frame.worldView);
    SetMatrix(*program, QV::Shader::u_P, frame.projection);
    ProgramUniforms::Set(*program, "u_IWV", glm::inverse(frame.worldView));
    SetVec3(*program, QV::Shader::u_sunDirection, glm::vec3(0.7071068f, 0.0f, 0.7071068f));
    SetVec3(*program, QV::Shader::u_sunLuminance, glm::vec3(0.7f));
    SetVec3(*program, QV::Shader::u_skyLuminance, glm::vec3(0.7f));
    glDrawElements(GL_POINTS, GLsizei(m_boxIndices.size()), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(frame.first[k_boxes] * 4));
    Count(1, 2 * int(m_boxIndices.size()));
    Unbind();
}

void GeometryRenderer::Draw(QV::Camera* camera, const glm::mat4& world)
{
    if (camera)
        Draw(*camera, world);
}

void GeometryRenderer::Draw(const QV::Camera& camera, const glm::mat4& world)
{
    // These states are set before the early exit below and are not put back at the end, so later
    // drawing finds them in force even when this renderer had nothing to draw.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_TRUE);

    // A line, cylinder or tube needs two indices and a plane three; lists shorter than that would
    // draw nothing and do not justify an upload.
    const bool anything = !m_points.empty() || m_lines.size() >= 2 || m_cylinders.size() >= 2 ||
                          !m_spheres.empty() || m_tubes.size() >= 2 || !m_boxIndices.empty() ||
                          !m_billboards.empty() || m_planes.size() >= 3 || m_roundedPlanes.size() >= 3 ||
                          m_alphaPlanes.size() >= 3;
    if (!anything || !HasShaders())
    {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return;
    }

    Frame frame;
    frame.view = *camera.GetViewProjectionMatrix(); // world to camera
    frame.projection = *camera.GetProjectionMatrix();
    frame.world = world;
    frame.worldView = frame.view * world;
    frame.worldViewProjection = frame.projection * frame.worldView;
    frame.focus = camera.GetPosition();
    frame.panoramic = camera.m_panoramicCapture != 0;

    // Every index list back to back; records contribute their vertex index.
    m_allIndices.clear();
    // The start is noted before the insert. With 12 point and 8 line indices, the points start at
    // 0, the lines at 12 and the cylinders at 20.
    auto append = [this, &frame](ListKind kind, const std::vector<uint32_t>& list)
    {
        frame.first[kind] = m_allIndices.size();
        m_allIndices.insert(m_allIndices.end(), list.begin(), list.end());
    };
    // One index per record, in list order, so that DrawRecords can find record r at first + r.
    auto appendRecords = [this, &frame](ListKind kind, const std::vector<LabelRecord>& list)
    {
        frame.first[kind] = m_allIndices.size();
        for (const LabelRecord& record : list)
            m_allIndices.push_back(uint32_t(record.index));
    };
    append(k_points, m_points);
    append(k_lines, m_lines);
    append(k_cylinders, m_cylinders);
    append(k_spheres, m_spheres);
    append(k_tubes, m_tubes);
    append(k_boxes, m_boxIndices);
    appendRecords(k_billboards, m_billboards);
    appendRecords(k_planes, m_planes);
    appendRecords(k_roundedPlanes, m_roundedPlanes);
    appendRecords(k_alphaPlanes, m_alphaPlanes);

    GLint previousArray = 0;
    // Upload binds this renderer's own vertex array, so the caller's is kept here and bound again
    // at the end.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    Upload();

    if (!m_spheres.empty() && Usable(m_sphereProgram))
        DrawList(m_sphereProgram, frame, frame.first[k_spheres], m_spheres.size(), GL_POINTS, true);
    // Culling stays off for the remaining shapes, which are therefore drawn whichever way they
    // face; only the spheres above are culled.
    glDisable(GL_CULL_FACE);
    // The mask rounds the count down to even, 7 to 6, so that GL_LINES gets whole pairs.
    if (m_tubes.size() >= 2 && Usable(m_tubeProgram))
        DrawList(m_tubeProgram, frame, frame.first[k_tubes], m_tubes.size() & ~size_t(1), GL_LINES, true);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // From here a fragment at exactly the depth already stored still passes, which GL_LESS would
    // reject.
    glDepthFunc(GL_LEQUAL);
    if (m_lines.size() >= 2 && Usable(m_lineProgram))
        DrawList(m_lineProgram, frame, frame.first[k_lines], m_lines.size() & ~size_t(1), GL_LINES, false);
    if (!m_points.empty() && Usable(m_pointProgram))
        DrawList(m_pointProgram, frame, frame.first[k_points], m_points.size(), GL_POINTS, false);
    if (m_cylinders.size() >= 2 && Usable(m_cylinderProgram))
        DrawList(m_cylinderProgram, frame, frame.first[k_cylinders], m_cylinders.size() & ~size_t(1), GL_LINES,
                 false);
    // A panoramic capture uses its own billboard program; the other shapes keep the same program
    // for both kinds of camera.
    QV::Shader* billboards = frame.panoramic ? m_billboardCaptureProgram : m_billboardProgram;
    if (!m_billboards.empty() && Usable(billboards))
        DrawRecords(billboards, frame, m_billboards, frame.first[k_billboards], k_billboards);
    if (m_planes.size() >= 3 && Usable(m_planeProgram))
        DrawRecords(m_planeProgram, frame, m_planes, frame.first[k_planes], k_planes);
    if (m_roundedPlanes.size() >= 3 && Usable(m_roundedPlaneProgram))
        DrawRecords(m_roundedPlaneProgram, frame, m_roundedPlanes, frame.first[k_roundedPlanes], k_roundedPlanes);
    // Overlays come last in the view (DrawOverlays): drawn here, a head-up display's plane over the whole view
    // wrote its depth everywhere and hid the volumes and panels drawn after it.
    if (m_alphaPlanes.size() >= 3 && Usable(m_alphaPlaneProgram))
        DrawRecords(m_alphaPlaneProgram, frame, m_alphaPlanes, frame.first[k_alphaPlanes], k_alphaPlanes, 0);
    if (!m_boxIndices.empty() && Usable(m_boxProgram))
        DrawBoxes(frame);
    glEnable(GL_CULL_FACE);

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(GLuint(previousArray));
}

void GeometryRenderer::DrawOverlays(QV::Camera* camera)
{
    if (camera)
        DrawOverlays(*camera);
}

void GeometryRenderer::DrawOverlays(const QV::Camera& camera)
{
    // Without a flagged record there is nothing to do, and the buffers are not uploaded a second
    // time.
    const bool any = std::any_of(m_alphaPlanes.begin(), m_alphaPlanes.end(),
                                 [](const LabelRecord& record) { return record.ignoreDepth != 0; });
    if (!any || m_alphaPlanes.size() < 3 || !Usable(m_alphaPlaneProgram))
        return;
    Frame frame;
    frame.view = *camera.GetViewProjectionMatrix(); // world to camera
    frame.projection = *camera.GetProjectionMatrix();
    // No world matrix is applied, so overlay vertices are taken as world coordinates, whatever
    // matrix Draw was given.
    frame.world = glm::mat4(1.0f);
    frame.worldView = frame.view;
    frame.worldViewProjection = frame.projection * frame.worldView;
    frame.focus = camera.GetPosition();
    frame.panoramic = camera.m_panoramicCapture != 0;
    // The index array is shared with Draw and refilled here. Planes without the flag go in too, so
    // that record r stays at index r; DrawRecords then skips them.
    m_allIndices.clear();
    frame.first[k_alphaPlanes] = 0;
    for (const LabelRecord& record : m_alphaPlanes)
        m_allIndices.push_back(uint32_t(record.index));

    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    // Depth test, depth writes, culling and sRGB writes are noted here and put back after drawing,
    // as this pass runs amid other drawing in the view. Blending is left on.
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    const bool depthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    const bool cull = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    const bool sRGBWrites = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    Upload();
    // With the test off, overlays cover whatever was drawn before; with writes off, they leave no
    // depth to hide what comes later.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawRecords(m_alphaPlaneProgram, frame, m_alphaPlanes, 0, k_alphaPlanes, 1);
    glDepthMask(depthWrites);
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    if (cull)
        glEnable(GL_CULL_FACE);
    if (!sRGBWrites)
        glDisable(GL_FRAMEBUFFER_SRGB);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(GLuint(previousArray));
}

// --- The GUI mirror path -----------------------------------------------------------------------------------

void GeometryRenderer::Render(const glm::mat4& placement)
{
    QV::Camera* own = GetOwnCamera();
    own->SetPerspective(60.0f, 1.0f);
    own->Update();
    // Multiplied from the left, the placement acts after the projection, in clip space, and so
    // moves the finished picture and not the geometry.
    own->SetProjectionMatrix(placement * *own->GetProjectionMatrix());
    glm::mat4 transform(1.0f);
    // Taking the menu camera's axes turns the mesh to match that camera. Without one, the axes
    // stay those of the identity.
    if (QV::Camera* parent = GetMenuCamera())
    {
        const glm::mat4& axes = *parent->GetViewMatrix(); // camera to world: right, up, backward
        transform[0] = axes[0];
        transform[1] = axes[1];
        transform[2] = axes[2];
    }
    transform[3] = glm::vec4(own->GetTarget(), 1.0f);
    SetTransform(transform);
    const glm::mat4 view = *own->GetViewProjectionMatrix();
    const glm::mat4 mirror = glm::scale(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 1.0f));
    // Draw multiplies this world matrix by the view, and view * inverse(view) cancels, leaving
    // mirror * view: the picture is flipped left to right in camera space.
    Draw(*own, glm::inverse(view) * mirror * view);
}

// Persistent spheres and tubes are dropped as well, so the content must be built anew after each
// End.
void GeometryRenderer::End()
{
    QV::GUIMeshGeometry::End();
    Clear(false);
}

// --- Boxes and dashes --------------------------------------------------------------------------------------

void GeometryRenderer::DrawWireBox(const glm::vec3& first, const glm::vec3& second, const glm::mat4& transform,
                                   float dashLength, float size, const glm::ivec4& colour)
{
    DrawWireBox(nullptr, first, second, transform, dashLength, size, colour);
}

void GeometryRenderer::DrawWireBox(UserGeometrySync* sync, const glm::vec3& first, const glm::vec3& second,
                                   const glm::mat4& transform, float dashLength, float size,
                                   const glm::ivec4& colour)
{
    // The two points may be any opposite corners. Corner i of both rings shares its x and y, so
    // top[i] to bottom[i] is an edge along z before the transform.
    glm::vec3 top[4] = {{first.x, first.y, first.z},
                        {second.x, first.y, first.z},
                        {second.x, second.y, first.z},
                        {first.x, second.y, first.z}};
    glm::vec3 bottom[4] = {{first.x, first.y, second.z},
                           {second.x, first.y, second.z},
                           {second.x, second.y, second.z},
                           {first.x, second.y, second.z}};
    if (transform != glm::mat4(1.0f))
        for (int i = 0; i < 4; ++i)
        {
            top[i] = glm::vec3(transform * glm::vec4(top[i], 1.0f));
            bottom[i] = glm::vec3(transform * glm::vec4(bottom[i], 1.0f));
        }
    if (dashLength > 0.0f)
    {
        for (int i = 0; i < 4; ++i)
            DrawDashedLine(sync, top[i], top[(i + 1) % 4], dashLength, size, colour);
        for (int i = 0; i < 4; ++i)
            DrawDashedLine(sync, bottom[i], bottom[(i + 1) % 4], dashLength, size, colour);
        for (int i = 0; i < 4; ++i)
            DrawDashedLine(sync, top[i], bottom[i], dashLength, size, colour);
        return;
    }
    // One strip covers nine of the twelve edges: the first ring, the edge between the corners 0,
    // and the second ring. The loop further down adds the other three.
    const glm::vec3 strip[10] = {top[0],    top[1],    top[2],    top[3],    top[0],
                                 bottom[0], bottom[1], bottom[2], bottom[3], bottom[0]};
    for (const glm::vec3& corner : strip)
        AddVertex(corner, size, colour);
    // EndLines leaves no vertex pending, so the sync object is called while the strip still is.
    if (sync)
        sync->AppendLines();
    EndLines();
    for (int i = 1; i < 4; ++i)
    {
        AddVertex(top[i], size, colour);
        AddVertex(bottom[i], size, colour);
        if (sync)
            sync->AppendLines();
        EndLines();
    }
}

void GeometryRenderer::DrawDashedLine(UserGeometrySync* sync, const glm::vec3& from, const glm::vec3& to,
                                      float dashLength, float size, const glm::ivec4& colour)
{
    // The negated comparisons below also catch NaN, which then takes the solid-line branch along
    // with zero and infinite lengths.
    const float length = glm::distance(from, to);
    // Equal ends or no dash length: one solid line (the loop below would never end).
    if (!(length > 0.0f) || !(dashLength > 0.0f) || !std::isfinite(length))
    {
        AddVertex(from, size, colour);
        AddVertex(to, size, colour);
        if (sync)
            sync->AppendLines();
        EndLines();
        return;
    }
    const glm::vec3 direction = (to - from) / length;
    float t = 0.0f;
    // Dashes and gaps are equally long, starting with a dash at from. With length 0.7 and dash
    // 0.3, the dashes run from 0 to 0.3 and from 0.6 to 0.7; the limit on t cuts the last one at
    // the end point.
    do
    {
        AddVertex(from + t * direction, size, colour);
        t = std::min(t + dashLength, length);
        AddVertex(from + t * direction, size, colour);
        if (sync)
            sync->AppendLines();
        EndLines();
        t += dashLength;
    } while (t < length);
}
