// The device menus while publishing, on the test PulseAudio (two microphones) and a machine
// without a camera: a real switch, and the entries that address no device.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QJsonArray>
#include <QJsonObject>

#include "room_server_process.h"
#include "window_driver.h"

using namespace window_driver;

namespace {

QJsonArray producersOf(const RoomServerProcess& server, const QString& roomId, const QString& peerId)
{
    for (const QJsonValue& peer : server.peers(roomId)) {
        if (peer.toObject().value("id").toString() == peerId)
            return peer.toObject().value("producers").toArray();
    }
    return {};
}

QActionGroup* group(const MainWindow& window, const char* name)
{
    return window.findChild<QActionGroup*>(name);
}

QAction* entry(QActionGroup* group, const QString& text)
{
    for (QAction* action : group->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// An entry as the menus hold one from start-up whose device has gone since.
QAction* staleEntry(MainWindow& window, QActionGroup* group, const QString& text, int position)
{
    auto* action = new QAction(text, &window);
    action->setCheckable(true);
    action->setData(position);
    group->addAction(action);
    return action;
}

} // namespace

TEST(DemoDeviceMenus, SwitchingTheMicrophoneKeepsTheProducerAndGoneDevicesSwitchNothing)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    DebugLines lines;
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server.url(), "devices", "me"));
    ASSERT_TRUE(waitFor([&] { return producersOf(server, "devices", "me").size() == 1; }));
    const QString producer = producersOf(server, "devices", "me")[0].toObject().value("id").toString();

    QActionGroup* mics = group(window, "micGroup");
    ASSERT_EQ(mics->checkedAction()->text(), "zorva_mic") << "the default source is checked";
    QAction* second = entry(mics, "zorva_mic2");
    ASSERT_NE(second, nullptr) << "the microphones by the names Qt reports";
    second->trigger();
    EXPECT_TRUE(lines.contains("onAudioInputChanged \"zorva_mic2\""));
    EXPECT_EQ(mics->checkedAction(), second);

    // Entries whose device has gone: a microphone, a camera position past the end of the camera
    // list (there is none here) and a format of that camera. Nothing is switched, nothing breaks.
    staleEntry(window, mics, "zorva_unplugged", mics->actions().size())->trigger();
    EXPECT_EQ(mics->checkedAction(), second) << "a microphone that cannot be opened keeps the mark where it was";
    staleEntry(window, group(window, "cameraGroup"), "Unplugged Camera", 3)->trigger();
    QActionGroup* formats = group(window, "resolutionGroup");
    ASSERT_NE(formats, nullptr) << "the camera choice built the format menu";
    EXPECT_TRUE(formats->actions().isEmpty()) << "no formats for a camera that is not there";
    staleEntry(window, formats, "1280x720, 30 fps, YUYV", 5)->trigger();

    const QJsonArray producers = producersOf(server, "devices", "me");
    ASSERT_EQ(producers.size(), 1);
    EXPECT_EQ(producers[0].toObject().value("id").toString(), producer) << "the microphone switched on its producer";
    action(window, "pauseMicAction")->trigger();
    EXPECT_TRUE(waitFor([&] { return producersOf(server, "devices", "me")[0].toObject().value("paused").toBool(); }))
        << "the window still holds the switched microphone";
    ASSERT_TRUE(leave(window));
}

TEST(DemoDeviceMenus, NoCheckedMicrophonePublishesNothing)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();
    // As on a machine without a microphone (and, here, without a camera).
    group(window, "micGroup")->checkedAction()->setChecked(false);
    ASSERT_EQ(group(window, "micGroup")->checkedAction(), nullptr);

    ASSERT_TRUE(join(window, server.url(), "no-mic", "me"));
    EXPECT_TRUE(waitFor([&] { return !server.peers("no-mic").isEmpty(); }));
    EXPECT_TRUE(producersOf(server, "no-mic", "me").isEmpty());
    EXPECT_EQ(enabledStates(window), "1000101") << "share and record on, nothing to pause";
    ASSERT_TRUE(leave(window));
    EXPECT_EQ(enabledStates(window), "1000000");
}

// Choices whose device cannot be opened, before and while publishing: the check mark stays on the
// entry in use, and a later good choice still takes.
TEST(DemoDeviceMenus, AChoiceThatFailsKeepsTheCheckMarkWhereItWas)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();
    QActionGroup* mics = group(window, "micGroup");
    QActionGroup* speakers = group(window, "speakerGroup");
    QAction* mic = mics->checkedAction();
    QAction* speaker = speakers->checkedAction();
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(speaker, nullptr);

    const struct {
        QActionGroup* group;
        QAction* inUse;
        const char* goneDevice;
    } cases[] = {{mics, mic, "zorva_unplugged_mic"}, {speakers, speaker, "zorva_unplugged_speaker"}};
    for (const auto& choice : cases) {
        staleEntry(window, choice.group, choice.goneDevice, choice.group->actions().size())->trigger();
        EXPECT_EQ(choice.group->checkedAction(), choice.inUse) << choice.goneDevice << " before joining";
    }

    // The second microphone, chosen before joining, is the one published.
    QAction* second = entry(mics, "zorva_mic2");
    ASSERT_NE(second, nullptr);
    second->trigger();
    EXPECT_EQ(mics->checkedAction(), second);
    ASSERT_TRUE(join(window, server.url(), "failed-choice", "me"));
    ASSERT_TRUE(waitFor([&] { return producersOf(server, "failed-choice", "me").size() == 1; }));
    for (const auto& choice : cases) {
        QAction* inUse = choice.group == mics ? second : choice.inUse;
        staleEntry(window, choice.group, choice.goneDevice, choice.group->actions().size())->trigger();
        EXPECT_EQ(choice.group->checkedAction(), inUse) << choice.goneDevice << " while publishing";
    }
    mic->trigger();
    EXPECT_EQ(mics->checkedAction(), mic) << "a device that opens takes the mark";
    EXPECT_EQ(producersOf(server, "failed-choice", "me").size(), 1);
    ASSERT_TRUE(leave(window));
}
