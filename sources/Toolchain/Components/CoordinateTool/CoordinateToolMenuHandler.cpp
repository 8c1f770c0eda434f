/*
 * Loads a static page from its XML document and hands its ownership to the caller.
 */
#include "Toolchain/Components/CoordinateTool/CoordinateToolMenuHandler.h"

#include "Render/GUI/GUIElement.h"
#include "Render/GUI/GUILoader.h"

std::unique_ptr<QV::GUIElement> CoordinateToolMenuHandler::BuildMenu()
{
    return std::unique_ptr<QV::GUIElement>(QV::GUILoader::GetInstance()->LoadDOC("CoordinateToolMenu.xml"));
}
