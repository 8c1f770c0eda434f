#pragma once

// What a tool scene wrote on its controller's status screen, frame by frame: install it on the scene's
// TabletScreen (SetLineObserver) and read the lines of the last frame that wrote.
//
//   TestSupport::RecordingTabletLines lines;
//   scene.GetTabletScreen().SetLineObserver(&lines);
//   kit.Frame();
//   lines.LastTexts()                         // {"<c#a0a010ff>Color:</c> Red", "<c#a0a010ff>Count:</c> 0"}

#include <string>
#include <vector>

#include "Toolchain/Components/TabletScreen.h"

namespace TestSupport
{

class RecordingTabletLines final : public TabletScreen::ILineObserver
{
public:
    struct Frame
    {
        std::vector<TabletScreen::Line> lines;
        bool ended = false;
    };

    void OnBeginText() override { frames.emplace_back(); }
    void OnLine(const TabletScreen::Line& line) override
    {
        if (frames.empty())
            frames.emplace_back();
        frames.back().lines.push_back(line);
    }
    void OnEndText() override
    {
        if (!frames.empty())
            frames.back().ended = true;
    }

    // The lines of the last frame written (empty before any).
    const std::vector<TabletScreen::Line>& LastLines() const
    {
        static const std::vector<TabletScreen::Line> s_none;
        return frames.empty() ? s_none : frames.back().lines;
    }
    std::vector<std::string> LastTexts() const
    {
        std::vector<std::string> texts;
        for (const TabletScreen::Line& line : LastLines())
            texts.push_back(line.text);
        return texts;
    }

    std::vector<Frame> frames;
};

} // namespace TestSupport
