/*
 * Checks how a directory description, inferred from one reference file, is split into one
 * description per value of a chosen key position. Each test creates small files in a scratch
 * folder, inspects one of them, and splits the result with GenerateChannelDDs. The files must
 * exist before the inspection, because the template and file list come from the names found beside
 * the reference. The resulting templates, reference files and file lists are then compared.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "Import/Conversion/DirectoryDescription.h"
#include "Support/ScratchFolder.h"

namespace
{
namespace fs = boost::filesystem;

class ChannelSplitTest : public ::testing::Test
{
protected:
    // TIFF-looking files (the classification probes only the reference's first bytes).
    void Touch(const std::vector<std::string>& names) const
    {
        // The explicit length 4 keeps the zero byte that ends the signature; without it the string
        // would stop after three characters.
        for (const std::string& name : names)
            std::ofstream((m_folder / name).string(), std::ios::binary) << std::string("II*\0", 4);
    }
    DirectoryDescription Inspect(const std::string& reference) const
    {
        DirectoryDescription description;
        description.InspectByReferenceFile((m_folder / reference).string());
        return description;
    }
    // Drops the folder from each path but keeps the order, so expected lists need not know the
    // scratch location.
    static std::vector<std::string> Names(DirectoryDescription& d)
    {
        std::vector<std::string> names;
        for (const std::string& path : d.GetFileList())
            names.push_back(fs::path(path).filename().string());
        return names;
    }

    // Must stay declared before m_folder, whose initialiser calls Path() on it; members are
    // initialised in declaration order.
    TestSupport::BasicScratchFolder<boost::filesystem::path> m_scratch{"ts-channel-split"};
    const fs::path m_folder = m_scratch.Path();
};

TEST_F(ChannelSplitTest, OneDescriptionPerChannel)
{
    // The last name does not fit the template, so only four of these five files belong to the
    // description.
    Touch({"cell_c1_t001.tif", "cell_c1_t002.tif", "cell_c2_t001.tif", "cell_c2_t002.tif", "notes_c1.tif"});
    DirectoryDescription description = Inspect("cell_c1_t001.tif");
    ASSERT_EQ(description.GetTemplateString(), "cell_c<0>_t<1>.tif");
    std::vector<DirectoryDescription> channels = description.GenerateChannelDDs(0);
    ASSERT_EQ(channels.size(), 2u);
    // The channel number becomes literal text and the remaining placeholder is renumbered, so t<1>
    // turns into t<0>.
    EXPECT_EQ(channels[0].GetTemplateString(), "cell_c1_t<0>.tif");
    EXPECT_EQ(channels[1].GetTemplateString(), "cell_c2_t<0>.tif");
    EXPECT_EQ(channels[0].GetOnlyReferenceFile(), "cell_c1_t001.tif");
    EXPECT_EQ(channels[1].GetFileType(), DirectoryDescription::TIFF);
    EXPECT_EQ(Names(channels[0]), (std::vector<std::string>{"cell_c1_t001.tif", "cell_c1_t002.tif"}));
    EXPECT_EQ(Names(channels[1]), (std::vector<std::string>{"cell_c2_t001.tif", "cell_c2_t002.tif"}));
    // The description itself is unchanged.
    EXPECT_EQ(Names(description).size(), 4u);
}

TEST_F(ChannelSplitTest, ChannelsInTextOrderAndBadPositions)
{
    Touch({"s_ch1_z1.tif", "s_ch1_z2.tif", "s_ch2_z1.tif", "s_ch2_z2.tif", "s_ch10_z1.tif", "s_ch10_z2.tif"});
    DirectoryDescription description = Inspect("s_ch1_z1.tif");
    std::vector<DirectoryDescription> channels = description.GenerateChannelDDs(0);
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].GetOnlyReferenceFile(), "s_ch1_z1.tif");
    // Channel values compare as text, not as numbers: "10" sorts before "2", giving 1, 10, 2.
    EXPECT_EQ(channels[1].GetOnlyReferenceFile(), "s_ch10_z1.tif");
    EXPECT_EQ(channels[2].GetOnlyReferenceFile(), "s_ch2_z1.tif");
    EXPECT_EQ(Names(channels[1]), (std::vector<std::string>{"s_ch10_z1.tif", "s_ch10_z2.tif"}));

    // This template has two positions, 0 and 1, so -1 and 2 fall just outside on either side and
    // yield an empty result, as does a description that never inspected anything.
    EXPECT_TRUE(description.GenerateChannelDDs(-1).empty());
    EXPECT_TRUE(description.GenerateChannelDDs(2).empty());
    EXPECT_TRUE(DirectoryDescription().GenerateChannelDDs(0).empty());
}

TEST_F(ChannelSplitTest, SingleChannelAndSpecialCharacters)
{
    // Time and z vary first, so the constant channel number stays a key position.
    Touch({"a+b (t1)_z1_c5.tif", "a+b (t1)_z2_c5.tif", "a+b (t2)_z1_c5.tif", "a+b (t2)_z2_c5.tif"});
    // The plus sign, parentheses and space in the names must be matched literally; as a pattern
    // they would mean something else.
    DirectoryDescription description = Inspect("a+b (t1)_z1_c5.tif");
    ASSERT_EQ(description.GetTemplateString(), "a+b (t<0>)_z<1>_c<2>.tif");
    std::vector<DirectoryDescription> channels = description.GenerateChannelDDs(2);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].GetOnlyReferenceFile(), "a+b (t1)_z1_c5.tif");
    EXPECT_EQ(Names(channels[0]).size(), 4u);
    // Positions after the second varying one are not examined, so the channel stays a key position.
    EXPECT_EQ(channels[0].GetTemplateString(), "a+b (t<0>)_z<1>_c<2>.tif");
}
}
