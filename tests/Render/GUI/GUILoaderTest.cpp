/*
 * Runs the menu loader on small XML documents written to a temporary folder and checks the element
 * tree, the parsed values and the log it produces. The shared fixture makes a fresh folder, colour
 * file, loader and text engine for each test, so classes registered on its loader or files removed
 * in one test do not reach the next. Document text goes to disk, is read back by name through the
 * resource path, and comes back as a tree the test owns. Log expectations need their recorder
 * created before the call that logs.
 */
#include "Render/GUI/GUILoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <boost/filesystem.hpp>

#include "Render/GUI/GUILabel.h"
#include "Render/GUI/GUITriangleMesh.h"
#include "Render/GUI/RenderTestSupport.h"

namespace fs = boost::filesystem;
using QV::ConstraintKind;
using QV::ConstraintUnit;

namespace
{
// Eight hex digits in the order red, green, blue, alpha: Accent has red 3A and alpha FF. White is
// in lower case so that both cases of digit are covered. Broken has two digits and must not become
// a variable.
const char* const k_colorVariables = R"(<ColorVariables>
  <Color name="Accent" value="3A9BDCFF"/>
  <Color name="White" value="ffffffff"/>
  <Color name="Broken" value="12"/>
</ColorVariables>)";

class GUILoaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each % becomes a random hex digit, so test processes running at the same time do not
        // share a folder.
        m_folder = fs::temp_directory_path() / fs::unique_path("ts-gui-%%%%%%%%");
        fs::create_directories(m_folder);
        Write("_ColorVariables.xml", k_colorVariables);
        m_loader.SetResourcePath(m_folder.string() + "/");
        m_engine = TestSupport::MakeTextEngine();
        // The services get a plain pointer; the fixture keeps ownership of the engine.
        QV::GUIServices::SetTextEngine(m_engine.get());
    }
    void TearDown() override
    {
        // The fixture's members are destroyed after TearDown, so the pointer is cleared while the
        // engine still exists. Otherwise it would dangle until the next SetUp.
        QV::GUIServices::SetTextEngine(nullptr);
        boost::system::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(m_folder, ec);
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the loader opens the file. An existing file is overwritten, which lets one test load
        // several documents. Binary mode keeps the line ends as given.
        std::ofstream(m_folder / name, std::ios::binary) << text;
    }
    // Takes ownership of the loaded root. A document that fails to load gives an empty pointer, so
    // tests that go on to use the tree assert on it first.
    std::unique_ptr<QV::GUIElement> Load(const std::string& text)
    {
        Write("test.xml", text);
        return std::unique_ptr<QV::GUIElement>(m_loader.LoadDOC("test.xml"));
    }

    fs::path m_folder;
    QV::GUILoader m_loader;
    std::unique_ptr<TextEngine> m_engine;
};
}  // namespace

TEST_F(GUILoaderTest, MissingFileAndDocumentsWithoutRoot)
{
    TestSupport::LogLines log;
    EXPECT_EQ(m_loader.LoadDOC("nothere.xml"), nullptr);
    EXPECT_NE(log.Text().find("Missing file: " + (m_folder / "nothere.xml").string()), std::string::npos);
    for (const std::string text : {"", "   ", "<!-- only a comment -->", "<GUI>", "not xml at all", "<a></b>"})
    {
        // A recorder per document, so the count of one holds for each text and does not add up
        // over the loop.
        TestSupport::LogLines inner;
        EXPECT_EQ(Load(text), nullptr) << text;
        EXPECT_EQ(inner.Count("No root node in document!"), 1u) << text;
    }
}

TEST_F(GUILoaderTest, TreeWithClassesAttributesAndConstraintsInDocumentOrder)
{
    const auto root = Load(R"(<GUI name="Menu" left.abs="0" top.pt="10">
  <Element name="Panel" color="$Accent" texture="panel.pvr" actor="Button"
           top.pt="85" left.abs="0.25" right.rel="10" height.abs="0.1" width.rel="100"
           bottom.abs="0" cleft.abs="1" cright.abs="2" cbottom.abs="3" ctop.abs="4" constAspect.abs="2">
    <Label name="Title" text="Hello &lt;b&gt;there&lt;/b&gt;" style="Large" color="10203040"
           align0="LEFT" align1="top"/>
    <Label name="Plain" text="x"/>
    <TriangleMesh name="Mirror" visible="false"/>
  </Element>
  <Element name="Inactive" active="false"><Element name="Inner"/></Element>
</GUI>)");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), "Menu");
    // left.abs and top.pt; the name is not a constraint.
    ASSERT_EQ(root->GetConstraints().size(), 2u);

    QV::GUIElement* panel = root->GetElement("Panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetClassName(), std::string("Element"));
    // $Accent is looked up in the colour file: 0x3A is 58, and 58 / 255 is about 0.227.
    EXPECT_NEAR(panel->GetColor().r, 0x3A / 255.0f, 1e-6f);
    EXPECT_NEAR(panel->GetColor().a, 1.0f, 1e-6f);
    EXPECT_EQ(panel->GetPicture(), "panel.pvr");
    EXPECT_EQ(panel->GetActorName(), "Button");
    // In the order the attributes are written, not grouped by kind. The part before the dot gives
    // the kind, the part after it the unit, so top.pt="85" becomes top, pt, 85.
    const std::vector<QV::GUIConstraint> expected = {
        {ConstraintKind::top, ConstraintUnit::pt, 85},       {ConstraintKind::left, ConstraintUnit::abs, 0.25f},
        {ConstraintKind::right, ConstraintUnit::rel, 10},    {ConstraintKind::height, ConstraintUnit::abs, 0.1f},
        {ConstraintKind::width, ConstraintUnit::rel, 100},   {ConstraintKind::bottom, ConstraintUnit::abs, 0},
        {ConstraintKind::cleft, ConstraintUnit::abs, 1},     {ConstraintKind::cright, ConstraintUnit::abs, 2},
        {ConstraintKind::cbottom, ConstraintUnit::abs, 3},   {ConstraintKind::ctop, ConstraintUnit::abs, 4},
        {ConstraintKind::constAspect, ConstraintUnit::abs, 2},
    };
    // Stops the test on a different size, since the loop below indexes both lists.
    ASSERT_EQ(panel->GetConstraints().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(panel->GetConstraints()[i].kind, expected[i].kind) << i;
        EXPECT_EQ(panel->GetConstraints()[i].unit, expected[i].unit) << i;
        EXPECT_FLOAT_EQ(panel->GetConstraints()[i].value, expected[i].value) << i;
    }

    // The search goes below direct children: Title is a grandchild of the root.
    auto* title = dynamic_cast<QV::GUILabel*>(root->GetElement("Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetText(), "Hello <b>there</b>");
    EXPECT_EQ(title->GetStyle(), 1);
    // A label's text colour is kept as whole numbers from 0 to 255, unlike the element colour
    // above, which is scaled to 0 to 1.
    EXPECT_EQ(title->GetTextColor(), glm::ivec4(0x10, 0x20, 0x30, 0x40));
    // LEFT and top are written in different cases, and both must be understood.
    EXPECT_EQ(title->GetAlignment(), QV::GUILabel::LEFT | QV::GUILabel::TOP);
    EXPECT_TRUE(title->IsTextChanged());
    auto* plain = dynamic_cast<QV::GUILabel*>(root->GetElement("Plain"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetAlignment(), QV::GUILabel::RIGHT | QV::GUILabel::BOTTOM);

    auto* mirror = dynamic_cast<QV::GUITriangleMesh*>(root->GetElement("Mirror"));
    ASSERT_NE(mirror, nullptr);
    EXPECT_FALSE(mirror->IsVisible());
    // Inner has no active attribute; it is inactive through its parent.
    EXPECT_FALSE(root->GetElement("Inner")->IsActive());
}

TEST_F(GUILoaderTest, UnknownTagsAndAttributesLoadAndAreLoggedOnce)
{
    TestSupport::LogLines log;
    const auto root = Load(R"(<GUI>
  <Gizmo name="g1" sparkle="yes"><Label name="inside" text="a"/></Gizmo>
  <Gizmo name="g2" sparkle="no"/>
</GUI>)");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->GetElement("g1"), nullptr);
    // An unknown tag falls back to a plain element and keeps its name and children.
    EXPECT_EQ(root->GetElement("g1")->GetClassName(), std::string("Element"));
    EXPECT_NE(root->GetElement("inside"), nullptr);
    EXPECT_NE(root->GetElement("g2"), nullptr);
    EXPECT_EQ(log.Count("Gizmo"), 2u);  // the tag once, the attribute Gizmo.sparkle once
    // The two sparkle values differ, so a repeat is recognised by tag and attribute name, not by
    // value.
    EXPECT_EQ(log.Count("Gizmo.sparkle"), 1u);
}

TEST_F(GUILoaderTest, BadValuesAreLoggedAndLeftOut)
{
    TestSupport::LogLines log;
    const auto root = Load(R"(<GUI><Element name="e" color="zz0000ff" left.abs="1,5" top.pt="abc"
        visible="maybe" bogus.rel="3"/><Label name="l" align0="SIDEWAYS"/></GUI>)");
    ASSERT_NE(root, nullptr);
    QV::GUIElement* e = root->GetElement("e");
    // "1,5" must be refused as a whole, not read as 1 up to the comma. bogus.rel has a valid unit
    // but no known kind.
    EXPECT_TRUE(e->GetConstraints().empty());
    EXPECT_EQ(e->GetColor(), glm::vec4(0.0f));
    EXPECT_TRUE(e->IsVisible());
    EXPECT_NE(log.Text().find("color=\"zz0000ff\""), std::string::npos);
    EXPECT_NE(log.Text().find("left.abs=\"1,5\""), std::string::npos);
    EXPECT_NE(log.Text().find("bogus.rel"), std::string::npos);
    EXPECT_EQ(dynamic_cast<QV::GUILabel*>(root->GetElement("l"))->GetAlignment(), 18);
}

TEST_F(GUILoaderTest, RegisteredClassesBuildTheirTag)
{
    class Custom : public QV::GUIElement
    {
    public:
        const char* GetClassName() const override { return "Custom"; }
    };
    // The factory is called for the tag Custom; the loader then applies the name and attaches the
    // children as for built-in classes.
    m_loader.RegisterClass("Custom", [] { return new Custom(); });
    const auto root = Load(R"(<GUI><Custom name="c"><Label name="l"/></Custom></GUI>)");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetElement("c")->GetClassName(), std::string("Custom"));
    EXPECT_EQ(root->GetElement("l")->GetParent(), root->GetElement("c"));
}

TEST_F(GUILoaderTest, DeepNestingIsCut)
{
    // A single chain of 200 elements, each inside the one before. The length must stay above
    // k_maxDepth for the cut to be reached.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "<Element name=\"e" + std::to_string(i) + "\">";
    for (int i = 0; i < 200; ++i)
        text += "</Element>";
    TestSupport::LogLines log;
    const auto root = Load(text);
    ASSERT_NE(root, nullptr);
    // e0 is the root and counts as the first level, so the deepest element kept is number
    // k_maxDepth - 1. The tree above the cut is still returned.
    EXPECT_NE(root->GetElement("e" + std::to_string(QV::GUILoader::k_maxDepth - 1)), nullptr);
    EXPECT_EQ(root->GetElement("e" + std::to_string(QV::GUILoader::k_maxDepth)), nullptr);
    EXPECT_NE(log.Text().find("nested too deeply"), std::string::npos);
}

TEST_F(GUILoaderTest, ColorVariables)
{
    EXPECT_EQ(m_loader.GetColorVariable("White"), glm::vec4(1.0f));
    EXPECT_NEAR(m_loader.GetColorVariable("Accent").g, 0x9B / 255.0f, 1e-6f);
    TestSupport::LogLines log;
    EXPECT_EQ(m_loader.GetColorVariable("Nope"), glm::vec4(0.0f));
    EXPECT_NE(log.Text().find("Unknown color variable Nope requested."), std::string::npos);
    EXPECT_FALSE(m_loader.HasColorVariable("Broken"));

    // Starts at 0.5 so that a parse that wrote nothing would show: alpha 80 is 128 / 255, about
    // 0.502, outside the tolerance.
    glm::vec4 color(0.5f);
    EXPECT_TRUE(m_loader.ParseColor("FF000080", color));
    EXPECT_NEAR(color.a, 128 / 255.0f, 1e-6f);
    EXPECT_TRUE(m_loader.ParseColor("$White", color));
    EXPECT_EQ(color, glm::vec4(1.0f));
    // The sign and the leading space make strings of the right length that the standard number
    // parsers would accept, so each character has to be checked as a hex digit.
    for (const char* bad : {"", "FF0000", "FF00008000", "GG000080", "+F000080", " F000080"})
        EXPECT_FALSE(m_loader.ParseColor(bad, color)) << bad;
}

TEST_F(GUILoaderTest, ShippedColorVariablesHoldEveryNameTheMenusUse)
{
    // Leaves the temporary folder for the colour file in the source tree, so removing or renaming
    // a colour there fails here by name.
    m_loader.SetResourcePath(std::string(TS_SOURCE_DIR) + "/data/Menus/");
    for (const char* name : {"Accent", "AccentDark", "AccentDarker", "AccentSolid", "AccentBrightSolid",
                             "Background", "FaintBackground", "Transparent", "TransparentGray", "White", "OffWhite",
                             "Button", "InactiveLightGray", "InactiveButton", "LightRedSolid", "GreenTeleport"})
        EXPECT_TRUE(m_loader.HasColorVariable(name)) << name;
}

TEST_F(GUILoaderTest, MissingColorVariablesFile)
{
    fs::remove(m_folder / "_ColorVariables.xml");
    // Set again after the file is gone, and before the recorder starts, so the messages counted
    // below come from the lookups themselves.
    m_loader.SetResourcePath(m_folder.string() + "/");
    TestSupport::LogLines log;
    EXPECT_EQ(m_loader.GetColorVariable("White"), glm::vec4(0.0f));
    EXPECT_EQ(m_loader.GetColorVariable("White"), glm::vec4(0.0f));
    // The first lookup finds the file missing and the second does not try again, while the unknown
    // name is reported both times.
    EXPECT_EQ(log.Count("Missing file:"), 1u);
    EXPECT_EQ(log.Count("Unknown color variable White requested."), 2u);
}
