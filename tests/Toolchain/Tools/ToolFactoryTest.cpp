// The tool factory over "Toolchain.xml" texts: four tools per tool element (a local and a remote pair), the
// attributes and their defaults, components by registered class, the tool list, files cut short or malformed,
// and the typed parameters of component elements.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "ProbeComponents.h"
#include "Framework/FileSystem/QVFileSystem.h"
#include "Support/LogCapture.h"
#include "Support/ScratchFolder.h"
#include "Toolchain/Components/CutPlaneTool/CutPlane.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/ToolFactory/ToolFactory.h"
#include "Toolchain/ToolFactory/ToolParameter.h"

namespace
{

// Covers several element kinds in one text: a complete tool with four components, one of them of
// an unregistered class, a premium_tool with a hexadecimal order, and an element of another name
// that has to be passed over. The last test writes the same text to disk and expects exactly two
// tools from it, so a tool added here changes that count too.
const char* const k_twoTools = R"(<?xml version="1.0"?>
<tools>
  <tool name="CutplaneTool" icon="cut" displayName="Cut Plane" voiceCmd="cut plane" order="2">
    <description text="Cuts the volume"/>
    <component class="DefaultToolScene" inputmode="always"/>
    <component class="CutPlane" inputmode="queue" priority="7"/>
    <component class="NoSuchClass" inputmode="queue" priority="9"/>
    <component class="DefaultToolDevices"/>
  </tool>
  <premium_tool name="transformTool" order="0x10">
    <component class="LinePointerComponent" inputmode="Queue" priority="-4"/>
  </premium_tool>
  <something name="ignored"/>
</tools>
)";

TEST(ToolFactoryTest, EachToolElementGivesALocalAndARemotePairReadTheSameWay)
{
    ToolFactory factory(nullptr);
    factory.LoadToolsFromText(k_twoTools, nullptr);

    // FindTool and FindSecondaryTool look a tool up without initialising its scene. The pending
    // checks further down depend on that, so these two calls can't be swapped for GetPrimaryTool
    // or its like.
    const std::shared_ptr<Tool> primary = factory.FindTool("CutplaneTool");
    const std::shared_ptr<Tool> secondary = factory.FindSecondaryTool("CutplaneTool");
    const std::shared_ptr<Tool> remotePrimary = factory.GetRemoteTool("CutplaneTool", true);
    const std::shared_ptr<Tool> remoteSecondary = factory.GetRemoteTool("CutplaneTool", false);
    ASSERT_TRUE(primary && secondary && remotePrimary && remoteSecondary);
    // Shared pointers compare by address, so these lines ask for separate objects and not merely
    // for different contents. State set on one hand's tool or on a remote one must not show up in
    // another.
    EXPECT_NE(primary, remotePrimary);
    EXPECT_NE(secondary, remoteSecondary);
    EXPECT_NE(primary, secondary);
    // Only the first entry spells out std::pair. The list's element type is deduced from it, and
    // the braced entries after it are converted to that type.
    for (const auto& [tool, hand] : {std::pair{primary, true}, {secondary, false}, {remotePrimary, true},
                                     {remoteSecondary, false}})
    {
        EXPECT_EQ(tool->IsPrimary(), hand);
        // The strings come in a fixed order: icon, display name, then the text of the description
        // child element.
        EXPECT_EQ(tool->GetDisplayStrings(), (std::vector<std::string>{"cut", "Cut Plane", "Cuts the volume"}));
        EXPECT_EQ(tool->GetVoiceCommand(), "cut plane");
        EXPECT_EQ(tool->GetOrder(), 2);
        // The unknown class is left out; the others are in, with their modes and priorities.
        ASSERT_NE(tool->GetComponent<CutPlane>(), nullptr);
        EXPECT_EQ(tool->GetComponent<CutPlane>()->GetInputMode(), ToolComponent::k_queue);
        EXPECT_EQ(tool->GetComponent<CutPlane>()->GetPriority(), 7);
        ASSERT_NE(tool->GetDevices(), nullptr);
        // The DefaultToolDevices element has no inputmode attribute, so this checks the default
        // mode on a component that is not CutPlane.
        EXPECT_EQ(tool->GetDevices()->GetInputMode(), ToolComponent::k_always);
        // Four component elements less the unknown class leave three: the scene, the cut plane and
        // the devices.
        EXPECT_EQ(tool->GetActiveComponents().size(), 3u);
        // CutPlane is the second element in the text but the last active component, because it is
        // the only queue one and the always ones go first. The test never calls SortComponents, so
        // the order has to be right once the load is done.
        EXPECT_EQ(tool->GetActiveComponents().back().get(), tool->GetComponent<CutPlane>());
    }
    // Remote scenes are initialised at load, local ones when first handed out.
    EXPECT_FALSE(remotePrimary->IsScenePending());
    // From here to the end of the block the order of lines matters: the local primary is still
    // pending, GetPrimaryTool hands out that same object and clears its mark, and the local
    // secondary stays pending because each hand is initialised by its own hand-out.
    EXPECT_FALSE(remoteSecondary->IsScenePending());
    EXPECT_TRUE(primary->IsScenePending());
    EXPECT_EQ(factory.GetPrimaryTool("CutplaneTool"), primary);
    EXPECT_FALSE(primary->IsScenePending());
    EXPECT_TRUE(secondary->IsScenePending());

    const std::shared_ptr<Tool> premium = factory.FindTool("transformTool");
    ASSERT_TRUE(premium);
    // The order attribute accepts hexadecimal: "0x10" is 1 * 16 + 0 = 16.
    EXPECT_EQ(premium->GetOrder(), 16);
    // With no icon, display name or description, the vector still has its three entries, each
    // empty, so a caller can index it without checking the size.
    EXPECT_EQ(premium->GetDisplayStrings(), (std::vector<std::string>{"", "", ""}));
    ASSERT_NE(premium->GetComponent<LinePointerComponent>(), nullptr);
    EXPECT_EQ(premium->GetComponent<LinePointerComponent>()->GetInputMode(), ToolComponent::k_always)
        << "\"Queue\" is not \"queue\"";
    EXPECT_EQ(premium->GetComponent<LinePointerComponent>()->GetPriority(), -4);
    // An element that is neither tool nor premium_tool gives no tool, even when it has a name.
    EXPECT_EQ(factory.FindTool("ignored"), nullptr);
}

TEST(ToolFactoryTest, InputModesAndPrioritiesAsTheAttributesGiveThem)
{
    // The attributes are raw XML pasted into a component element, so a row has to be well-formed
    // or empty. Mode and priority are what the component must report after the load.
    struct Case
    {
        const char* attributes;
        int32_t mode;
        int32_t priority;
    };
    // Only the exact text "queue" selects the queue mode. A capital letter, a trailing space, an
    // empty value or no attribute at all falls back to always. A priority that is not a number
    // reads as 0, "0x20" is 2 * 16 = 32, and an always component keeps its priority although it
    // isn't ordered by it against queue ones.
    const Case cases[] = {
        {R"(inputmode="queue" priority="3")", ToolComponent::k_queue, 3},
        {R"(inputmode="always" priority="3")", ToolComponent::k_always, 3},
        {R"(inputmode="Queue")", ToolComponent::k_always, 0},
        {R"(inputmode="")", ToolComponent::k_always, 0},
        {"", ToolComponent::k_always, 0},
        {R"(inputmode="queue " priority="x")", ToolComponent::k_always, 0},
        {R"(inputmode="queue" priority="0x20")", ToolComponent::k_queue, 32},
    };
    for (const Case& test : cases)
    {
        ToolFactory factory(nullptr);
        // The first row becomes <component class="CutPlane" inputmode="queue" priority="3"/>
        // inside a tool named "t". The factory is new for each row, so a failed load can't be
        // hidden by the "t" of the row before.
        factory.LoadToolsFromText(std::string(R"(<tools><tool name="t"><component class="CutPlane" )") +
                                      test.attributes + "/></tool></tools>",
                                  nullptr);
        const std::shared_ptr<Tool> tool = factory.FindTool("t");
        // The assertion ends the whole test, not just this row, because the lines after it
        // dereference both pointers.
        ASSERT_TRUE(tool && tool->GetComponent<CutPlane>()) << test.attributes;
        EXPECT_EQ(tool->GetComponent<CutPlane>()->GetInputMode(), test.mode) << test.attributes;
        EXPECT_EQ(tool->GetComponent<CutPlane>()->GetPriority(), test.priority) << test.attributes;
    }
}

TEST(ToolFactoryTest, ALaterToolOfTheSameNameOrComponentOfTheSameClassReplacesTheEarlier)
{
    ToolFactory factory(nullptr);
    // Tool "t" repeats a whole tool element, while tool "u" repeats only a component class within
    // one tool. The two kinds of replacement are thus checked apart.
    factory.LoadToolsFromText(R"(<tools>
        <tool name="t" order="1"><component class="CutPlane" priority="1"/><component class="CutPlane" priority="2"/></tool>
        <tool name="t" order="5"/>
        <tool name="u" order="3"><component class="CutPlane" priority="1"/><component class="CutPlane" priority="2"/></tool>
      </tools>)",
                              nullptr);
    ASSERT_TRUE(factory.FindTool("t"));
    // The second "t" replaces the first and is not merged into it: the order goes from 1 to 5 and
    // the CutPlane of the first is gone, which leaves no active components. The remote pair
    // follows the same rule.
    EXPECT_EQ(factory.FindTool("t")->GetOrder(), 5);
    EXPECT_EQ(factory.GetRemoteTool("t", false)->GetOrder(), 5);
    EXPECT_EQ(factory.FindTool("t")->GetActiveComponents().size(), 0u);
    const std::shared_ptr<Tool> u = factory.FindTool("u");
    ASSERT_TRUE(u && u->GetComponent<CutPlane>());
    // A tool holds one component per class, so the second CutPlane takes the place of the first.
    // The priority is 2 and the count stays 1.
    EXPECT_EQ(u->GetComponent<CutPlane>()->GetPriority(), 2);
    EXPECT_EQ(u->GetActiveComponents().size(), 1u);
}

TEST(ToolFactoryTest, TheToolListIsSortedByOrderWithoutTheToolSelectorWhichCanStillBeFound)
{
    ToolFactory factory(nullptr);
    // The elements are deliberately out of order. Tool "c" has no order attribute and gets 0, and
    // "ToolSelector " with its trailing space is a different name from the one left out of the
    // list.
    factory.LoadToolsFromText(R"(<tools><tool name="b" order="3"/><tool name="ToolSelector" order="0"/>
        <tool name="a" order="7"/><tool name="c"/><tool name="ToolSelector " order="1"/></tools>)",
                              nullptr);
    std::vector<std::pair<std::string, int32_t>> listed;
    for (const ToolListEntry& entry : factory.GetToolList())
        listed.emplace_back(entry.name, entry.order);
    // Sorted ascending by order: 0, 1, 3, 7. The real ToolSelector also has order 0 and would
    // stand beside "c" if it were not left out.
    const std::vector<std::pair<std::string, int32_t>> expected = {{"c", 0}, {"ToolSelector ", 1}, {"b", 3}, {"a", 7}};
    EXPECT_EQ(listed, expected);
    EXPECT_NE(factory.FindTool("ToolSelector"), nullptr);
    // Asking for a name that no tool has changes nothing.
    EXPECT_EQ(factory.FindTool("nothing"), nullptr);
    // The lookups that hand tools out give null for an unknown name, just as FindTool does. The
    // size check below would catch a lookup that inserts an empty entry, as operator[] on a map
    // does.
    EXPECT_EQ(factory.GetPrimaryTool("nothing"), nullptr);
    EXPECT_EQ(factory.GetRemoteTool("nothing", true), nullptr);
    EXPECT_EQ(factory.GetToolList().size(), expected.size());
}

TEST(ToolFactoryTest, AFileCutShortOrMalformedKeepsTheToolsBeforeTheFault)
{
    const std::string whole = R"(<tools><tool name="first" order="1"><component class="CutPlane"/></tool>)"
                              R"(<tool name="second" order="2"><component class="CutPlane"/></tool>)"
                              R"(<tool name="third" order="3"><component class="CutPlane"/></tool></tools>)";
    // The cuts are offsets from the third start tag. That tag is 29 characters long, so third + 30
    // also takes in the "<" of its component, while third + 12 ends right after the opening quote
    // of the name.
    const size_t third = whole.find(R"(<tool name="third")");
    // The names in tools are in the order of GetToolList, sorted by the order attribute, and not
    // in the order of the text.
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> tools;
        const char* fault; // the log line's end, or null for a file without a fault
    };
    const std::string lines = "<tools>\n<tool name=\"first\"/>\n<tool name=\"second\"/>\n<tool name=\"th";
    // In the third row the unfinished tool has neither name nor order. It gets order 0 and so
    // stands as "" before "first" (1) and "second" (2). After a stray end tag, the tools behind it
    // are lost. A well-formed text with another root element is no fault, only a text without
    // tools. The last row passes its length explicitly, because its leading zero byte would
    // otherwise end the string at once.
    const Case cases[] = {
        {"the whole file", whole, {"first", "second", "third"}, nullptr},
        {"cut inside the third tool's component", whole.substr(0, third + 30), {"first", "second", "third"},
         "at line 1; the tools before it are kept"},
        // The parser keeps the element it was reading, without the attribute it could not finish.
        {"cut inside the third tool's start tag", whole.substr(0, third + 12), {"", "first", "second"},
         "at line 1; the tools before it are kept"},
        {"cut after the second tool", whole.substr(0, third), {"first", "second"},
         "at line 1; the tools before it are kept"},
        // Cut inside a value, the element keeps what was read of it.
        {"cut on the fourth line", lines, {"first", "second", "th"}, "at line 4; the tools before it are kept"},
        {"a stray end tag after the first tool",
         whole.substr(0, whole.find("<tool name=\"second\"")) + "</oops>" + whole.substr(whole.find("<tool name=\"second\"")),
         {"first"}, "at line 1; the tools before it are kept"},
        {"no root element", "", {}, "at line 1; the tools before it are kept"},
        {"another root element", "<tool name=\"first\"/>", {}, nullptr},
        {"bytes that are no XML", std::string("\0\xff\xfe<<<&&", 9), {}, "at line 1; the tools before it are kept"},
    };
    for (const Case& test : cases)
    {
        ToolFactory factory(nullptr);
        // Made before the load and anew for each row, so the text checked below holds the lines of
        // one load only.
        TestSupport::LogCapture log;
        factory.LoadToolsFromText(test.text, nullptr);
        std::vector<std::string> built;
        for (const ToolListEntry& entry : factory.GetToolList())
            built.push_back(entry.name);
        EXPECT_EQ(built, test.tools) << test.what;
        // The remote tools have to survive a fault just as the local ones do, including a tool
        // kept under an empty or shortened name.
        for (const std::string& name : built)
            EXPECT_NE(factory.GetRemoteTool(name, true), nullptr) << test.what;
        const std::string text = log.Text();
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(text.rfind("I: Reading tools list: Toolchain.xml\n", 0), 0u) << test.what;
        // The closing line is 30 characters long with its newline. It has to be the last one even
        // after a fault, which means that a parse error doesn't leave the load early.
        EXPECT_EQ(text.substr(text.size() - 30), "I: Done loading Materials xml\n") << test.what;
        // The newline added to the fault text ties it to the end of a log line. Without an
        // expected fault, the log must be exactly the opening and closing lines, so a stray
        // warning fails the row.
        if (test.fault)
            EXPECT_TRUE(log.Contains(std::string(test.fault) + "\n")) << test.what << ": " << text;
        else
            EXPECT_EQ(text, "I: Reading tools list: Toolchain.xml\nI: Done loading Materials xml\n") << test.what;
        EXPECT_LE(log.Count("W: Toolchain.xml: "), 1u) << "the remote read is silent";
    }
}

TEST(ToolFactoryTest, AMissingFileLogsWhereAndBuildsNothingAndAFoundOneIsRead)
{
    ToolFactory factory(nullptr);
    {
        // The capture lives in its own block, so it ends before the second load. It yields the
        // pieces of a message as separate entries, the level mark apart from the text.
        TestSupport::LogLines log;
        factory.LoadTools(nullptr);
        // The last entry is a line number inside the logged message, so this expectation has to
        // change whenever the reported number does.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"I: ", "Reading tools list: Toolchain.xml", "E: ",
                                                         "Missing file: Toolchain.xml",
                                                         "File:sources/Toolchain/ToolFactory/ToolFactory",
                                                         "line:146"}));
    }
    // Neither the local nor the remote tools may come from a missing file. This half has to run
    // first, since adding the search path below makes the file findable.
    EXPECT_TRUE(factory.GetToolList().empty());
    EXPECT_EQ(factory.GetRemoteTool("CutplaneTool", true), nullptr);

    TestSupport::ScratchFolder folder("toolfactory");
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before LoadTools reads it.
    std::ofstream(folder / "Toolchain.xml") << k_twoTools;
    QV::FileSystem::AddResourcesSearchPath(folder.Path().string());
    // The same factory loads again, which shows that a failed load doesn't stop a later one.
    factory.LoadTools(nullptr);
    EXPECT_EQ(factory.GetToolList().size(), 2u);
    EXPECT_NE(factory.GetRemoteTool("CutplaneTool", false), nullptr);
}

TEST(ToolFactoryTest, TypedParametersAreReadByTypeAndUnknownTypesLeftOut)
{
    // The attributes cover each supported type once, then two unsupported types, a repeated name,
    // a parameter without a name and an element that is not a parameter.
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<component>
        <parameter name="i" type="int" value="-12"/>
        <parameter name="f" type="float" value="2.5"/>
        <parameter name="s" type="string" value="a b"/>
        <parameter name="v2" type="vec2" value="1 2"/>
        <parameter name="v3" type="vec3" value="1 2 3"/>
        <parameter name="v4" type="vec4" value="1 2 3 4"/>
        <parameter name="q" type="quat" value="0 1 0 0"/>
        <parameter name="m3" type="mat3" value="1 2 3 4 5 6 7 8 9"/>
        <parameter name="m4" type="mat4" value=""/>
        <parameter name="b" type="bool" value="true"/>
        <parameter name="d" type="double" value="1"/>
        <parameter name="f" type="float" value="7"/>
        <parameter type="int" value="4"/>
        <other name="x" type="int" value="1"/>
      </component>)"));
    const ToolParameterMap parameters = ReadToolParameters(document.child("component"));
    // Of the 13 parameter elements, the bool and double ones are left out and the two named "f"
    // share one entry: 13 - 2 - 1 = 10.
    EXPECT_EQ(parameters.size(), 10u);
    EXPECT_EQ(GetToolParameter(parameters, "i")->Get<int32_t>(), -12);
    EXPECT_EQ(GetToolParameter(parameters, "f")->Get<float>(), 7.0f) << "the later one of a name wins";
    EXPECT_EQ(GetToolParameter(parameters, "f")->GetType(), "float");
    EXPECT_EQ(GetToolParameter(parameters, "s")->Get<std::string>(), "a b");
    EXPECT_EQ(GetToolParameter(parameters, "v2")->Get<glm::vec2>(), glm::vec2(1, 2));
    EXPECT_EQ(GetToolParameter(parameters, "v3")->Get<glm::vec3>(), glm::vec3(1, 2, 3));
    EXPECT_EQ(GetToolParameter(parameters, "v4")->Get<glm::vec4>(), glm::vec4(1, 2, 3, 4));
    // The four numbers are taken in the order of glm's constructor, w first, so the text means w =
    // 0 and x = 1.
    EXPECT_EQ(GetToolParameter(parameters, "q")->Get<glm::quat>(), glm::quat(0, 1, 0, 0));
    // glm indexes a matrix by column first. The fourth number lands at the top of the second
    // column, so the text fills the matrix column by column.
    EXPECT_EQ(GetToolParameter(parameters, "m3")->Get<glm::mat3>()[1][0], 4.0f);
    // glm::mat4(0.0f) is zero throughout. The identity would be glm::mat4(1.0f), so a missing
    // value doesn't give a neutral transform.
    EXPECT_EQ(GetToolParameter(parameters, "m4")->Get<glm::mat4>(), glm::mat4(0.0f)) << "missing components are 0";
    EXPECT_TRUE(HasToolParameter(parameters, "")) << "a parameter without a name is kept under the empty name";
    // These are absent for different reasons: "b" and "d" have unsupported types, "x" is on an
    // element that is not a parameter, and "nothing" is nowhere in the text.
    for (const char* absent : {"b", "d", "x", "nothing"})
    {
        EXPECT_FALSE(HasToolParameter(parameters, absent)) << absent;
        // A missing name gives an empty parameter object and not a null pointer, and reading it
        // yields zero. Code that must tell a missing value from a real 0 has to ask
        // HasToolParameter or IsEmpty.
        EXPECT_TRUE(GetToolParameter(parameters, absent)->IsEmpty()) << absent;
        EXPECT_EQ(GetToolParameter(parameters, absent)->Get<float>(), 0.0f) << absent;
    }
    EXPECT_FALSE(GetToolParameter(parameters, "s")->IsEmpty());

    // Built straight from text and not from an element, so it has a value but no name or type.
    // Three numbers for four components leave the last at 0.
    const ToolParameterPtr made = MakeVec4Parameter("0.5 1 1.5");
    EXPECT_FALSE(made->IsEmpty());
    EXPECT_EQ(made->Get<glm::vec4>(), glm::vec4(0.5f, 1.0f, 1.5f, 0.0f));
    EXPECT_TRUE(made->GetName().empty());
    EXPECT_TRUE(made->GetType().empty());
}

} // namespace
