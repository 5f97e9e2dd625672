// Publishing the client's own media through ZORVAClient against the room server, under the X
// display (openbox) and the test PulseAudio server, with a plain session as the other client that
// watches and listens: the publish preconditions, the track info each publish sends, a screen share
// that shows a test window's colour, microphone, camera and desktop switches, the loudspeaker,
// closing, and the old handles after a switch.
//
// There is no camera here: the camera paths publish cameras whose frames the test hands to the
// camera source itself, and the "no camera" path runs on the SDK's own camera source.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QAudioDeviceInfo>
#include <QCoreApplication>

#include "audio/audio_input_mixer.h"
#include "local_media_fixture.h"
#include "log_capture.h"
#include "mivo/mivo_client.h"
#include "string_util.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;

// ---- what may be published ---------------------------------------------------------------------

TEST_F(LocalMediaTest, PublishPreconditions)
{
    LogCapture log;
    ZORVAClient::logEnable(true);
    // Before any join: nothing is created and nothing is sent.
    EXPECT_FALSE(me.produceCheck());
    EXPECT_EQ(me.openCamera(cameraSource()), nullptr);
    EXPECT_EQ(me.openMic("zorva_mic", plainAudio()), nullptr);
    EXPECT_EQ(me.shareDesktop(firstScreen()), nullptr);
    EXPECT_EQ(log.count("Not join room"), 4);

    // A peer that may only consume.
    ZORVAClient watcher;
    SignalRecorder watcherSignals(watcher);
    ASSERT_EQ(joinAndWait(watcher, watcherSignals, server->url(), QString::fromStdString(room), "watch-only"), 0);
    EXPECT_EQ(watcher.openMic("zorva_mic", plainAudio()), nullptr);
    EXPECT_EQ(log.count("Can not produce media track"), 1);

    joinBoth();
    EXPECT_TRUE(me.produceCheck());
    const QDesktopShareOptions screen = firstScreen();
    struct Case {
        const char* what;
        std::function<ZORVAPeerTrack*()> publish;
        const char* line;
    };
    const std::vector<Case> refused = {
        {"camera without capture settings", [&] { return me.openCamera(QCameraSource(QCameraInfo())); },
         "The camera capturer setting is not assigned"},
        {"a window the capturer does not list",
         [&] { return me.shareDesktop(QDesktopShareOptions(2, 0x7ffffff0, "gone", 15, 640, 360)); },
         "Not find the specified desktop source"},
        {"camera switched before it was opened", [&] { return me.switchCamera(cameraSource()); },
         "can not find the switched camera"},
        {"microphone switched before it was opened", [&] { return me.switchMic("zorva_mic2"); },
         "The switched mic cannot be found."},
        {"desktop switched before it was shared", [&] { return me.switchDesktop(screen); },
         "Can not switch the same desktop."},
    };
    for (const Case& c : refused) {
        const int before = log.count(c.line);
        EXPECT_EQ(c.publish(), nullptr) << c.what;
        EXPECT_EQ(log.count(c.line), before + 1) << c.what;
    }
    // No camera for real: the SDK's own camera source on a null camera does not start.
    zorva::setCameraTrackSourceMaker({});
    EXPECT_EQ(me.openCamera(cameraSource()), nullptr);
    EXPECT_EQ(log.count("could not be started"), 1);
    EXPECT_EQ(me.getTrack("camera"), nullptr);
    EXPECT_TRUE(server->peerState(room, meId)["producers"].empty());

    // Published once; a second publish of the same device is refused and the first stays.
    zorva::setCameraTrackSourceMaker(makeTestCamera);
    ZORVAPeerTrack* camera = me.openCamera(cameraSource());
    ZORVAPeerTrack* mic = me.openMic("zorva_mic", plainAudio());
    ZORVAPeerTrack* desktop = me.shareDesktop(screen);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(desktop, nullptr);
    mine = {camera, mic, desktop};
    const std::vector<Case> twice = {
        {"camera", [&] { return me.openCamera(cameraSource()); }, "The camera has opened!"},
        {"microphone", [&] { return me.openMic("zorva_mic", plainAudio()); }, "The mic has opened!"},
        {"desktop", [&] { return me.shareDesktop(screen); }, "The desktop is sharing"},
    };
    for (const Case& c : twice) {
        EXPECT_EQ(c.publish(), nullptr) << c.what;
        EXPECT_EQ(log.count(c.line), 1) << c.what;
    }
    EXPECT_EQ(me.getTrack("camera"), camera);
    EXPECT_EQ(me.getTrack("mic"), mic);
    EXPECT_EQ(me.getTrack("desktop"), desktop);
    EXPECT_EQ(server->peerState(room, meId)["producers"].size(), 3u);
    ZORVAClient::logEnable(false);
    leaveAndDeleteRemoteTracks(watcher, watcherSignals);
}

TEST_F(LocalMediaTest, EachPublishSendsItsTrackInfo)
{
    joinBoth();
    const QDesktopShareOptions screen = firstScreen();
    ZORVAPeerTrack* camera = me.openCamera(cameraSource());
    ZORVAPeerTrack* mic = me.openMic("zorva_mic2", plainAudio());
    ZORVAPeerTrack* desktop = me.shareDesktop(screen);
    ASSERT_TRUE(camera && mic && desktop);
    mine = {camera, mic, desktop};

    // The screen is 1280 x 720 and shared at most 1280 x 720: it needs no scaling.
    const json expected[] = {
        {{"dn", ""}, {"dt", "camera"}, {"h", kCameraHeight}, {"kind", "video"}, {"peerId", meId}, {"w", kCameraWidth}},
        {{"dn", "zorva_mic2"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", meId}},
        {{"dn", "Test screen"}, {"dt", "desktop"}, {"h", 720}, {"kind", "video"}, {"peerId", meId}, {"w", 1280}},
    };
    ZORVAPeerTrack* handles[] = {camera, mic, desktop};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(producerOf(handles[i]->getId())["appData"], expected[i]) << i;

    EXPECT_EQ(camera->getDeviceId(), mivo::StringUtil::md5sum(""));
    EXPECT_EQ(mic->getDeviceId(), mivo::StringUtil::md5sum("zorva_mic2"));
    EXPECT_EQ(desktop->getDeviceId(), mivo::StringUtil::md5sum(QString::number(screen.getId())));
    for (ZORVAPeerTrack* handle : handles) {
        EXPECT_TRUE(handle->isMe());
        EXPECT_FALSE(handle->isClosed());
    }
    EXPECT_TRUE(mic->isPlaying());
    EXPECT_EQ(desktop->getResolution(), QSize(1280, 720));
}

TEST_F(LocalMediaTest, AMicrophoneNobodyHasIsTheDefaultInputDevice)
{
    joinBoth();
    // Qt's own default input, as Qt names it (not one of its ALSA pseudo-devices).
    const QString defaultInput = QAudioDeviceInfo::defaultInputDevice().deviceName();
    for (const QString& name : {QString(), QString("sysdefault"), QString("no such microphone")}) {
        ZORVAPeerTrack* mic = me.openMic(name, plainAudio());
        ASSERT_NE(mic, nullptr) << name.toStdString();
        EXPECT_EQ(producerOf(mic->getId())["appData"]["dn"], defaultInput.toStdString());
        EXPECT_EQ(mic->getDeviceId(), mivo::StringUtil::md5sum(defaultInput));
        me.closeMic();
        orphans.push_back(mic);
    }
}

// ---- what the other client receives -----------------------------------------------------------

TEST_F(LocalMediaTest, AScreenShareShowsATestWindowsColourToTheOtherClient)
{
    ColourWindow red(400, 300, 0xff0000, "zorva red window");
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& entry : me.getDesktopSources(2))
            if (entry.getId() == red.id())
                return true;
        return false;
    }));
    joinBoth();
    ZORVAPeerTrack* desktop = me.shareDesktop(firstScreen());
    ASSERT_NE(desktop, nullptr);
    mine = {desktop};
    PictureProbe* probe = watchVideo(desktop->getId());
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(moreFrames(*probe, 5));
    // Away from the mouse pointer, which the share draws in and which rests in the screen's middle.
    const QPointF centre = red.pointOnScreen(0.25, 0.75);
    // Red as BT.601 limited-range I420: Y 81, U 90, V 240; the encoder moves them a little.
    ASSERT_TRUE(spinUntil([&] {
        auto picture = probe->last();
        if (!picture || picture->width() != kShareWidth)
            return false;
        const Yuv point = yuvAt(*picture, centre.x(), centre.y());
        return std::abs(point.y - 81) < 20 && std::abs(point.u - 90) < 20 && std::abs(point.v - 240) < 20;
    })) << "at "
        << centre.x() << ", " << centre.y();
    stopWatching();
}

TEST_F(LocalMediaTest, SwitchingTheMicrophoneKeepsTheAudioFlowing)
{
    auto first = playTone("zorva_mic_feed", 440);
    auto second = playTone("zorva_mic2_feed", 660);
    joinBoth();
    ZORVAPeerTrack* mic = me.openMic("zorva_mic", plainAudio());
    ASSERT_NE(mic, nullptr);
    AudioCollector* heard = listenTo(mic->getId());
    ASSERT_NE(heard, nullptr);
    EXPECT_TRUE(spinUntil([&] { return heard->toneShare(440) > 0.5; })) << heard->toneShare(440);

    LogCapture log;
    ZORVAClient::logEnable(true);
    ZORVAPeerTrack* switched = me.switchMic("zorva_mic2");
    ZORVAClient::logEnable(false);
    ASSERT_NE(switched, nullptr);
    orphans.push_back(mic);
    mine = {switched};
    EXPECT_EQ(log.count("SetRecordingDevice zorva_mic2 0"), 1);
    EXPECT_EQ(me.getTrack("mic"), switched);
    EXPECT_EQ(switched->getId(), mic->getId());
    EXPECT_EQ(switched->getDeviceId(), mivo::StringUtil::md5sum("zorva_mic2"));
    EXPECT_EQ(switched->getDeviceName(), "zorva_mic"); // the published track info stays
    EXPECT_TRUE(switched->isPlaying());
    EXPECT_FALSE(switched->isPaused());
    EXPECT_TRUE(spinUntil([&] { return heard->toneShare(660) > 0.5 && heard->toneShare(440) < 0.1; }))
        << heard->toneShare(660) << " " << heard->toneShare(440);
    EXPECT_EQ(producerOf(switched->getId())["paused"], false);

    EXPECT_EQ(me.switchMic("no such microphone"), nullptr);
    EXPECT_EQ(me.getTrack("mic"), switched);
    stopWatching();
}

TEST_F(LocalMediaTest, SwitchingTheCameraSendsTheNewCameraOnTheSameProducer)
{
    joinBoth();
    nextCameraLuma = 60;
    ZORVAPeerTrack* camera = me.openCamera(cameraSource());
    ASSERT_NE(camera, nullptr);
    camera->startPlay(shownContainer(), ScaleFit, false); // a local preview, playing
    PictureProbe* probe = watchVideo(camera->getId());
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(spinUntil([&] { auto p = probe->last(); return p && std::abs(yuvAt(*p, 0.5, 0.5).y - 60) < 10; }));

    nextCameraLuma = 180;
    ZORVAPeerTrack* switched = me.switchCamera(cameraSource(QSize(320, 180)));
    ASSERT_NE(switched, nullptr);
    orphans.push_back(camera);
    mine = {switched};
    EXPECT_EQ(me.getTrack("camera"), switched);
    EXPECT_EQ(switched->getId(), camera->getId());
    EXPECT_EQ(switched->getDeviceId(), ""); // the new camera's raw device name
    EXPECT_EQ(switched->getDeviceName(), camera->getDeviceName());
    EXPECT_EQ(switched->getResolution(), QSize(320, 180));
    // The producer goes on sending: the old preview's stop does not leave it paused.
    EXPECT_TRUE(spinUntil([&] { auto p = probe->last(); return p && std::abs(yuvAt(*p, 0.5, 0.5).y - 180) < 10; }));
    EXPECT_EQ(producerOf(switched->getId())["paused"], false);
    stopWatching();
}

TEST_F(LocalMediaTest, SwitchingTheDesktopToAWindowAndToTheSameId)
{
    ColourWindow blue(320, 240, 0x0000ff, "zorva blue window");
    joinBoth();
    const QDesktopShareOptions screen = firstScreen();
    ZORVAPeerTrack* desktop = me.shareDesktop(screen);
    ASSERT_NE(desktop, nullptr);
    mine = {desktop};
    PictureProbe* probe = watchVideo(desktop->getId());
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(moreFrames(*probe));

    LogCapture log;
    QDesktopShareOptions sameId(2, screen.getId(), "same id, other type", 15, 640, 360);
    EXPECT_EQ(me.switchDesktop(sameId), nullptr);
    EXPECT_EQ(log.count("Can not switch the same desktop."), 1);
    EXPECT_EQ(me.getTrack("desktop"), desktop);
    EXPECT_TRUE(moreFrames(*probe)); // the share goes on

    // A window that cannot be captured leaves the share as it was.
    EXPECT_EQ(me.switchDesktop(QDesktopShareOptions(2, 0x7ffffff0, "gone", 15, 640, 360)), nullptr);
    EXPECT_EQ(me.getTrack("desktop"), desktop);
    EXPECT_TRUE(moreFrames(*probe));

    ASSERT_TRUE(spinUntil([&] {
        for (const auto& entry : me.getDesktopSources(2))
            if (entry.getId() == blue.id())
                return true;
        return false;
    }));
    ZORVAPeerTrack* switched = me.switchDesktop(QDesktopShareOptions(2, blue.id(), "blue", 15, kShareWidth, kShareHeight));
    ASSERT_NE(switched, nullptr);
    orphans.push_back(desktop);
    mine = {switched};
    EXPECT_EQ(switched->getId(), desktop->getId());
    EXPECT_EQ(switched->getDeviceId(), QString::number(blue.id()));
    EXPECT_EQ(switched->getResolution(), QSize(kShareWidth, kShareHeight)); // scaled up and letterboxed
    EXPECT_EQ(switched->getDeviceName(), "Test screen");
    // Blue: Y 41, U 240, V 110, beside the pointer in the middle.
    EXPECT_TRUE(spinUntil([&] {
        auto p = probe->last();
        if (!p)
            return false;
        const Yuv centre = yuvAt(*p, 0.4, 0.7);
        return std::abs(centre.y - 41) < 20 && std::abs(centre.u - 240) < 20 && std::abs(centre.v - 110) < 20;
    }));
    stopWatching();
}

// ---- closing and the handles given up -----------------------------------------------------------

TEST_F(LocalMediaTest, ClosingStopsTheHandleTellsTheServerAndWritesNoPauseFailure)
{
    joinBoth();
    const auto [camera, mic, desktop] = publishAll();
    ASSERT_TRUE(camera && mic && desktop);
    QWidget* preview = shownContainer();
    camera->startPlay(preview, ScaleFit, false);
    desktop->startPlay(shownContainer(), ScaleFit, false);
    const int closesBefore = closeProduces();

    LogCapture log;
    me.closeCamera();
    me.closeMic();
    me.stopShareDesktop();
    orphans = {camera, mic, desktop};
    for (ZORVAPeerTrack* handle : orphans) {
        EXPECT_FALSE(handle->isPlaying());
        EXPECT_TRUE(handle->isClosed());
    }
    EXPECT_EQ(preview->layout(), nullptr); // the view left its container
    EXPECT_EQ(log.count("pause fail"), 0);
    for (const char* type : {"camera", "mic", "desktop"})
        EXPECT_EQ(me.getTrack(type), nullptr) << type;
    EXPECT_TRUE(waitUntil([&] { return closeProduces() == closesBefore + 3; }));
    EXPECT_TRUE(server->peerState(room, meId)["producers"].empty());

    // Nothing left to close; the camera opens again on a new source.
    me.closeCamera();
    ZORVAPeerTrack* again = me.openCamera(cameraSource());
    ASSERT_NE(again, nullptr);
    mine = {again};
}

TEST_F(LocalMediaTest, OldHandlesAfterASwitchAnswerClosedAndTouchNothing)
{
    joinBoth();
    const auto [camera, mic, desktop] = publishAll();
    ASSERT_TRUE(camera && mic && desktop);
    QWidget* preview = shownContainer();
    camera->startPlay(preview, ScaleFit, false);
    mic->pause(); // paused by the user before the switch

    ZORVAPeerTrack* newCamera = me.switchCamera(cameraSource());
    ZORVAPeerTrack* newMic = me.switchMic("zorva_mic2");
    ColourWindow window(200, 150, 0x00ff00, "zorva switch target");
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& entry : me.getDesktopSources(2))
            if (entry.getId() == window.id())
                return true;
        return false;
    }));
    ZORVAPeerTrack* newDesktop = me.switchDesktop(QDesktopShareOptions(2, window.id(), "window", 15, 640, 360));
    ASSERT_TRUE(newCamera && newMic && newDesktop);
    mine = {newCamera, newMic, newDesktop};
    EXPECT_EQ(preview->layout(), nullptr);
    spinFor(std::chrono::milliseconds(100)); // the old sources' deferred deletion

    LogCapture log;
    for (ZORVAPeerTrack* old : {camera, mic, desktop}) {
        EXPECT_TRUE(old->isClosed());
        EXPECT_FALSE(old->isPlaying());
        EXPECT_EQ(old->getScore(), 0);
        old->pause();
        old->resume();
        old->startPlay(shownContainer(), ScaleFit, false);
        old->replaceRenderView(shownContainer(), ScaleFill, true);
        old->setPlayPreferredLayers(1, 1);
        old->stop();
        EXPECT_FALSE(old->isPlaying());
    }
    // Nothing reached the producers: they all send, unpaused, with the new tracks.
    for (ZORVAPeerTrack* handle : {newCamera, newMic, newDesktop}) {
        EXPECT_FALSE(handle->isClosed());
        EXPECT_EQ(producerOf(handle->getId())["paused"], false);
    }
    EXPECT_TRUE(AudioInputMixer::processMixer()->micEnable());
    delete camera;
    delete mic;
    delete desktop;
}

TEST_F(LocalMediaTest, AfterTheServerWithdrawsPublishingSwitchesAnswerNullAndLeaveTheSourcesAlone)
{
    joinBoth();
    const auto [camera, mic, desktop] = publishAll();
    ASSERT_TRUE(camera && mic && desktop);
    mine = {camera, mic, desktop};

    // The session closes the producers (and may release their tracks); the handles stay the client's.
    server->control("/disable-produce", {{"roomId", room}, {"peerId", meId}});
    ASSERT_TRUE(mySignals.waitFor("onMediaDisable"));
    ASSERT_TRUE(spinUntil([&] { return camera->isClosed() && mic->isClosed() && desktop->isClosed(); }));

    LogCapture log;
    EXPECT_EQ(me.switchCamera(cameraSource()), nullptr);
    EXPECT_EQ(me.switchMic("zorva_mic2"), nullptr);
    EXPECT_EQ(me.switchDesktop(QDesktopShareOptions(2, 0x7ffffff0, "gone", 15, 640, 360)), nullptr);
    EXPECT_EQ(log.count("could not be switched: its producer is gone"), 3);
    EXPECT_EQ(log.count("Not find the specified desktop source"), 0); // no new source was tried
    for (const char* type : {"camera", "mic", "desktop"})
        EXPECT_TRUE(me.getTrack(type) && me.getTrack(type)->isClosed()) << type;
}

// The sources go on capturing after the session closed their producers and released their tracks,
// and the released tracks do not take back the previews registered through them. The camera's
// preview is stopped, and its view deleted, before the client has handled the session's report (the
// handle takes its view off the source itself); the desktop's container is deleted after it (the client has stopped the
// source and given the handle up, so that stopping it later does and writes nothing).
TEST_F(LocalMediaTest, PreviewsOfProducersTheServerClosedStopAndGoSafely)
{
    joinBoth();
    ZORVAPeerTrack* camera = me.openCamera(cameraSource());
    ZORVAPeerTrack* desktop = me.shareDesktop(firstScreen());
    ASSERT_TRUE(camera && desktop);
    mine = {camera, desktop};
    auto cameraPreview = std::make_unique<QWidget>();
    auto desktopPreview = std::make_unique<QWidget>();
    for (QWidget* preview : {cameraPreview.get(), desktopPreview.get()}) {
        preview->resize(320, 180);
        preview->show();
    }
    camera->startPlay(cameraPreview.get(), ScaleFit, false);
    desktop->startPlay(desktopPreview.get(), ScaleFit, false);
    spinFor(std::chrono::milliseconds(200)); // both previews draw

    // Reported on the client thread; the client's own queued handling waits for this thread.
    std::atomic<bool> reported{false};
    QObject::connect(&me, &ZORVAClient::onMediaDisable, [&reported] { reported = true; });
    server->control("/disable-produce", {{"roomId", room}, {"peerId", meId}});
    ASSERT_TRUE(waitUntil([&] { return reported.load() && camera->isClosed() && desktop->isClosed(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the session releases the tracks
    camera->stop();
    EXPECT_FALSE(camera->isPlaying());
    EXPECT_EQ(cameraPreview->layout(), nullptr);
    // Its view goes at once, while the camera still presents pictures and the report waits.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_TRUE(mySignals.waitFor("onMediaDisable"));
    LogCapture log;
    desktopPreview.reset();
    spinFor(std::chrono::milliseconds(300)); // pictures the sources would hand to deleted views
    desktop->stop();
    camera->stop();
    EXPECT_FALSE(desktop->isPlaying());
    EXPECT_EQ(log.count("pause fail"), 0);
    for (const char* type : {"camera", "desktop"})
        EXPECT_TRUE(me.getTrack(type) && me.getTrack(type)->isClosed()) << type;
}

// ---- the loudspeaker ---------------------------------------------------------

TEST_F(LocalMediaTest, LoudspeakerSwitchesToKnownDevicesOnlyAlsoAfterTheRoomExit)
{
    joinBoth();
    // Something to play: the viewer publishes a microphone of its own.
    rtc::scoped_refptr<webrtc::AudioSourceInterface> source =
        zorva::MivoClient::getPeerConnectionFactory()->CreateAudioSource(cricket::AudioOptions());
    rtc::scoped_refptr<webrtc::AudioTrackInterface> voice =
        zorva::MivoClient::getPeerConnectionFactory()->CreateAudioTrack("viewer-voice", source.get());
    json info = {{"dn", "viewer mic"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", viewerId}};
    ASSERT_FALSE(viewer.client->sendTrack(voice.get(), info, nullptr, nullptr, nullptr).empty());
    ASSERT_TRUE(mySignals.waitFor("onPeerMediaJoined"));
    ZORVAPeerTrack* remote = mySignals.joinedTracks().front();
    remote->startPlay(nullptr, ScaleFit, false);
    ASSERT_TRUE(waitUntil([] { return !playbackSinkOfThisProcess().empty(); }));
    EXPECT_EQ(playbackSinkOfThisProcess(), sinkIndex("zorva_speaker"));

    LogCapture log;
    ZORVAClient::logEnable(true);
    me.switchLoudspeaker("no such speaker");
    EXPECT_EQ(log.count("The switched playout device no such speaker not found"), 1);
    EXPECT_EQ(playbackSinkOfThisProcess(), sinkIndex("zorva_speaker"));

    me.switchLoudspeaker("zorva_mic_feed");
    EXPECT_EQ(log.count("switchPlayout zorva_mic_feed 0"), 1);
    EXPECT_TRUE(waitUntil([] { return playbackSinkOfThisProcess() == sinkIndex("zorva_mic_feed"); }));

    me.exitRoom();
    ASSERT_TRUE(mySignals.waitFor("onRoomExited"));
    me.switchLoudspeaker("zorva_speaker");
    EXPECT_EQ(log.count("switchPlayout zorva_speaker 0"), 1);
    ZORVAClient::logEnable(false);
}

// Every microphone and loudspeaker the client lists opens; Qt's other back-end (ALSA) lists names
// that none of them is.
TEST_F(LocalMediaTest, EveryListedAudioDeviceOpensAndQtsOtherNamesAreNotListed)
{
    const QStringList mics = ZORVAClient::audioDeviceNames(QAudio::AudioInput);
    const QStringList speakers = ZORVAClient::audioDeviceNames(QAudio::AudioOutput);
    ASSERT_TRUE(mics.contains("zorva_mic") && mics.contains("zorva_mic2")) << mics.join(", ").toStdString();
    ASSERT_TRUE(speakers.contains("zorva_speaker")) << speakers.join(", ").toStdString();
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioInput)) {
        if (device.realm() == QLatin1String("alsa")) {
            EXPECT_FALSE(mics.contains(device.deviceName())) << device.deviceName().toStdString();
        }
    }
    for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput)) {
        if (device.realm() == QLatin1String("alsa")) {
            EXPECT_FALSE(speakers.contains(device.deviceName())) << device.deviceName().toStdString();
        }
    }

    joinBoth();
    ZORVAPeerTrack* mic = me.openMic(mics.first(), plainAudio());
    ASSERT_NE(mic, nullptr);
    std::vector<std::unique_ptr<ZORVAPeerTrack>> replaced;
    for (const QString& name : mics) {
        ZORVAPeerTrack* switched = me.switchMic(name);
        EXPECT_NE(switched, nullptr) << "microphone " << name.toStdString();
        if (switched) {
            replaced.emplace_back(mic);
            mic = switched;
        }
    }
    LogCapture log;
    ZORVAClient::logEnable(true);
    for (const QString& name : speakers) {
        me.switchLoudspeaker(name);
        EXPECT_EQ(log.count("switchPlayout " + name.toStdString() + " 0"), 1) << "loudspeaker " << name.toStdString();
    }
    ZORVAClient::logEnable(false);
    me.switchLoudspeaker("zorva_speaker");
    // A closed device's handle is the application's.
    me.closeMic();
    replaced.emplace_back(mic);
}

TEST_F(LocalMediaTest, ListingOfOtherTypesIsEmpty)
{
    EXPECT_TRUE(me.getDesktopSources(3).isEmpty());
    EXPECT_TRUE(me.getDesktopSources(-1).isEmpty());
    EXPECT_FALSE(me.getDesktopSources(1).isEmpty());
}
