#pragma once

// A saved view ("card"): where the viewer stood and looked, where the bound and the attached project sat, the
// frame, the render settings of both projects, a title, a description and a picture.
//
// Binary record (the value of the card store and the content of a ".tsc" file), little-endian: 17 floats
// (user position, user rotation x y z w, scene position, scene rotation x y z w, scene scale); the strings
// title, description, project name, shader settings, image file name, full image, thumbnail (each an int32
// length and the bytes); int32 frame; bool hasPose; then, only when hasPose, bool has2, position 2,
// rotation 2, scale 2, shader settings 2 and project name 2. Items up to hasPose are required; a record that
// ends after them, or whose has2 byte is 0, reads with default second-project fields.

#include <cstdint>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <json/value.h>

#include "Framework/QVFileHandle.h"
#include "TsApi.h"

class TS_API CardRecord
{
public:
    glm::vec3 m_user_position{0.0f};
    glm::quat m_user_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scene_position{0.0f};
    glm::quat m_scene_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scene_scale{1.0f};
    glm::vec3 m_position_2{0.0f};
    glm::quat m_rotation_2{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scale_2{1.0f};
    std::string m_title;
    std::string m_description;
    std::string m_projectName;
    std::string m_projectName_2;
    std::string m_shaderSettings;
    std::string m_shaderSettings_2;
    std::string m_imageFilename;
    std::string m_imageDataFull;
    std::string m_imageDataThumbnail;
    int32_t m_currentFrame = -1;
    bool m_hasPose = false;
    bool m_has_2 = false;

    // JSON form exchanged with the front end. "satelliteData" may be text, or the object or array the text
    // parses to (read back as its compact text), so FromJson(ToJson(c)) keeps the settings.
    void FromJson(Json::Value value);
    bool PoseFromJson(Json::Value value);
    void ScenePoseFromJson(Json::Value value);
    Json::Value ToJson() const;

    // Binary record. Write appends at the handle's position; Read throws std::runtime_error ("IO Error.
    // Failed on ...") when the data ends inside the required items.
    bool Write(QV::FileHandle& file) const;
    static CardRecord Read(const QV::FileHandle& file);
    std::string ToBytes() const;
    static CardRecord FromBytes(const std::string& bytes);
    // Reads in place; the bytes are not copied.
    static CardRecord FromBytes(const char* data, size_t size);

    bool operator==(const CardRecord&) const = default;
};
