#include "Audio/SileroVAD.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/AudioDeviceSelector.h"
#include "Framework/TaskManager/TaskManager.h"
#include "AudioTestSupport.h"

namespace
{

// The model as the detector sees it: it reads the file it is given and answers the segment counts the test
// scripts, in turn.
class ScriptedModel final : public IVoiceActivityModel
{
public:
    bool Import() override
    {
        ++imports;
        return importable;
    }
    bool LoadModel() override
    {
        ++loads;
        return true;
    }
    int CountSpeechSegments(const std::string& path) override
    {
        files.push_back(AudioTest::ReadWav(path));
        const int answer = answers.empty() ? 0 : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        return answer;
    }
    bool importable = true;
    int imports = 0;
    int loads = 0;
    std::vector<int> answers;
    std::vector<AudioTest::WavData> files;
};

class SileroVADTest : public AudioTest::AudioHome
{
protected:
    void SetUp() override
    {
        AudioTest::AudioHome::SetUp();
        SileroVAD::ResetLastDetectionTime();
        for (int i = 0; i < AudioScene::k_blockSamples; ++i)
            m_block.buffer[i] = int16_t(i % 2 ? 20000 : -20000);
    }
    // Runs the import on the worker and its completion here, as the frame does.
    static void FinishLoading()
    {
        TaskManager::GetInstance()->WaitAll();
        TaskManager::GetInstance()->Update();
    }

    AudioScene::AudioBuffer m_block;
};

TEST_F(SileroVADTest, NoVoiceUntilTheModelIsLoadedThenEveryThreeTenths)
{
    auto model = std::make_shared<ScriptedModel>();
    model->answers = {2, 0, 1};
    SileroVAD detector(model);
    EXPECT_TRUE(detector.GetIsLoading());
    // Loud input while loading: no voice, and the blocks accumulate.
    for (float t : {0.1f, 0.35f, 0.5f})
        detector.Feed(&m_block, t);
    EXPECT_FALSE(detector.GetIsVoiceDetected());
    EXPECT_TRUE(model->files.empty());

    FinishLoading();
    EXPECT_FALSE(detector.GetIsLoading());
    EXPECT_EQ(model->imports, 1);
    EXPECT_EQ(model->loads, 1);

    // The last attempt was at 0.35: feeds closer than 0.3 to it only store.
    detector.Feed(&m_block, 0.6f);
    EXPECT_TRUE(model->files.empty());
    detector.Feed(&m_block, 0.66f);
    ASSERT_EQ(model->files.size(), 1u);
    // The first detection judges everything captured since the start.
    EXPECT_EQ(model->files[0].samples.size(), 5u * 1354u);
    EXPECT_EQ(model->files[0].rate, 48000u);
    EXPECT_TRUE(detector.GetIsVoiceDetected());

    // An empty segment list clears the result; each detection judges only what came since the last.
    detector.Feed(&m_block, 0.8f);
    detector.Feed(&m_block, 0.97f);
    ASSERT_EQ(model->files.size(), 2u);
    EXPECT_EQ(model->files[1].samples.size(), 2u * 1354u);
    EXPECT_FALSE(detector.GetIsVoiceDetected());
}

TEST_F(SileroVADTest, TheFileCarriesTheMicrophoneRate)
{
    auto model = std::make_shared<ScriptedModel>();
    SileroVAD detector(model);
    FinishLoading();
    s_audioSampleRate = 12000;
    detector.Feed(&m_block, 0.4f);
    ASSERT_EQ(model->files.size(), 1u);
    EXPECT_EQ(model->files[0].rate, 12000u);
    EXPECT_EQ(boost::filesystem::path(detector.GetFileName()), boost::filesystem::path("whisperInput/VAD.wav"));
    EXPECT_EQ(detector.GetLocation(), int(QV::Location::ProgramData));
}

TEST_F(SileroVADTest, WithoutTheModelThereIsNeverVoice)
{
    for (auto model : {std::shared_ptr<IVoiceActivityModel>(MakeUnavailableVoiceActivityModel()),
                       std::shared_ptr<IVoiceActivityModel>([] {
                           auto m = std::make_shared<ScriptedModel>();
                           m->importable = false;
                           m->answers = {5};
                           return m;
                       }())})
    {
        SileroVAD::ResetLastDetectionTime();
        SileroVAD detector(model);
        FinishLoading();
        EXPECT_TRUE(detector.GetIsLoading());
        for (float t : {0.4f, 0.8f, 1.2f})
            detector.Feed(&m_block, t);
        EXPECT_FALSE(detector.GetIsVoiceDetected());
    }
}

TEST_F(SileroVADTest, ADetectorGoneBeforeItsModelLoadedIsLeftAlone)
{
    auto model = std::make_shared<ScriptedModel>();
    {
        SileroVAD detector(model);
    }
    FinishLoading();
    EXPECT_EQ(model->loads, 0);
}

} // namespace
