// Background music decoded from a short WAV file reaches the other client through the published
// microphone. Apart from the other local-media tests: Qt's decoder runs on GStreamer, which leaves
// GLib allocations behind, so this binary stays out of the sanitizer run.

#include <gtest/gtest.h>

#include "audio/audio_input_mixer.h"
#include "local_media_fixture.h"
#include "mivo/mivo_client.h"
#include "test_env.h"

using namespace zorva::test;

TEST_F(LocalMediaTest, BackgroundMusicReachesTheOtherClient)
{
    const std::string wav = makeTempDir("music") + "/tone.wav";
    ASSERT_EQ(runCommand("sox -q -n -r 44100 -c 1 -b 16 " + wav + " synth 3 sine 880 vol 0.5"), 0);
    joinBoth();
    ZORVAPeerTrack* mic = me.openMic("zorva_mic", plainAudio()); // nothing plays into it: silence
    ASSERT_NE(mic, nullptr);
    mine = {mic};
    AudioCollector* heard = listenTo(mic->getId());
    ASSERT_NE(heard, nullptr);

    AudioInputMixer* mixer = AudioInputMixer::processMixer();
    me.stopBackgroundMusic(); // none plays: nothing happens
    EXPECT_EQ(mixer->getSourceNum(), 1);
    me.playBackgroundMusic(QString::fromStdString(wav));
    me.playBackgroundMusic(QString::fromStdString(wav));
    EXPECT_EQ(mixer->getSourceNum(), 2);
    EXPECT_TRUE(spinUntil([&] { return heard->toneShare(880) > 0.5; })) << heard->toneShare(880);
    me.stopBackgroundMusic();
    EXPECT_EQ(mixer->getSourceNum(), 1);
    stopWatching();
}
