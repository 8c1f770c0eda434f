/*
 * Supplies the defaults of a tool's menu component: no menu tree, and a fixed palette with its
 * names. BuildMenu calls the virtual LoadMenu, so a derived handler that overrides only LoadMenu
 * still has its tree handed out.
 */
#include "Toolchain/ToolMenuHandler.h"

#include "Render/GUI/GUIElement.h"

namespace
{
// Built once; the handlers hand out copies.
const std::vector<glm::vec4> k_toolMenuColours = {
    glm::vec4(200, 10, 10, 255) / 255.0f,  glm::vec4(215, 120, 60, 255) / 255.0f,
    glm::vec4(200, 200, 10, 255) / 255.0f, glm::vec4(40, 160, 40, 255) / 255.0f,
    glm::vec4(0, 150, 200, 255) / 255.0f,  glm::vec4(30, 30, 150, 255) / 255.0f,
    glm::vec4(140, 80, 215, 255) / 255.0f};
// Matched to k_toolMenuColours by index, so entries have to be added, removed or moved in both
// lists.
const std::vector<std::string> k_toolMenuColourNames = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"};
} // namespace

// The listener parts leave their event managers in their own destructors.
ToolMenuHandler::~ToolMenuHandler() = default;

std::unique_ptr<QV::GUIElement> ToolMenuHandler::BuildMenu() { return LoadMenu(); }

std::unique_ptr<QV::GUIElement> ToolMenuHandler::LoadMenu() { return nullptr; }

std::vector<glm::vec4> ToolMenuHandler::GetColors() const { return k_toolMenuColours; }

std::vector<std::string> ToolMenuHandler::GetColorNames() const { return k_toolMenuColourNames; }
