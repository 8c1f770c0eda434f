#pragma once

// Stand-in for one surface mesh of a mesh set, until the meshes subsystem brings it: a name only.

#include <string>

#include "TsApi.h"

class TS_API SurfaceMesh
{
public:
    explicit SurfaceMesh(std::string name) : m_name(std::move(name)) {}

    const std::string& GetName() const { return m_name; }

private:
    std::string m_name;
};
