// Track handles on real tracks: a second session publishes, the facade's client receives the
// tracks as handles and plays them into widgets under the X display; pausing, resuming, stopping
// and the layers, observed in the room server's requests and state; the local microphone's pause
// with and without other sources in the mixer.

#include <gtest/gtest.h>

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <api/audio/audio_mixer.h>

#include "audio/audio_input_mixer.h"
#include "core/q_mivo_video_view.h"
#include "facade_fixture.h"
#include "internal/peer_track_model.h"
#include "media_probes.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;
using json = nlohmann::json;

namespace {

// The keys come back through the remote handle's getters: "dn" as getDeviceName(), "dt" as
// getDeviceType(), "peerId" as getPeerId(), and "w" with "h" as getResolution(). The values here
// and the expectations in the tests must change together.
json cameraInfo(const std::string& peer, int width, int height)
{
    return json{{"dn", "pattern camera"}, {"dt", "camera"}, {"h", height}, {"kind", "video"}, {"peerId", peer}, {"w", width}};
}

// Carries no "w" or "h", so a handle built from it reports QSize(-1, -1) as its resolution.
json micInfo(const std::string& peer)
{
    return json{{"dn", "test microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", peer}};
}

int countOf(const std::vector<std::string>& methods, const std::string& method)
{
    return static_cast<int>(std::count(methods.begin(), methods.end(), method));
}

// A source of silence for the microphone's mixer, standing in for background music.
class SilentSource : public webrtc::AudioMixer::Source {
public:
    AudioFrameInfo GetAudioFrameWithInfo(int sampleRate, webrtc::AudioFrame* frame) override
    {
        // A null data pointer makes the frame a muted one. The mixer asks for 10 ms at a time, so
        // a rate of 48000 gives 48000 / 100 = 480 samples in one channel.
        frame->UpdateFrame(0, nullptr, static_cast<size_t>(sampleRate / 100), sampleRate,
                           webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadUnknown, 1);
        return AudioFrameInfo::kMuted;
    }
    int Ssrc() const override { return 4242; }
    int PreferredSampleRate() const override { return 48000; }
};

class FacadeMediaTest : public ::testing::Test {
protected:
    // One server is shared by the whole suite, so its rooms and request log outlive a single test.
    // That is why SetUp() derives the room and peer names from the test's name.
    static void SetUpTestSuite() { server = new RoomServer(roomServerArgs()); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test talks to a server that
        // is not up.
        ASSERT_TRUE(server->ready());
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        room = "facade-media-" + test;
        // Peer ids of their own per test: the server's log of requests spans the whole run.
        viewerId = "viewer-" + test;
        pubId = "pub-" + test;
    }

    // The viewer joins through the facade, the publisher as a plain session.
    void joinBoth()
    {
        // Run this before publishing. The viewer is in the room first, so the tracks published
        // later reach it as new ones through onPeerMediaJoined. ASSERT_EQ needs a function
        // returning void, hence no result to hand back.
        ASSERT_EQ(joinAndWait(viewer, viewerSignals, server->url(), QString::fromStdString(room),
                              QString::fromStdString(viewerId)),
                  0);
        ASSERT_EQ(zorva::test::joinAndWait(publisher, server->url(), room, pubId), 0);
    }

    // Returns the producer id, which the viewer's handle later reports as getDeviceId(); callers
    // take an empty id as failure. With null encodings the track is sent without a simulcast
    // setup. The track is kept in the fixture's member so that it lives on after the call; a
    // second call would replace it.
    std::string publishCamera(std::vector<webrtc::RtpEncodingParameters>* encodings = nullptr)
    {
        video = makeVideoTrack("camera-pub", source.get());
        json info = cameraInfo(pubId, 640, 360);
        return publisher.client->sendTrack(video.get(), info, encodings, nullptr, nullptr);
    }

    std::string publishMic()
    {
        audio = makeAudioTrack("mic-pub");
        json info = micInfo(pubId);
        return publisher.client->sendTrack(audio.get(), info, nullptr, nullptr, nullptr);
    }

    // Waits until the recorder holds a handle of that kind and returns it, or null once the wait
    // runs out, so callers check for null. With two tracks of the same kind the last one in the
    // list wins; a test that publishes a camera and a screen has to choose by device type instead.
    // The handle stays owned by the fixture, whose destructor deletes it.
    ZORVAPeerTrack* remoteOfKind(const QString& kind)
    {
        ZORVAPeerTrack* found = nullptr;
        spinUntil([&] {
            for (ZORVAPeerTrack* track : viewerSignals.joinedTracks())
                if (track->getKind() == kind)
                    found = track;
            return found != nullptr;
        });
        return found;
    }

    // Looks up the server's own view of one of the viewer's consumers, keyed by the handle's
    // getId(). Yields a JSON null when the peer's state is no object or the consumer is not
    // listed, which is why callers test is_object() or compare the whole value.
    json consumerEntry(const QString& consumerId)
    {
        json state = server->peerState(room, viewerId);
        if (state.is_object())
            for (const json& consumer : state["consumers"])
                if (consumer.value("id", "") == consumerId.toStdString())
                    return consumer;
        return nullptr;
    }

    bool consumerPausedBecomes(const QString& consumerId, bool paused)
    {
        return waitUntil([&] {
            json entry = consumerEntry(consumerId);
            // The default is the opposite of the wanted value, so an entry without a "paused"
            // field never counts as a match and the wait goes on.
            return entry.is_object() && entry.value("paused", !paused) == paused;
        });
    }

    // How often the server handled the viewer's method, once at least `expected` showed in its log.
    int handled(const std::string& method, int expected, std::string peer = "")
    {
        // A default argument cannot name a non-static member, so the empty string stands for the
        // viewer.
        if (peer.empty())
            peer = viewerId;
        // The outcome of the wait is dropped on purpose: the count is read again below, so after a
        // timeout the caller's EXPECT_EQ shows the real number. With `expected` 0 the condition
        // holds at once and nothing is waited for. The count covers the peer's requests for all
        // its tracks, not for one consumer.
        waitUntil([&] { return countOf(server->methodsOf(peer), method) >= expected; },
                  std::chrono::seconds(5));
        return countOf(server->methodsOf(peer), method);
    }

    // Asserts no more of the method than before shows up a little later.
    void expectNoMore(const std::string& method, int before, std::string peer = "")
    {
        if (peer.empty())
            peer = viewerId;
        // An absent request cannot be waited for, so the test gives a late one 300 ms to show up
        // before it compares the counts.
        spinFor(std::chrono::milliseconds(300));
        EXPECT_EQ(countOf(server->methodsOf(peer), method), before) << method;
    }

    // The fixture owns the widget and the caller gets a plain pointer. 320 x 180 has the same 16:9
    // shape as the 640 x 360 camera pattern.
    QWidget* shownContainer()
    {
        containers.push_back(std::make_unique<QWidget>());
        containers.back()->resize(320, 180);
        containers.back()->show();
        return containers.back().get();
    }

    // As an application does: leave, then delete every remote handle, stopped by the SDK by then.
    ~FacadeMediaTest() override
    {
        // A test that has left the room by itself skips this step. The others must wait for
        // onRoomExited here, because the handles are expected to be stopped before the loop below
        // deletes them.
        if (viewer.isJoined()) {
            viewer.exitRoom();
            viewerSignals.waitFor("onRoomExited", 1, std::chrono::seconds(10));
        }
        for (ZORVAPeerTrack* track : viewerSignals.joinedTracks()) {
            // EXPECT rather than ASSERT: a destructor cannot use the fatal form, and the remaining
            // handles still have to be deleted.
            EXPECT_FALSE(track->isPlaying());
            delete track;
        }
    }

    static RoomServer* server;
    std::string room, viewerId, pubId;
    // Outlive the handles' playing: the fixture's destructor stops them first.
    std::vector<std::unique_ptr<QWidget>> containers;
    // Members are destroyed in reverse order: the publisher goes first, then the recorder, then
    // the client it listens to, and the containers after them. The recorder is built from the
    // client, so it has to stay declared below it.
    ZORVAClient viewer;
    SignalRecorder viewerSignals{viewer};
    Session publisher;
    // A flat picture of value 200, bright enough to be told from an undrawn black view; the first
    // test checks the drawn centre against it.
    rtc::scoped_refptr<PatternSource> source = rtc::make_ref_counted<PatternSource>(640, 360, Pattern::flat(200));
    rtc::scoped_refptr<webrtc::VideoTrackInterface> video;
    rtc::scoped_refptr<webrtc::AudioTrackInterface> audio;
};

RoomServer* FacadeMediaTest::server = nullptr;

TEST_F(FacadeMediaTest, RemoteVideoPlaysIntoAWidgetMovesAndStops)
{
    joinBoth();
    std::string producerId = publishCamera();
    ASSERT_FALSE(producerId.empty());
    ZORVAPeerTrack* track = remoteOfKind("video");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(viewerSignals.eventsStartingWith("onPeerMediaJoined").size(), 1);
    EXPECT_TRUE(track->isPaused());
    EXPECT_FALSE(track->isPlaying());
    EXPECT_FALSE(track->isMe());
    EXPECT_FALSE(track->isClosed());
    // Two ids are in play: getDeviceId() is the publisher's producer id, while getId() is the
    // viewer's consumer id, the one used to look into the server's state.
    EXPECT_EQ(track->getDeviceId().toStdString(), producerId);
    EXPECT_EQ(track->getPeerId().toStdString(), pubId);
    EXPECT_EQ(track->getDeviceType(), "camera");
    EXPECT_EQ(track->getDeviceName(), "pattern camera");
    EXPECT_EQ(track->getResolution(), QSize(640, 360));
    // A new consumer starts paused on the server too, not just in the handle, so nothing but the
    // startPlay() below can account for the later change to unpaused.
    ASSERT_TRUE(consumerPausedBecomes(track->getId(), true));

    QWidget* first = shownContainer();
    track->startPlay(first, ScaleFill, true);
    EXPECT_TRUE(track->isPlaying());
    EXPECT_FALSE(track->isPaused());
    EXPECT_EQ(track->getScaleType(), ScaleFill);
    EXPECT_TRUE(track->isMirror());
    ASSERT_NE(first->layout(), nullptr);
    EXPECT_EQ(first->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    QList<QMivoVideoView*> views = first->findChildren<QMivoVideoView*>();
    ASSERT_EQ(views.size(), 1);
    // QPointer turns null when the view is deleted, which lets the end of the test see the
    // deletion without touching a dead object.
    QPointer<QMivoVideoView> view = views.first();
    EXPECT_EQ(first->layout()->count(), 1);
    EXPECT_TRUE(consumerPausedBecomes(track->getId(), false));
    EXPECT_EQ(handled("resumeConsumer", 1), 1);

    // Frames reach the view and are drawn: the pattern's grey, not black.
    ASSERT_TRUE(spinUntil([&] { return view->frameSize() == QSize(640, 360); }));
    // The frame size shows that a frame arrived; the extra 200 ms leave time for it to be painted
    // before the framebuffer is read.
    spinFor(std::chrono::milliseconds(200));
    QImage drawn = view->grabFramebuffer();
    ASSERT_FALSE(drawn.isNull());
    QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    // Lossy coding and colour conversion shift the source's 200, so the check asks for more than
    // 150 and for channels within 12 of each other, which means grey.
    EXPECT_GT(centre.red(), 150);
    EXPECT_NEAR(centre.red(), centre.green(), 12);
    EXPECT_NEAR(centre.green(), centre.blue(), 12);

    // Again into the same container: nothing; into another one: the view moves.
    track->startPlay(first, ScaleFit, false);
    EXPECT_EQ(first->findChildren<QMivoVideoView*>().size(), 1);
    // The second call asked for ScaleFit, yet the scale type stays ScaleFill: a call with the
    // container already in use drops its other arguments as well.
    EXPECT_EQ(track->getScaleType(), ScaleFill);
    QWidget* second = shownContainer();
    track->startPlay(second, ScaleFit, false);
    // It is the same view object under a new parent, not a fresh one. The old container loses its
    // layout, and the server sees no second resumeConsumer because the track never stopped.
    EXPECT_EQ(view->parentWidget(), second);
    EXPECT_EQ(first->layout(), nullptr);
    ASSERT_NE(second->layout(), nullptr);
    EXPECT_EQ(track->getScaleType(), ScaleFit);
    EXPECT_EQ(handled("resumeConsumer", 1), 1);

    track->stop();
    EXPECT_FALSE(track->isPlaying());
    EXPECT_TRUE(track->isPaused());
    EXPECT_EQ(second->layout(), nullptr);
    // The view may outlive stop() for a moment, so its deletion is waited for, up to two seconds,
    // while the container's layout is already gone when stop() returns.
    spinUntil([&] { return view.isNull(); }, std::chrono::seconds(2));
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(consumerPausedBecomes(track->getId(), true));
    EXPECT_EQ(handled("pauseConsumer", 1), 1);
    // Stopping a stopped track must send nothing, so the count of pauseConsumer stays at 1.
    track->stop();
    expectNoMore("pauseConsumer", 1);
}

TEST_F(FacadeMediaTest, PauseAndResumeSendOnlyWhatChanges)
{
    joinBoth();
    ASSERT_FALSE(publishCamera().empty());
    ZORVAPeerTrack* track = remoteOfKind("video");
    ASSERT_NE(track, nullptr);
    // Before playing, pause and resume do nothing.
    track->pause();
    track->resume();
    expectNoMore("pauseConsumer", 0);
    // An expected count of 0 returns without waiting; the 300 ms spent in expectNoMore() just
    // before already gave a stray request its time.
    EXPECT_EQ(handled("resumeConsumer", 0), 0);

    // Of the calls from here on, three reach the server: startPlay() as the first resumeConsumer,
    // one pause() as the sole pauseConsumer, and the last resume() as the second resumeConsumer.
    track->startPlay(shownContainer());
    EXPECT_EQ(handled("resumeConsumer", 1), 1);
    track->resume(); // not paused: nothing
    track->pause();
    track->pause(); // already paused: nothing
    EXPECT_TRUE(track->isPaused());
    EXPECT_EQ(handled("pauseConsumer", 1), 1);
    EXPECT_TRUE(consumerPausedBecomes(track->getId(), true));
    track->resume();
    EXPECT_FALSE(track->isPaused());
    EXPECT_EQ(handled("resumeConsumer", 2), 2);
    EXPECT_TRUE(consumerPausedBecomes(track->getId(), false));
    expectNoMore("pauseConsumer", 1);
    EXPECT_GE(track->getScore(), 0);
}

TEST_F(FacadeMediaTest, RemoteAudioPlaysWithoutAWidgetAndVideoNeedsOne)
{
    joinBoth();
    ASSERT_FALSE(publishMic().empty());
    ASSERT_FALSE(publishCamera().empty());
    ZORVAPeerTrack* audioTrack = remoteOfKind("audio");
    ZORVAPeerTrack* videoTrack = remoteOfKind("video");
    ASSERT_NE(audioTrack, nullptr);
    ASSERT_NE(videoTrack, nullptr);
    EXPECT_EQ(audioTrack->getResolution(), QSize(-1, -1));
    EXPECT_EQ(audioTrack->getDeviceType(), "mic");

    videoTrack->startPlay(nullptr, ScaleFill, true);
    // Without a widget the video call is ignored entirely: the handle stays paused and sends
    // nothing. The single resumeConsumer counted below therefore belongs to the audio track, since
    // the count spans both.
    EXPECT_FALSE(videoTrack->isPlaying());
    EXPECT_TRUE(videoTrack->isPaused());
    audioTrack->startPlay(nullptr);
    EXPECT_TRUE(audioTrack->isPlaying());
    EXPECT_TRUE(consumerPausedBecomes(audioTrack->getId(), false));
    EXPECT_EQ(handled("resumeConsumer", 1), 1);
    expectNoMore("resumeConsumer", 1);
}

// A track info whose "w" is a string cannot be read: the viewer builds no handle for it, says so
// in its log, and takes the publisher's next track as usual.
TEST_F(FacadeMediaTest, ATrackInfoOfTheWrongShapeGivesNoHandleAndLaterTracksStillArrive)
{
    joinBoth();
    video = makeVideoTrack("camera-bad-info", source.get());
    json badInfo = cameraInfo(pubId, 640, 360);
    badInfo["w"] = "640";
    // Sending succeeds despite the odd info, so the bad value does travel to the viewer and is met
    // there.
    ASSERT_FALSE(publisher.client->sendTrack(video.get(), badInfo, nullptr, nullptr, nullptr).empty());
    ASSERT_FALSE(publishMic().empty());
    ASSERT_NE(remoteOfKind("audio"), nullptr);
    // The wait gives a handle for the bad track the chance to appear late; the one event counted
    // after it is then the microphone's.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(viewerSignals.eventsStartingWith("onPeerMediaJoined").size(), 1);
    EXPECT_TRUE(viewer.isJoined());
}

TEST_F(FacadeMediaTest, LayersAskedForAreClampedToWhatTheTrackHas)
{
    joinBoth();
    std::vector<webrtc::RtpEncodingParameters> simulcast(3);
    // Lowest layer first: 640 x 360 is sent as 160 x 90, 320 x 180 and in full size, which gives
    // the three spatial layers asserted below.
    simulcast[0].scale_resolution_down_by = 4;
    simulcast[1].scale_resolution_down_by = 2;
    simulcast[2].scale_resolution_down_by = 1;
    ASSERT_FALSE(publishCamera(&simulcast).empty());
    ASSERT_FALSE(publishMic().empty());
    ZORVAPeerTrack* track = remoteOfKind("video");
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->getMaxSpatialLayer(), 3);
    // Simulcast without temporal layers: the server's mode is S3T1.
    ASSERT_EQ(track->getMaxTemporalLayer(), 1);

    struct Case {
        int spatial, temporal;
        int expectedSpatial, expectedTemporal;
    };
    // Callers count layers from 1 and the server from 0, so a request for 2 is sent as 1. A
    // spatial value outside 1 to 3 turns into the top layer: 0, -1 and 4 are all sent as 2. With a
    // single temporal layer, any temporal value ends as 0.
    const std::vector<Case> cases = {
        {0, 5, 2, 0},
        {2, 1, 1, 0},
        {1, 1, 0, 0},
        {3, 3, 2, 0},
        {-1, -7, 2, 0},
        {4, 0, 2, 0},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spatial << "," << c.temporal);
        track->setPlayPreferredLayers(c.spatial, c.temporal);
        ++sent;
        // Waiting for this call's own request keeps the state read next from being that of the
        // previous case.
        ASSERT_EQ(handled("setPreferredLayers", sent), sent);
        json layers = consumerEntry(track->getId())["preferredLayers"];
        EXPECT_EQ(layers, (json{{"spatialLayer", c.expectedSpatial}, {"temporalLayer", c.expectedTemporal}}));
    }

    // An audio track asks nothing.
    remoteOfKind("audio")->setPlayPreferredLayers(1, 1);
    expectNoMore("setPreferredLayers", sent);

    // A track without layers to choose from asks for layer 0, never -1 (which the server refuses).
    Session watcher;
    ASSERT_EQ(zorva::test::joinAndWait(watcher, server->url(), room, "watcher-layers"), 0);
    // Both tracks were published before the watcher joined, so it waits for two of them before
    // walking the consumers.
    ASSERT_TRUE(watcher.listener.waitFor("onPeerMediaJoined", 2));
    for (const std::string& consumerId : watcher.listener.consumerIds()) {
        if (watcher.listener.trackInfo(consumerId).value("kind", "") != "video")
            continue;
        // The handle is built by hand from the session's data, so that its layer limits can be set
        // to 0 after fromJson() has filled the model. Counting from 1, a top layer of 0 would come
        // out as 0 - 1 = -1; the request has to carry 0 instead.
        PeerTrackModel model(watcher.listener.track(consumerId), consumerId, watcher.client.get());
        model.fromJson(watcher.listener.trackInfo(consumerId));
        model.maxSpatialLayers = 0;
        model.maxTemporalLayers = 0;
        ZORVAPeerTrack flat(model);
        flat.setPlayPreferredLayers(0, 0);
        ASSERT_EQ(handled("setPreferredLayers", 1, "watcher-layers"), 1);
        EXPECT_TRUE(waitUntil([&] {
            json state = server->peerState(room, "watcher-layers");
            for (const json& consumer : state["consumers"])
                if (consumer.value("id", "") == consumerId)
                    return consumer["preferredLayers"] == json{{"spatialLayer", 0}, {"temporalLayer", 0}};
            return false;
        }));
    }
}

TEST_F(FacadeMediaTest, LocalMicrophoneResumesWhatItsPausePaused)
{
    joinBoth();
    std::string producerId = publishMic();
    ASSERT_FALSE(producerId.empty());
    // The mixer is shared by the process, so the microphone is switched on explicitly instead of
    // relying on the state an earlier user left behind.
    AudioInputMixer* mixer = AudioInputMixer::processMixer();
    ASSERT_NE(mixer, nullptr);
    mixer->setMicEnable(true);
    PeerTrackModel model(audio.get(), producerId, publisher.client.get());
    model.fromJson(micInfo(pubId));
    // Marks the handle as the local side: it counts as playing from its construction, without
    // startPlay(), and its pause and resume act on the producer instead of a consumer.
    model.isMe = true;
    ZORVAPeerTrack mic(model);
    EXPECT_TRUE(mic.isPlaying());
    EXPECT_FALSE(mic.isPaused());
    // Asks the server rather than the handle, and gives false as well when the producer is not
    // listed.
    auto producerPaused = [&] {
        json state = server->peerState(room, pubId);
        for (const json& producer : state["producers"])
            if (producer.value("id", "") == producerId)
                return producer.value("paused", false);
        return false;
    };

    // Only the microphone in the mixer: the producer pauses. Music added meanwhile: the resume
    // still resumes the producer it paused.
    mic.pause();
    EXPECT_FALSE(mixer->micEnable());
    EXPECT_EQ(handled("pauseProducer", 1, pubId), 1);
    EXPECT_TRUE(waitUntil(producerPaused));
    SilentSource music;
    ASSERT_TRUE(mixer->AddSource(&music));
    // The resume has to go by what the earlier pause did, not by the sources present now. Judged
    // by the mixer's current content, it would merely switch the microphone on and leave the
    // producer paused.
    mic.resume();
    EXPECT_FALSE(mic.isPaused());
    EXPECT_TRUE(mixer->micEnable());
    EXPECT_EQ(handled("resumeProducer", 1, pubId), 1);
    EXPECT_TRUE(waitUntil([&] { return !producerPaused(); }));

    // With the music mixed in: only the microphone goes quiet, the producer keeps sending.
    mic.pause();
    EXPECT_TRUE(mic.isPaused());
    EXPECT_FALSE(mixer->micEnable());
    // The reverse case: the music is gone by the time of the resume, but the pause never touched
    // the producer, so no second resumeProducer may be sent. The source is a local object and must
    // leave the mixer before it is destroyed.
    mixer->RemoveSource(&music);
    mic.resume();
    EXPECT_TRUE(mixer->micEnable());
    expectNoMore("pauseProducer", 1, pubId);
    EXPECT_EQ(countOf(server->methodsOf(pubId), "resumeProducer"), 1);
    EXPECT_FALSE(producerPaused());
}

TEST_F(FacadeMediaTest, RoomExitStopsEveryRemoteHandleBeforeTheApplicationHearsOfIt)
{
    joinBoth();
    ASSERT_FALSE(publishMic().empty());
    ASSERT_FALSE(publishCamera().empty());
    rtc::scoped_refptr<PatternSource> screen = rtc::make_ref_counted<PatternSource>(320, 180, Pattern::flat(60));
    auto screenTrack = makeVideoTrack("desktop-pub", screen.get());
    json screenInfo{{"dn", "screen 1"}, {"dt", "desktop"}, {"h", 180}, {"kind", "video"}, {"peerId", pubId}, {"w", 320}};
    ASSERT_FALSE(publisher.client->sendTrack(screenTrack.get(), screenInfo, nullptr, nullptr, nullptr).empty());
    ASSERT_TRUE(viewerSignals.waitFor("onPeerMediaJoined", 3));
    ZORVAPeerTrack* playing = nullptr;
    // Camera and screen are both of kind "video", so remoteOfKind() could return either one; the
    // device type tells them apart.
    for (ZORVAPeerTrack* track : viewerSignals.joinedTracks())
        if (track->getDeviceType() == "camera")
            playing = track;
    ASSERT_NE(playing, nullptr);
    QWidget* container = shownContainer();
    playing->startPlay(container);
    ASSERT_TRUE(playing->isPlaying());

    // The application's slot runs after the bridge's: every handle is stopped by then.
    std::vector<bool> playingAtExit;
    // The lambda refers to locals of this test, so the room must be left within the body, as done
    // below. The container as context ends the connection when the widget goes.
    QObject::connect(&viewer, &ZORVAClient::onRoomExited, container, [&] {
        for (ZORVAPeerTrack* track : viewerSignals.joinedTracks())
            playingAtExit.push_back(track->isPlaying());
    });
    viewer.exitRoom();
    ASSERT_TRUE(viewerSignals.waitFor("onRoomExited"));
    // Three entries, all false, show that the slot ran exactly once with all three handles
    // stopped, including the two that never played.
    EXPECT_EQ(playingAtExit, std::vector<bool>(3, false));
    EXPECT_EQ(container->layout(), nullptr);
    spinFor(std::chrono::milliseconds(300));
    // Leaving the room oneself is reported by the single onRoomExited, with no onPeerMediaExited
    // for the tracks that end with it.
    EXPECT_TRUE(viewerSignals.eventsStartingWith("onPeerMediaExited").isEmpty());
    EXPECT_EQ(viewerSignals.eventsStartingWith("onRoomExited").size(), 1);
    screen->stop();
}

// The application destroys its client while a remote video plays into a widget, then deletes the
// handle and the widget, as at its own end; under AddressSanitizer anything touched too late shows.
TEST_F(FacadeMediaTest, DestroyingAJoinedClientWhileARemoteVideoPlaysIsClean)
{
    const std::string leaver = "leaver-" + pubId;
    // A client of the test's own, because the fixture's viewer is a member and cannot be destroyed
    // midway. The fixture's viewer never joins here.
    auto client = std::make_unique<ZORVAClient>();
    SignalRecorder recorder(*client);
    ASSERT_EQ(joinAndWait(*client, recorder, server->url(), QString::fromStdString(room),
                          QString::fromStdString(leaver)),
              0);
    ASSERT_EQ(zorva::test::joinAndWait(publisher, server->url(), room, pubId), 0);
    ASSERT_FALSE(publishCamera().empty());
    ASSERT_TRUE(recorder.waitFor("onPeerMediaJoined"));
    // This recorder is not the fixture's, so the fixture's destructor will not delete the handle;
    // the test takes ownership itself.
    std::unique_ptr<ZORVAPeerTrack> track(recorder.joinedTracks().front());
    auto container = std::make_unique<QWidget>();
    container->resize(320, 180);
    container->show();
    track->startPlay(container.get());
    QMivoVideoView* view = container->findChild<QMivoVideoView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(spinUntil([&] { return view->frameSize() == QSize(640, 360); }));

    // The order is the point of the test: the client goes first, with no exitRoom(), while the
    // track still plays; then the handle, then the widget holding the view. The pauses between
    // them let pending events run against what is left.
    client.reset();
    EXPECT_TRUE(waitUntil([&] { return server->closedConnectionsOf(leaver) == 1; }));
    spinFor(std::chrono::milliseconds(200));
    track.reset();
    container.reset();
    spinFor(std::chrono::milliseconds(100));
}

TEST_F(FacadeMediaTest, APeersExitStopsAndClosesItsHandleBeforeTheApplicationHearsOfIt)
{
    joinBoth();
    std::string producerId = publishCamera();
    ASSERT_FALSE(producerId.empty());
    ZORVAPeerTrack* track = remoteOfKind("video");
    ASSERT_NE(track, nullptr);
    QWidget* container = shownContainer();
    track->startPlay(container);
    // Both flags start at the opposite of what is expected, so the checks fail if the slot never
    // runs.
    bool playingWhenHeard = true;
    bool closedWhenHeard = false;
    QObject::connect(&viewer, &ZORVAClient::onPeerMediaExited, container, [&](ZORVAPeerTrack* exited) {
        playingWhenHeard = exited->isPlaying();
        closedWhenHeard = exited->isClosed();
    });
    publisher.client->closeTrack(producerId, true);
    ASSERT_TRUE(viewerSignals.waitFor("onPeerMediaExited"));
    // The event names the same handle that joined, by its consumer id. The handle stays valid
    // after the signal and is deleted later by the fixture's destructor.
    EXPECT_EQ(viewerSignals.eventsStartingWith("onPeerMediaExited").first(), "onPeerMediaExited " + track->getId());
    EXPECT_FALSE(playingWhenHeard);
    EXPECT_TRUE(closedWhenHeard);
    EXPECT_EQ(container->layout(), nullptr);
}

} // namespace
