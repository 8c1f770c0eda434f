// Drawing of the avatars: GL buffers and textures made from a loaded model at its first draw (on the frame
// thread, which owns the context), then the nodes of its scene with the face's morph targets set from the
// emotion, the mouth and the blink. Every index a model names is checked before GL sees it: a primitive whose
// indices or attributes reach outside their data is not drawn.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <tiny_gltf.h>

#include "Multiplayer/AvatarManager/AvatarManager.h"
#include "Multiplayer/AvatarManager/AvatarModel.h"
#include "Framework/ConfigSettings/ConfigManager.h"
#include "Render/Scene/QVCamera.h"
#include "Render/Shader/QVShaderManager.h"

namespace
{
// Under every placement: turned half about y and lowered to the head's pivot.
const glm::mat4 k_rootCorrection(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 1, 0, 0), glm::vec4(0, 0, -1, 0),
                                 glm::vec4(0, -0.648f, 0, 1));
// The same list steers two places: Drawable bounds-checks the attributes named here and DrawMesh
// feeds no others. A name added here also needs an entry in k_shaderAttributes and in
// PrepareShader's table, or DrawMesh finds no location and skips it.
constexpr const char* k_attributes[] = {"POSITION", "NORMAL", "TEXCOORD_0"};
// DrawMesh feeds morph slot k through the k-th name and looks it up in m_attributeLocations with
// operator[]. A name that PrepareShader did not enter would be inserted there with location 0, a
// valid attribute, so both lists must agree.
constexpr const char* k_targets[] = {"TARGET_0", "TARGET_1", "TARGET_2", "TARGET_3", "TARGET_4"};
// Paired by position with the glTF names in PrepareShader: entry 3, "a_target0", gets its location
// stored under "TARGET_0". Reordering one list without the other feeds the wrong data to the
// shader.
constexpr const char* k_shaderAttributes[] = {"a_pos", "a_normal", "a_uv", "a_target0", "a_target1",
                                              "a_target2", "a_target3", "a_target4"};
// An accessor without a view has no bytes behind its count, so the count alone sets the size of
// the zero array made in MakeResources. At 12 bytes an element this limit is 201326592 bytes, or
// 192 MiB, for one accessor.
constexpr size_t k_maxSparseZeroElements = size_t(1) << 24;

bool EndsWith(const std::string& text, const char* end)
{
    // The length test comes first because text.size() - n is unsigned and would wrap for a text
    // shorter than the ending.
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// Matrix types and unknown values give 0, which InsideView takes as a refusal; a new type added
// here becomes acceptable to it at once.
int Components(int type)
{
    switch (type)
    {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
    }
}

// Gives 0 for a type not listed. InsideView refuses such an accessor and ApplySparse returns, so
// no caller goes on with a zero element size.
int ComponentBytes(int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

// The pointer refers into model.accessors and holds while that vector is not resized. Null covers
// both an unset index (-1) and one past the end.
const tinygltf::Accessor* AccessorAt(const tinygltf::Model& model, int index)
{
    return index >= 0 && size_t(index) < model.accessors.size() ? &model.accessors[size_t(index)] : nullptr;
}

// Whether `count` elements of the accessor lie inside its view (a view index past the model's own views names
// an all-zero sparse array of 12-byte elements made for it).
bool InsideView(const tinygltf::Model& model, const tinygltf::Accessor& accessor, size_t needed)
{
    const int components = Components(accessor.type);
    const int bytes = ComponentBytes(accessor.componentType);
    if (components == 0 || bytes == 0 || needed > accessor.count)
        return false;
    // A sparse accessor without a view passes only after MakeResources has given it an index past
    // the real views, so the drawable check has to run after that step.
    if (accessor.bufferView < 0)
        return false;
    if (size_t(accessor.bufferView) >= model.bufferViews.size())
        return accessor.sparse.isSparse && accessor.byteOffset == 0 && needed <= accessor.count;
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    const size_t element = size_t(components * bytes);
    // A byteStride of 0 means tightly packed in glTF, so the element's own size is the step.
    const size_t stride = view.byteStride ? view.byteStride : element;
    // Handled apart because needed - 1 would wrap around for zero elements.
    if (needed == 0)
        return accessor.byteOffset <= view.byteLength;
    // The last element counts with its own size, not a full stride, so interleaved data may end
    // right after it. Ten float VEC3 at offset 24 with stride 32 need 24 + 9 * 32 + 12 = 324
    // bytes; tightly packed they need 24 + 9 * 12 + 12 = 144.
    const size_t last = accessor.byteOffset + (needed - 1) * stride + element;
    return last <= view.byteLength && accessor.byteOffset <= view.byteLength;
}

// Writes one accessor's sparse values into `array` (elements tightly packed from its start). Entries outside
// the array or outside their data are skipped.
void ApplySparse(const tinygltf::Model& model, const tinygltf::Accessor& accessor, std::vector<unsigned char>& array)
{
    // Scalar accessors leave the array as it is, as do types that Components does not know.
    const int components = Components(accessor.type);
    if (components < 2)
        return;
    const size_t element = size_t(components * ComponentBytes(accessor.componentType));
    const auto& sparse = accessor.sparse;
    const int indexBytes = ComponentBytes(sparse.indices.componentType);
    if (element == 0 || (indexBytes != 1 && indexBytes != 2 && indexBytes != 4) || sparse.count <= 0)
        return;
    // Gives a pointer to `length` bytes at `offset` in a view, or null when they do not fit. The
    // offset is compared first so that byteLength - offset cannot wrap, and the length is compared
    // with what remains rather than added to the offset.
    const auto viewData = [&](int viewIndex, size_t offset, size_t length) -> const unsigned char* {
        if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size())
            return nullptr;
        const tinygltf::BufferView& view = model.bufferViews[size_t(viewIndex)];
        if (offset > view.byteLength || length > view.byteLength - offset)
            return nullptr;
        return model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + offset;
    };
    const size_t count = size_t(sparse.count);
    const unsigned char* indices = viewData(sparse.indices.bufferView, sparse.indices.byteOffset, count * indexBytes);
    const unsigned char* values = viewData(sparse.values.bufferView, sparse.values.byteOffset, count * element);
    if (!indices || !values)
        return;
    for (size_t j = 0; j < count; ++j)
    {
        const unsigned char* at = indices + j * size_t(indexBytes);
        // glTF stores numbers little-endian, so the index is put together byte by byte; this also
        // avoids reading through a pointer that may not be aligned. The bytes 0x34, 0x12 give
        // 0x1234, element 4660.
        size_t k = at[0];
        if (indexBytes >= 2)
            k |= size_t(at[1]) << 8;
        if (indexBytes == 4)
            k |= size_t(at[2]) << 16 | size_t(at[3]) << 24;
        // The division counts whole elements: an array of 144 bytes with 12-byte elements takes k
        // from 0 to 11, and an entry for 12 is passed over while the rest still apply.
        if (k >= array.size() / element)
            continue;
        std::memcpy(array.data() + k * element, values + j * element, element);
    }
}

// A full matrix wins over the separate parts. Otherwise the result is translation * rotation *
// scale, so a point is scaled first and moved last, as glTF defines it; a part that is absent
// counts as identity. Both glTF and glm store matrices by column, so the 16 numbers are taken in
// order.
glm::mat4 NodeMatrix(const tinygltf::Node& node)
{
    if (node.matrix.size() == 16)
        return glm::make_mat4(node.matrix.data());
    glm::mat4 m(1.0f);
    if (node.translation.size() == 3)
        m = glm::translate(m, glm::vec3(node.translation[0], node.translation[1], node.translation[2]));
    // glTF stores a quaternion as x, y, z, w, while this glm constructor takes w first, hence
    // element 3 in front.
    if (node.rotation.size() == 4)
        m *= glm::mat4_cast(glm::quat(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                                      float(node.rotation[2])));
    if (node.scale.size() == 3)
        m = glm::scale(m, glm::vec3(node.scale[0], node.scale[1], node.scale[2]));
    return m;
}

GLenum PixelFormat(int components)
{
    switch (components)
    {
    case 1: return GL_RED;
    case 2: return GL_RG;
    case 3: return GL_RGB;
    default: return GL_RGBA;
    }
}

// Acts on the texture bound to the active unit. The minifying filter has to be set because GL's
// default one reads mipmaps: only level 0 is uploaded here, and the texture would count as
// incomplete.
void TextureParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

// Whether the primitive can be drawn without GL reading outside any of its data: indices of a sound type and
// inside their view, every vertex they name inside each attribute the drawing feeds.
bool Drawable(const tinygltf::Model& model, const tinygltf::Primitive& primitive)
{
    // The index values are read from the model's bytes further down, so their accessor must name
    // one of the model's own views; the made-up view indices of sparse accessors are refused here.
    // The three unsigned types are the ones glDrawElements accepts.
    const tinygltf::Accessor* indices = AccessorAt(model, primitive.indices);
    if (!indices || indices->type != TINYGLTF_TYPE_SCALAR || indices->bufferView < 0 ||
        size_t(indices->bufferView) >= model.bufferViews.size() ||
        (indices->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
         indices->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
         indices->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) ||
        !InsideView(model, *indices, indices->count))
        return false;
    // Modes 0 to 6 run from GL_POINTS to GL_TRIANGLE_FAN. A negative mode means unset and passes,
    // since DrawMesh draws it as triangles.
    if (primitive.mode > 6)
        return false;
    const tinygltf::BufferView& view = model.bufferViews[size_t(indices->bufferView)];
    const int bytes = ComponentBytes(indices->componentType);
    // GL reads indices packed, with no stride, so a view with gaps between them would be read
    // differently by GL than by the loop below.
    if (view.byteStride != 0 && view.byteStride != size_t(bytes))
        return false;
    const unsigned char* data = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + indices->byteOffset;
    // Becomes the highest index plus one, the number of elements each fed attribute must hold.
    // Indices 0, 1, 2, 2, 1, 3 give 4; an empty index list gives 0.
    size_t vertices = 0;
    for (size_t i = 0; i < indices->count; ++i)
    {
        size_t value = data[i * bytes];
        if (bytes >= 2)
            value |= size_t(data[i * bytes + 1]) << 8;
        if (bytes == 4)
            value |= size_t(data[i * bytes + 2]) << 16 | size_t(data[i * bytes + 3]) << 24;
        vertices = std::max(vertices, value + 1);
    }
    const auto position = primitive.attributes.find("POSITION");
    if (position == primitive.attributes.end())
        return false;
    // Attributes outside k_attributes, such as tangents or joints, are passed over: DrawMesh does
    // not feed them, so their data cannot make a mesh undrawable.
    for (const auto& [name, index] : primitive.attributes)
    {
        if (std::find(std::begin(k_attributes), std::end(k_attributes), name) == std::end(k_attributes))
            continue;
        const tinygltf::Accessor* accessor = AccessorAt(model, index);
        if (!accessor || !InsideView(model, *accessor, vertices))
            return false;
    }
    // A target without a usable POSITION does not refuse the primitive, because DrawMesh skips
    // that target. One that has a view must cover all the vertices, as any of them may be chosen
    // by an emotion.
    for (const auto& target : primitive.targets)
    {
        const auto found = target.find("POSITION");
        const tinygltf::Accessor* accessor = found == target.end() ? nullptr : AccessorAt(model, found->second);
        if (accessor && accessor->bufferView >= 0 && !InsideView(model, *accessor, vertices))
            return false;
    }
    return true;
}
} // namespace

// [SECTION] Faces

void AvatarManager::EmotionTargets(const std::string& kind, int emotion, int targets[4], float weights[4])
{
    // Keeps the row index inside the six rows; an emotion outside 0 to 5 is shown as Neutral.
    if (emotion < 0 || emotion > 5)
        emotion = Avatar::Neutral;
    if (emotion == Avatar::Party)
        emotion = Avatar::Happy;
    struct Row
    {
        int other[4];
        float otherWeights[4];
        int seven[4];
        int many[4];
        float weightsOfBoth[4];
    };
    static const Row k_rows[6] = {
        {{35, 50, 0, 0}, {-0.3f, 0, 0, 0}, {0, 6, 0, 0}, {0, 2, 0, 0}, {2.0f, 0, 0, 0}},
        {{35, 50, 37, 38}, {-0.3f, 0, 1.0f, 1.0f}, {0, 6, 1, 0}, {0, 2, 1, 0}, {2.0f, 0, 0.45f, 0}},
        {{35, 50, 15, 2}, {-0.3f, 0, 0.5f, 0.5f}, {0, 6, 5, 2}, {0, 2, 30, 40}, {2.0f, 0, 0.5f, 0.5f}},
        {{35, 15, 3, 4}, {-0.3f, 0.75f, 0.5f, 0.5f}, {0, 5, 3, 4}, {0, 30, 41, 42}, {2.0f, 0.75f, 0.5f, 0.5f}},
        {{35, 50, 37, 38}, {-0.3f, 0, 1.0f, 1.0f}, {0, 6, 1, 0}, {0, 2, 1, 0}, {2.0f, 0, 0.45f, 0}},
        {{35, 50, 0, 0}, {-0.3f, 1.0f, 0, 0}, {0, 6, 0, 0}, {0, 2, 0, 0}, {2.0f, 1.0f, 0, 0}},
    };
    const Row& row = k_rows[emotion];
    const bool other = kind == AvatarModel::k_kindOther;
    // A kind that is neither "2.1" nor "2.0" falls through to the last set of targets, including a
    // text that Classify left as the model's own.
    const int* chosen = other ? row.other : kind == AvatarModel::k_kindSeven ? row.seven : row.many;
    const float* chosenWeights = other ? row.otherWeights : row.weightsOfBoth;
    for (int k = 0; k < 4; ++k)
    {
        targets[k] = chosen[k];
        weights[k] = chosenWeights[k];
    }
}

float AvatarManager::BlinkWeight(float t)
{
    return 1.0f - std::min(std::fabs(1.0f - 5.0f * t), 1.0f);
}

// [SECTION] GL resources

bool AvatarManager::PrepareShader()
{
    if (!m_shaderTried)
    {
        // Set before the attempt, so a shader that fails to load is asked for once and not again
        // at every draw; Draw then returns early each time.
        m_shaderTried = true;
        m_shader = QV::ShaderManager::GetInstance().GetShader("Avatar.fs", "Avatar.vs");
        const char* gltfNames[] = {"POSITION", "NORMAL", "TEXCOORD_0", "TARGET_0", "TARGET_1",
                                   "TARGET_2", "TARGET_3", "TARGET_4"};
        // A location is -1 when the shader is not valid or does not use the attribute. DrawMesh
        // skips negative locations, since GL would take the cast value as a huge index.
        for (size_t i = 0; i < 8; ++i)
            m_attributeLocations[gltfNames[i]] =
                m_shader && m_shader->IsValid() ? glGetAttribLocation(m_shader->GetProgram(), k_shaderAttributes[i])
                                                : -1;
    }
    return m_shader && m_shader->IsValid();
}

// Runs once per loaded model, in an order that matters: the buffers of the real views, then those
// of sparse accessors without a view (which changes the accessors' view indices), then textures,
// and last the drawable flags, which rely on the changed indices.
void AvatarManager::MakeResources(const std::string&, Loaded& loaded)
{
    tinygltf::Model& model = *loaded.model;
    // Set before any GL name is made, because Release does nothing while it is false.
    loaded.resourcesMade = true;
    for (size_t i = 0; i < model.bufferViews.size(); ++i)
    {
        const tinygltf::BufferView& view = model.bufferViews[i];
        const unsigned char* bytes = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset;
        const tinygltf::Accessor* sparse = nullptr;
        // The first sparse accessor found on this view has its values written into the uploaded
        // copy; the model's own bytes stay unchanged.
        for (const tinygltf::Accessor& accessor : model.accessors)
            if (accessor.bufferView == int(i) && accessor.sparse.isSparse)
            {
                sparse = &accessor;
                break;
            }
        // A view's target is optional in glTF; whatever is not marked as index data goes through
        // GL_ARRAY_BUFFER. The buffer can still be bound as an element buffer later, as GL does
        // not tie a buffer to its first target.
        const GLenum target = view.target == GL_ELEMENT_ARRAY_BUFFER ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(target, buffer);
        if (!sparse)
            glBufferData(target, GLsizeiptr(view.byteLength), bytes, GL_STATIC_DRAW);
        else
        {
            std::vector<unsigned char> array(bytes, bytes + view.byteLength);
            ApplySparse(model, *sparse, array);
            glBufferData(target, GLsizeiptr(array.size()), array.data(), GL_STATIC_DRAW);
        }
        loaded.bufferIds[int(i)] = buffer;
        glBindBuffer(target, 0);
    }
    // Sparse accessors without a view (morph-target positions): zeros of 12-byte elements and their values.
    int n = 0;
    for (tinygltf::Accessor& accessor : model.accessors)
    {
        if (!accessor.sparse.isSparse || accessor.bufferView >= 0)
            continue;
        // Numbers continue after the real views: with 20 views the first such accessor gets 20,
        // the next 21. The number is used up even when the checks below make no buffer; the lookup
        // in DrawMesh then gives 0.
        accessor.bufferView = int(model.bufferViews.size()) + n++;
        if (accessor.count > k_maxSparseZeroElements || accessor.type != TINYGLTF_TYPE_VEC3 ||
            accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
            continue;
        std::vector<unsigned char> array(accessor.count * 12, 0);
        ApplySparse(model, accessor, array);
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(array.size()), array.data(), GL_STATIC_DRAW);
        loaded.bufferIds[accessor.bufferView] = buffer;
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    // One name per glTF texture, so a glTF texture index can be used directly in this vector. A
    // texture whose image is missing or unfit keeps its slot without pixels, and the indices after
    // it stay right.
    loaded.textures.assign(model.textures.size(), 0);
    if (!loaded.textures.empty())
        glGenTextures(GLsizei(loaded.textures.size()), loaded.textures.data());
    // Unit 10 is the one DrawMesh uses for the base colour, so the uploads leave the texture bound
    // on unit 0 alone.
    glActiveTexture(GL_TEXTURE10);
    for (size_t i = 0; i < model.textures.size(); ++i)
    {
        glBindTexture(GL_TEXTURE_2D, loaded.textures[i]);
        TextureParameters();
        const int source = model.textures[i].source;
        if (source < 0 || size_t(source) >= model.images.size())
            continue;
        const tinygltf::Image& image = model.images[size_t(source)];
        // glTexImage2D reads as many bytes as the sizes and format imply, so the pixel data must
        // match exactly: 1024 by 512 with 3 channels of 8 bits is 1572864 bytes, and twice that at
        // 16 bits.
        const size_t channelBytes = image.bits == 16 ? 2 : 1;
        if (image.width <= 0 || image.height <= 0 || image.component <= 0 || image.component > 4 ||
            image.image.size() != size_t(image.width) * size_t(image.height) * size_t(image.component) * channelBytes)
            continue;
        // Rows come without padding. A 5 texel wide RGB image has rows of 15 bytes, where GL's
        // default alignment of 4 would step 16 and slant the picture. The default is put back
        // after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, PixelFormat(image.component),
                     image.bits == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, image.image.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    for (size_t m = 0; m < model.materials.size(); ++m)
    {
        const tinygltf::Material& material = model.materials[m];
        const std::vector<double>& factor = material.pbrMetallicRoughness.baseColorFactor;
        // A material with a base colour texture uses that texture alone; its factor is not
        // applied.
        if (material.pbrMetallicRoughness.baseColorTexture.index >= 0 || factor.size() != 4)
            continue;
        unsigned char texel[4] = {0, 0, 0, 255};
        // The factor is linear, while the textures are sampled as stored and drawn with
        // framebuffer sRGB conversion off, so it is encoded here with a power of about 1 / 2.2. A
        // factor of 0.5 gives 0.5^0.45454 = 0.73, stored as 186. The clamp keeps the result within
        // a byte, and the factor's alpha is not used.
        for (int c = 0; c < 3; ++c)
            texel[c] = (unsigned char)(int(std::pow(std::clamp(factor[size_t(c)], 0.0, 1.0), 0.45454) * 255 + 0.5));
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        TextureParameters();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        // The index is taken before the push, so it names the new entry: with 6 glTF textures the
        // first factor texture is number 6. Sharing the vector lets Release delete both sorts
        // together.
        loaded.factorTextures[int(m)] = int(loaded.textures.size());
        loaded.textures.push_back(texture);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    for (size_t m = 0; m < model.meshes.size(); ++m)
        loaded.drawable.push_back(!model.meshes[m].primitives.empty() &&
                                  Drawable(model, model.meshes[m].primitives[0]));
}

void AvatarManager::Loaded::Release()
{
    // A model that was never drawn holds no GL names, so no GL call is made for it.
    if (!resourcesMade)
        return;
    for (const auto& [view, buffer] : bufferIds)
        glDeleteBuffers(1, &buffer);
    if (!textures.empty())
        glDeleteTextures(GLsizei(textures.size()), textures.data());
    bufferIds.clear();
    textures.clear();
    resourcesMade = false;
}

// [SECTION] Drawing

void AvatarManager::Draw(QV::Camera* camera, int user, glm::mat4 placement, float mouthOpen, Avatar::Emotion emotion)
{
    m_drawUser = user;
    m_modelMatrix = placement;
    // Half of the input range already opens the mouth fully: 0.3 gives 0.6, and 0.5 or more gives
    // 1.
    m_mouthOpen = std::clamp(2.0f * mouthOpen, 0.0f, 1.0f);
    // Without a model nothing of the GL state changes (the GUI panel of the mirror draws through here too).
    const std::string key = user < 0 ? std::string(k_localModelKey) : GetUserModelKey(user);
    const auto found = user >= int(k_slots) ? m_models.end() : m_models.find(key);
    if (found == m_models.end() || !camera || !PrepareShader())
        return;
    // The uniform calls below act on the program in use, so it has to be the avatar's before the
    // first of them.
    if (QV::Shader::GetCurrentProgram() != GLint(m_shader->GetProgram()))
        m_shader->Use();
    const glm::mat4 viewProjection = *camera->GetProjectionMatrix() * *camera->GetViewProjectionMatrix();
    glUniformMatrix4fv(glGetUniformLocation(m_shader->GetProgram(), "u_VP"), 1, GL_FALSE, glm::value_ptr(viewProjection));
    const glm::vec3 eye = camera->GetPosition();
    glUniform3fv(glGetUniformLocation(m_shader->GetProgram(), "u_eyePosition"), 1, glm::value_ptr(eye));
    Loaded& loaded = *found->second;
    if (!loaded.resourcesMade)
        MakeResources(key, loaded);
    // The results go into members that DrawMesh reads for this avatar, so they must be set before
    // the walk through the nodes.
    EmotionTargets(loaded.kind, int(emotion), m_targetIndices, m_morphWeights);
    if (Blinks(int(emotion)))
    {
        const auto timer = m_blinkTimers.find(user);
        // The first draw of a user only starts the timer, at 5 or more, and keeps the weight from
        // the table. Later draws put the blink in slot 1.
        if (timer == m_blinkTimers.end())
            m_blinkTimers[user] = float(std::rand()) * (1.0f / 32767.0f) + 5.0f;
        else
            m_morphWeights[1] = BlinkWeight(timer->second);
    }
    glDisable(GL_FRAMEBUFFER_SRGB);
    // The attribute bindings live in a vertex array of the manager's own; the caller's stays bound around it.
    GLint previousArray = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    if (m_vertexArray == 0)
        glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    const tinygltf::Model& model = *loaded.model;
    const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
    // Reset for each avatar: DrawNode fills it with a blended mesh met on the way, and a value
    // left from an earlier model would name a mesh of that one.
    m_deferredMesh = -1;
    if (size_t(sceneIndex) < model.scenes.size())
    {
        // Shared by all roots of the scene, so a node reachable from two roots is also drawn once.
        std::vector<char> visited(model.nodes.size(), 0);
        // The root correction stands on the right and so acts on the model before the placement:
        // the point (0.1, 0.648, 0.2) becomes (-0.1, 0, -0.2).
        for (const int node : model.scenes[size_t(sceneIndex)].nodes)
            DrawNode(loaded, node, m_modelMatrix * k_rootCorrection, visited);
        if (m_deferredMesh >= 0)
        {
            // The blended mesh comes after the opaque ones so that it mixes with their colours
            // already in the frame.
            const GLboolean blending = glIsEnabled(GL_BLEND);
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            DrawMesh(loaded, m_deferredMesh, m_deferredMatrix);
            if (!blending)
                glDisable(GL_BLEND);
        }
    }
    glBindVertexArray(GLuint(previousArray));
    // The rest of the frame binds its textures on unit 0 without selecting it.
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_FRAMEBUFFER_SRGB);
}

void AvatarManager::DrawNode(Loaded& loaded, int nodeIndex, const glm::mat4& parent, std::vector<char>& visited)
{
    const tinygltf::Model& model = *loaded.model;
    // A node met twice (a cycle, or a node shared by two parents) is drawn once.
    if (nodeIndex < 0 || size_t(nodeIndex) >= model.nodes.size() || visited[size_t(nodeIndex)])
        return;
    // Marked before the children are visited; this ends the recursion when a descendant names this
    // node again.
    visited[size_t(nodeIndex)] = 1;
    const tinygltf::Node& node = model.nodes[size_t(nodeIndex)];
    const glm::mat4 matrix = node.skin >= 0 ? parent * NodeMatrix(node) : parent;
    if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size())
    {
        const tinygltf::Mesh& mesh = model.meshes[size_t(node.mesh)];
        const int material = mesh.primitives.empty() ? -1 : mesh.primitives[0].material;
        if (material >= 0 && size_t(material) < model.materials.size() &&
            model.materials[size_t(material)].alphaMode == "BLEND")
        {
            // Kept for Draw to draw after the walk. There is one place for it, so a later blended
            // mesh takes the place of an earlier one.
            m_deferredMesh = node.mesh;
            m_deferredMatrix = matrix;
        }
        else
            DrawMesh(loaded, node.mesh, matrix);
    }
    for (const int child : node.children)
        DrawNode(loaded, child, matrix, visited);
}

// Draws a mesh's first primitive, the one the drawable flag was computed for. It relies on Draw
// having put the program in use, bound the manager's vertex array and set the morph members.
void AvatarManager::DrawMesh(Loaded& loaded, int meshIndex, const glm::mat4& matrix)
{
    const tinygltf::Model& model = *loaded.model;
    const tinygltf::Mesh& mesh = model.meshes[size_t(meshIndex)];
    if (EndsWith(mesh.name, "Hands") || size_t(meshIndex) >= loaded.drawable.size() || !loaded.drawable[size_t(meshIndex)])
        return;
    const tinygltf::Primitive& primitive = mesh.primitives[0];
    const bool face = EndsWith(mesh.name, "Head") && !primitive.targets.empty();
    const auto buffer = [&](int view) -> GLuint {
        const auto found = loaded.bufferIds.find(view);
        return found == loaded.bufferIds.end() ? 0 : found->second;
    };
    // The vertex array is shared by all meshes, so what is enabled here is disabled at the end. An
    // array left on from a face would be read by the next mesh with that mesh's own, possibly
    // larger, indices.
    std::vector<GLint> enabled;
    for (const auto& [name, index] : primitive.attributes)
    {
        const auto location = m_attributeLocations.find(name);
        if (location == m_attributeLocations.end() || location->second < 0 ||
            std::find(std::begin(k_attributes), std::end(k_attributes), name) == std::end(k_attributes))
            continue;
        const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
        // glVertexAttribPointer records the buffer bound at the time of the call, so the bind has
        // to come before it.
        glBindBuffer(GL_ARRAY_BUFFER, buffer(accessor.bufferView));
        // A view index past the model's own views names a buffer of packed 12-byte elements.
        // ByteStride gives -1 for a stride it finds invalid, and GL refuses negative strides,
        // hence the max with 0 below.
        const int stride = size_t(accessor.bufferView) < model.bufferViews.size()
                               ? accessor.ByteStride(model.bufferViews[size_t(accessor.bufferView)])
                               : 12;
        glVertexAttribPointer(GLuint(location->second), Components(accessor.type), GLenum(accessor.componentType),
                              accessor.normalized ? GL_TRUE : GL_FALSE, std::max(stride, 0),
                              reinterpret_cast<const void*>(accessor.byteOffset));
        glEnableVertexAttribArray(GLuint(location->second));
        enabled.push_back(location->second);
    }
    if (face)
    {
        // Target 50 in slot 1 brings in target 51 as a fifth array. u_t carries only four weights,
        // so the fifth has none of its own here.
        const int slots = m_targetIndices[1] == 50 ? 5 : 4;
        for (int k = 0; k < slots; ++k)
        {
            const int target = k == 4 ? 51 : m_targetIndices[k];
            const GLint location = m_attributeLocations[k_targets[k]];
            // A model may have fewer targets than the table names; the slot then stays disabled
            // instead of reading past the list.
            if (location < 0 || target < 0 || size_t(target) >= primitive.targets.size())
                continue;
            const auto position = primitive.targets[size_t(target)].find("POSITION");
            if (position == primitive.targets[size_t(target)].end())
                continue;
            const tinygltf::Accessor* accessor = AccessorAt(model, position->second);
            if (!accessor || accessor->bufferView < 0 || !buffer(accessor->bufferView))
                continue;
            glBindBuffer(GL_ARRAY_BUFFER, buffer(accessor->bufferView));
            const int stride = accessor->sparse.isSparse || size_t(accessor->bufferView) >= model.bufferViews.size()
                                   ? 12
                                   : accessor->ByteStride(model.bufferViews[size_t(accessor->bufferView)]);
            glVertexAttribPointer(GLuint(location), 3, GL_FLOAT, GL_FALSE, std::max(stride, 0),
                                  reinterpret_cast<const void*>(accessor->byteOffset));
            glEnableVertexAttribArray(GLuint(location));
            enabled.push_back(location);
        }
    }
    const tinygltf::Accessor& indices = model.accessors[size_t(primitive.indices)];
    // The element buffer binding is part of the bound vertex array, so it lands in the manager's
    // own one and not in the caller's.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer(indices.bufferView));

    const GLuint program = m_shader->GetProgram();
    glUniformMatrix4fv(glGetUniformLocation(program, "u_W"), 1, GL_FALSE, glm::value_ptr(matrix));
    glUniform1i(glGetUniformLocation(program, "u_texture"), 10);
    glUniform1i(glGetUniformLocation(program, "u_normalTexture"), 11);
    // The mouth scales slot 0 alone. With m_mouthOpen at 0.6 a table weight of 2.0 gives 1.2, and
    // -0.3 gives -0.18. Meshes that are not faces get zeros, which also clears the weights left by
    // a face drawn before.
    const glm::vec4 weights = face ? glm::vec4(m_mouthOpen * m_morphWeights[0], m_morphWeights[1], m_morphWeights[2],
                                               m_morphWeights[3])
                                   : glm::vec4(0.0f);
    glUniform4fv(glGetUniformLocation(program, "u_t"), 1, glm::value_ptr(weights));
    const tinygltf::Material* material = primitive.material >= 0 && size_t(primitive.material) < model.materials.size()
                                             ? &model.materials[size_t(primitive.material)]
                                             : nullptr;
    const int normalTexture = material ? material->normalTexture.index : -1;
    const bool useNormal = normalTexture >= 0 && size_t(normalTexture) < model.textures.size();
    glUniform1i(glGetUniformLocation(program, "u_useNormalTexture"), useNormal ? 1 : 0);
    if (useNormal)
    {
        glActiveTexture(GL_TEXTURE11);
        glBindTexture(GL_TEXTURE_2D, loaded.textures[size_t(normalTexture)]);
    }
    // The glTF texture comes first, then the material's factor texture; both are indices into
    // loaded.textures. With neither, texture 0 is bound, so the mesh does not pick up one left
    // from another.
    int baseTexture = material ? material->pbrMetallicRoughness.baseColorTexture.index : -1;
    if (baseTexture < 0 && material)
        if (const auto factor = loaded.factorTextures.find(primitive.material); factor != loaded.factorTextures.end())
            baseTexture = factor->second;
    glActiveTexture(GL_TEXTURE10);
    glBindTexture(GL_TEXTURE_2D, baseTexture >= 0 && size_t(baseTexture) < loaded.textures.size()
                                     ? loaded.textures[size_t(baseTexture)]
                                     : 0);
    // An unset mode is drawn as 4, GL_TRIANGLES, glTF's default. The last argument is an offset
    // into the bound element buffer, not an address.
    glDrawElements(GLenum(primitive.mode < 0 ? 4 : primitive.mode), GLsizei(indices.count),
                   GLenum(indices.componentType), reinterpret_cast<const void*>(indices.byteOffset));
    glBindTexture(GL_TEXTURE_2D, 0);
    if (useNormal)
    {
        glActiveTexture(GL_TEXTURE11);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    for (const GLint location : enabled)
        glDisableVertexAttribArray(GLuint(location));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void AvatarManager::DrawOnMenu(const glm::mat4& projectionTransform)
{
    QV::Camera* menu = GetMenuCamera();
    QV::Camera* own = GetOwnCamera();
    if (!menu || !own)
        return;
    glm::mat4 pose = *menu->GetViewMatrix();
    // Copied by value before the camera is changed below, so the placement is computed with the
    // matrix as it was on entry.
    const glm::mat4 ownView = *own->GetViewProjectionMatrix();
    own->SetPerspective(60.0f, 1.0f);
    own->Update();
    // Multiplied from the left, so the transform acts on the result of the perspective projection.
    own->m_projection = projectionTransform * own->m_projection;
    // The head sits where the panel's camera looks, one unit in front of it, as the mirror's built-in face does:
    // at the camera's own position the camera would look out from inside the model.
    pose[3] = glm::vec4(own->GetTarget(), 1.0f);
    glm::mat4 mirror(1.0f);
    mirror[0][0] = -1.0f;
    // Read from the right: the pose goes into the camera's space, x changes sign there, and the
    // result goes back to the world. A point at (0.2, 1, -1) before the camera ends at (-0.2, 1,
    // -1), so the flip is about the camera's own vertical plane wherever it looks.
    const glm::mat4 placement = glm::inverse(ownView) * mirror * ownView * pose;
    // User -1 selects the local model's key in Draw and has a blink timer of its own.
    Draw(own, -1, placement, m_mouthOpenOnMenu, Avatar::Emotion(ConfigManager::GetIntVariable("avatarEmotion")));
}
