#pragma once

// Objects of the 3-D scene that a controller's pointer can touch, grab, move, turn or scale: handles of tools,
// grab boxes of image panels, the points of the multivariate-data plot and others. Always held by
// std::shared_ptr: the feature that makes one keeps it and registers the same object in the ObjectScene.
//
// The objects do not act by themselves: the tool chain's object mover calls their virtual operations and
// callbacks and writes the held and hovered flags; the owners read the transform back.
//
//   InteractivePoint        a sphere of a radius around its position; never scaled
//   InteractiveFixedPoint   a point the mover may not move
//   InteractiveCuboid       a box from its position corner along the rotated axes by size x scale
//   the dual forms          the same, carrying a second transform of their owner's and a change callback run
//                           after every SetTransform
//
// No locks: the scene's lock guards only its groups, and objects must not call back into the scene.

#include <functional>

#include <glm/glm.hpp>

#include "TsApi.h"

// `m` with its translation taken out: the rotation (and scale) an object keeps beside its position.
inline glm::mat4 WithoutTranslation(glm::mat4 m)
{
    m[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return m;
}

class TS_API InteractiveObject
{
public:
    InteractiveObject() = default;
    virtual ~InteractiveObject() = default;
    InteractiveObject(const InteractiveObject&) = delete;
    InteractiveObject& operator=(const InteractiveObject&) = delete;

    virtual glm::mat4 GetTransform() const = 0;
    virtual void SetTransform(const glm::mat4& transform) = 0;
    virtual bool IsPointInside(const glm::vec3& point, float tolerance) const = 0;
    virtual bool IsScalable() const = 0;
    virtual bool IsMovable() const = 0;
    virtual void SetGrabCallback(std::function<void()> callback) { m_grabCallback = std::move(callback); }
    virtual void SetHoverBeginCallback(std::function<void(bool)> callback)
    {
        m_hoverBeginCallback = std::move(callback);
    }
    virtual void SetHoverEndCallback(std::function<void(bool)> callback) { m_hoverEndCallback = std::move(callback); }
    virtual void SetReleaseCallback(std::function<void()> callback) { m_releaseCallback = std::move(callback); }
    virtual void SetDeselectCallback(std::function<void()> callback) { m_deselectCallback = std::move(callback); }

    // Stores both; a rotation whose [3][3] is not 1 is reported and kept. A dual form's change callback is not
    // called.
    void SetPositionAndRotation(const glm::vec3& position, const glm::mat4& rotation);

    glm::mat4 m_rotation{1.0f};
    glm::vec3 m_position{0.0f};
    // Disabled objects are never found by the scene.
    bool m_enabled = true;
    bool m_held = false;
    bool m_hoveredFirst = false;
    bool m_hoveredSecond = false;
    // Set by the mover on every grab, never cleared by it.
    bool m_grabbedOnce = false;
    // A short vibration of the controller as it grabs the object and as its pointer first touches it.
    bool m_pulseOnContact = true;
    // The scene's tie-break: a farther object of higher priority still wins.
    int m_priority = 0;
    // Declared in this order so that they are destroyed in the reverse one.
    std::function<void()> m_grabCallback;
    std::function<void()> m_releaseCallback;
    std::function<void()> m_deselectCallback;
    std::function<void(bool)> m_hoverBeginCallback;
    std::function<void(bool)> m_hoverEndCallback;
};

class TS_API InteractivePoint : public InteractiveObject
{
public:
    // translate(position) x rotation.
    glm::mat4 GetTransform() const override;
    // The rotation is the matrix without its translation; the position is its translation.
    void SetTransform(const glm::mat4& transform) override;
    // Enabled, and nearer than tolerance + radius (a point exactly that far is outside).
    bool IsPointInside(const glm::vec3& point, float tolerance) const override;
    bool IsScalable() const override { return false; }
    bool IsMovable() const override { return true; }

    void SetRadius(float radius) { m_radius = radius; }
    float GetRadius() const { return m_radius; }

private:
    float m_radius = 0.1f;
};

class TS_API InteractiveFixedPoint final : public InteractivePoint
{
public:
    bool IsMovable() const override { return false; }
};

class TS_API InteractiveCuboid : public InteractiveObject
{
public:
    // translate(position) x rotation x uniform scale.
    glm::mat4 GetTransform() const override;
    // The scale is the mean length of the matrix's three axes; the rotation is the axes divided by it.
    void SetTransform(const glm::mat4& transform) override;
    // The signed distance to the box, in the box's unscaled units, is at most tolerance + 0.05: a point within
    // 0.05 of the surface counts as inside. The enabled flag is not consulted (the scene does that).
    bool IsPointInside(const glm::vec3& point, float tolerance) const override;
    bool IsScalable() const override { return true; }
    bool IsMovable() const override { return true; }

    void SetSize(const glm::vec3& size) { m_size = size; }
    const glm::vec3& GetSize() const { return m_size; }
    void SetScale(float scale) { m_scale = scale; }
    float GetScale() const { return m_scale; }

private:
    glm::vec3 m_size{0.0f};
    float m_scale = 1.0f;
};

class TS_API InteractivePointDualTransformation final : public InteractivePoint
{
public:
    // The index of the object in its owner's list of records.
    explicit InteractivePointDualTransformation(int index = 0) : m_index(index) {}

    // As a point's, then the change callback.
    void SetTransform(const glm::mat4& transform) override;

    // Reports a rotation whose [3][3] is not 1 and keeps it.
    void SetSecondRotation(const glm::mat4& rotation);
    int GetIndex() const { return m_index; }
    // Owners renumber their records (a deleted measurement moves the later labels down by one).
    void SetIndex(int index) { m_index = index; }

    std::function<void()> m_changeCallback;
    glm::mat4 m_secondRotation{1.0f};
    glm::vec3 m_secondPosition{0.0f};

private:
    int m_index = 0;
};

class TS_API InteractiveCuboidDualTransformation final : public InteractiveCuboid
{
public:
    // As a cuboid's, then the change callback when one is set.
    void SetTransform(const glm::mat4& transform) override;
    // translate(second position) x second rotation x uniform second scale: the object's model matrix in its
    // owner's space.
    glm::mat4 GetSecondTransform() const;

    std::function<void()> m_changeCallback;
    glm::mat4 m_secondRotation{1.0f};
    glm::vec3 m_secondPosition{0.0f};
    float m_secondScale = 1.0f;
};
