// The window at start-up, read from its widgets: title, size, fields, the actions' texts and
// states, the device menus on the test PulseAudio server and a machine without a camera.

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "window_driver.h"

using namespace window_driver;

namespace {

// The names of the PulseAudio server's sources or sinks ("sources", "sinks"), sorted.
QStringList pulseAudioDevices(const char* kind)
{
    // "pactl list short" prints one device a line with tab-separated fields, and field 1, counted
    // from 0, is the name: "3<tab>zorva_mic<tab>..." yields "zorva_mic". When pactl can't start or
    // prints nothing, the list is empty, so a menu that does hold entries then fails its
    // comparison.
    QProcess pactl;
    pactl.start("pactl", {"list", "short", kind});
    // Blocks without an event loop for at most 10 seconds; the output is read whatever the wait
    // returned.
    pactl.waitForFinished(10000);
    QStringList names;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        names << line.section('\t', 1, 1);
    // Sorted here and in sortedEntries, so that the comparison depends on the names and their
    // number but not on the order in which either side lists them.
    names.sort();
    return names;
}

// The menu's side of the comparison with pulseAudioDevices. Duplicates are kept, so a device
// entered twice makes the lists differ.
QStringList sortedEntries(const QActionGroup* group)
{
    QStringList texts;
    for (const QAction* entry : group->actions())
        texts << entry->text();
    texts.sort();
    return texts;
}

} // namespace

TEST(DemoStartUp, ShowsItsFormWithOnlyTheJoinActionEnabled)
{
    MainWindow window;
    window.show();
    // The size is read only after this wait, because layouts take effect when a window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), "ZORVA Qt Demo");
    EXPECT_EQ(window.size(), QSize(786, 478));
    EXPECT_EQ(edit(window, "roomIpEdit")->text(), "wss://localhost:6016/");
    EXPECT_EQ(edit(window, "roomIdEdit")->text(), "");
    EXPECT_EQ(edit(window, "userIdEdit")->text(), "");
    EXPECT_EQ(window.findChild<QLabel*>("label")->text(), QStringLiteral("房间地址"));
    EXPECT_EQ(window.findChild<QLabel*>("label_2")->text(), QStringLiteral("房间ID"));
    EXPECT_EQ(window.findChild<QLabel*>("label_3")->text(), QStringLiteral("用户ID"));

    // In tool-bar order: the index of a row is also the position its action must have.
    const struct {
        const char* name;
        QString text;
    } actions[] = {
        {"joinAction", QStringLiteral("加入房间")},
        {"pauseCameraAction", QStringLiteral("暂停相机")},
        {"pauseMicAction", QStringLiteral("暂停麦克风")},
        {"stopConnMicAction", QStringLiteral("结束连麦")},
        {"shareScreenAction", QStringLiteral("分享屏幕")},
        {"stopShareAction", QStringLiteral("停止分享")},
        {"recordAction", QStringLiteral("开始录制")},
    };
    const QList<QAction*> toolBar = window.findChild<QToolBar*>("mainToolBar")->actions();
    // Fatal, unlike the checks below, because the loop indexes the first seven entries.
    ASSERT_GE(toolBar.size(), 8) << "seven actions and the device button";
    for (int i = 0; i < 7; ++i) {
        // Compares pointers: the action found by its object name must be the very one at this
        // position, so two swapped actions fail even if their texts are right.
        EXPECT_EQ(toolBar[i], action(window, actions[i].name)) << actions[i].name << " in tool-bar order";
        EXPECT_EQ(toolBar[i]->text(), actions[i].text) << actions[i].name;
    }
    // One digit for each row above, so the leading 1 is the join action and the six zeros are the
    // rest.
    EXPECT_EQ(enabledStates(window), "1000000");
}

TEST(DemoStartUp, DeviceMenusListTheAudioDevicesTheSdkCanOpenAndNoCamera)
{
    MainWindow window;
    auto* button = window.findChild<QPushButton*>("deviceButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("设备选择"));
    // Separators become "-", so one list comparison covers the entries, their order and where the
    // groups are divided.
    QStringList titles;
    for (QAction* entry : button->menu()->actions())
        titles << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("选择麦克风"), "-", QStringLiteral("选择扬声器"), "-",
                                   QStringLiteral("选择摄像机"), QStringLiteral("选择采集格式")}));

    // Only the devices the SDK's PulseAudio device can open: Qt also lists its ALSA back-end's
    // names ("default", "pulse", "jack"...), which are not among them.
    const struct {
        const char* group;
        const char* pulseAudioKind;
        const char* defaultDevice;
    } menus[] = {{"micGroup", "sources", "zorva_mic"}, {"speakerGroup", "sinks", "zorva_speaker"}};
    for (const auto& menu : menus) {
        auto* group = window.findChild<QActionGroup*>(menu.group);
        ASSERT_NE(group, nullptr) << menu.group;
        // PulseAudio also lists the monitor of a sink as a source, so the microphone menu is
        // expected to show such monitors too.
        EXPECT_EQ(sortedEntries(group), pulseAudioDevices(menu.pulseAudioKind)) << menu.group;
        ASSERT_NE(group->checkedAction(), nullptr) << menu.group << " has a checked entry";
        EXPECT_EQ(group->checkedAction()->text(), menu.defaultDevice) << menu.group << " checks the default";
        // Each entry carries its own position in the group as data. This is checked in the group's
        // order, since the sorted texts above no longer show it.
        for (int i = 0; i < group->actions().size(); ++i)
            EXPECT_EQ(group->actions()[i]->data().toInt(), i) << menu.group;
    }
    EXPECT_TRUE(window.findChild<QActionGroup*>("cameraGroup")->actions().isEmpty()) << "no camera here";
    // The last entry is the capture format, as the titles above establish; its submenu has to
    // exist and be empty.
    EXPECT_TRUE(button->menu()->actions().last()->menu()->actions().isEmpty()) << "no capture format";
}
