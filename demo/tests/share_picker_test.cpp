// The share picker on the real screens and windows of the X server, and the share it starts,
// switches and stops.

#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "room_server_process.h"
#include "window_driver.h"

using namespace window_driver;

namespace {

// Counts the producers that the server knows with "desktop" as dt in their appData, which keeps
// the microphone out of the count. A peer that isn't in the room counts as 0.
int desktopProducers(const RoomServerProcess& server, const QString& roomId, const QString& peerId)
{
    int count = 0;
    for (const QJsonValue& peer : server.peers(roomId)) {
        if (peer.toObject().value("id").toString() != peerId)
            continue;
        for (const QJsonValue& producer : peer.toObject().value("producers").toArray()) {
            if (producer.toObject().value("appData").toObject().value("dt").toString() == "desktop")
                ++count;
        }
    }
    return count;
}

// Finds a button by its exact visible text, or gives nullptr.
QPushButton* pickerButton(QWidget* picker, const QString& text)
{
    for (QPushButton* button : picker->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QWidget* openPicker(MainWindow& window)
{
    action(window, "shareScreenAction")->trigger();
    QWidget* picker = nullptr;
    // The condition also stores the picker it finds, so after a timeout the result is nullptr and
    // callers have to check it.
    waitFor([&] { return (picker = sharePicker()) != nullptr; });
    return picker;
}

void flushDeletions()
{
    // processEvents() alone does not deliver deleteLater() requests made at this loop level.
    // Sending them explicitly makes a deleted picker really disappear, so the QPointer checks
    // after this call are decisive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Goes through four pickers in one room: confirmed empty, confirmed with the screen, confirmed
// with the same screen again, and cancelled. The steps build on each other, as the share started
// by the second one runs until the end.
TEST(DemoSharePicker, ShowsTheRealSourcesAndSharesStopsAndSwitchesTheChoice)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(join(window, server.url(), "share", "me"));

    // A QPointer turns null when its widget is deleted, which is how the test tells a closed
    // picker from an open one.
    QPointer<QWidget> picker = openPicker(window);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("选择要分享的内容"));
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The position uses half the main window's size, not half the picker's own. On a 1920 x 1080
    // screen with an 800 x 600 window it is (560, 240), with the picker itself at 640 x 640.
    EXPECT_EQ(picker->geometry(), QRect(screen.width() / 2 - window.width() / 2,
                                        screen.height() / 2 - window.height() / 2, 640, 640));

    const QList<QCheckBox*> boxes = picker->findChildren<QCheckBox*>();
    ASSERT_GE(boxes.size(), 2) << "the screen and at least the demo's own window";
    for (QCheckBox* box : boxes) {
        EXPECT_FALSE(box->isChecked()) << "nothing is checked at first";
        QWidget* tile = box->parentWidget();
        QLabel* thumbnail = nullptr;
        QLabel* title = nullptr;
        for (QLabel* label : tile->findChildren<QLabel*>()) {
            // A tile's labels are told apart by content: the title is the one with a tool tip, and
            // the thumbnail one with a pixmap wider than 20 pixels, so smaller pictures are passed
            // over.
            if (!label->toolTip().isEmpty())
                title = label;
            else if (!label->pixmap(Qt::ReturnByValue).isNull() && label->pixmap(Qt::ReturnByValue).width() > 20)
                thumbnail = label;
        }
        ASSERT_NE(title, nullptr) << "every tile names its source";
        // Measures the text as displayed, in pixels of the label's own font; on failure the tool
        // tip tells which source it was.
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), 100) << title->toolTip().toStdString();
        // The thumbnail is optional, unlike the title: a source without a large enough picture
        // isn't a failure.
        if (thumbnail) {
            EXPECT_LE(thumbnail->pixmap(Qt::ReturnByValue).width(), 150);
            EXPECT_LE(thumbnail->pixmap(Qt::ReturnByValue).height(), 150);
        }
    }
    QList<int> ids;
    for (QCheckBox* box : boxes) {
        ASSERT_EQ(box->group(), boxes[0]->group()) << "one exclusive group";
        ids << box->group()->id(box);
    }
    // The order in which findChildren() returns the boxes isn't relied on; sorted, the ids must be
    // 0, 1, 2 and so on, without gaps or duplicates.
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], i) << "a box's id is its source's position";

    pickerButton(picker, QStringLiteral("确定"))->click();
    flushDeletions();
    EXPECT_TRUE(picker) << "confirming with nothing checked keeps the picker open";
    EXPECT_EQ(desktopProducers(server, "share", "me"), 0);

    // A second picker replaces the first, whose buttons are gone with it.
    QPointer<QWidget> second = openPicker(window);
    flushDeletions();
    EXPECT_FALSE(picker) << "the older picker was deleted";
    ASSERT_TRUE(second);
    QCheckBox* screenBox = nullptr;
    for (QCheckBox* box : second->findChildren<QCheckBox*>()) {
        // Id 0 is the first source, the screen.
        if (box->group()->id(box) == 0)
            screenBox = box;
    }
    ASSERT_NE(screenBox, nullptr);
    screenBox->setChecked(true);
    pickerButton(second, QStringLiteral("确定"))->click();
    flushDeletions();
    EXPECT_FALSE(second) << "a confirmed choice closes the picker";
    EXPECT_TRUE(action(window, "stopShareAction")->isEnabled());
    // No other peer is in the room, so this one view can only be the share.
    EXPECT_EQ(viewPositions(window).size(), 1) << "the share's own view";
    EXPECT_TRUE(waitFor([&] { return desktopProducers(server, "share", "me") == 1; }));

    // Choosing the screen already shared: no new track, the share goes on, the picker closes.
    QPointer<QWidget> third = openPicker(window);
    ASSERT_TRUE(third);
    for (QCheckBox* box : third->findChildren<QCheckBox*>()) {
        if (box->group()->id(box) == 0)
            box->setChecked(true);
    }
    pickerButton(third, QStringLiteral("确定"))->click();
    flushDeletions();
    EXPECT_FALSE(third);
    // A share started on top of the running one would show up as a second view.
    EXPECT_EQ(viewPositions(window).size(), 1);

    // Cancel closes a picker and shares nothing.
    QPointer<QWidget> cancelled = openPicker(window);
    ASSERT_TRUE(cancelled);
    // Nothing was checked in this picker; the earlier share goes on until it is stopped below.
    pickerButton(cancelled, QStringLiteral("取消"))->click();
    flushDeletions();
    EXPECT_FALSE(cancelled);

    action(window, "stopShareAction")->trigger();
    EXPECT_FALSE(action(window, "stopShareAction")->isEnabled());
    EXPECT_TRUE(viewPositions(window).isEmpty()) << "stopping the share removes its view";
    // The view goes at once, while the server hears of the closed producer a little later and is
    // polled.
    EXPECT_TRUE(waitFor([&] { return desktopProducers(server, "share", "me") == 0; }));
}

// The share is still running when publishing is withdrawn and is then ended by leaving the room.
// Whether it was fully let go shows only in the next join, where sharing must work again.
TEST(DemoSharePicker, AShareThatOutlivedPublishingIsReleasedBeforeTheRoomExitDeletesIt)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server.url(), "keep", "me"));
    // The microphone has to be open first, since the end of its link is what later shows that the
    // withdrawal has arrived.
    ASSERT_TRUE(waitFor([&] { return action(window, "pauseMicAction")->isEnabled(); }));

    // Opens a picker, confirms the screen and answers whether exactly one view appears, so it
    // serves both before the exit and after the new join.
    auto shareScreen = [&] {
        QWidget* picker = openPicker(window);
        if (!picker)
            return false;
        for (QCheckBox* box : picker->findChildren<QCheckBox*>()) {
            if (box->group()->id(box) == 0)
                box->setChecked(true);
        }
        pickerButton(picker, QStringLiteral("确定"))->click();
        return waitFor([&] { return viewPositions(window).size() == 1; });
    };
    ASSERT_TRUE(shareScreen());
    // Publishing withdrawn: the microphone closes, the share goes on in the client's hands.
    server.control("/disable-produce", {{"roomId", "keep"}, {"peerId", "me"}});
    // The withdrawal reaches the client with a delay. Leaving before it arrives would test an
    // ordinary exit instead of a share that outlived publishing.
    ASSERT_TRUE(waitFor([&] { return !action(window, "stopConnMicAction")->isEnabled(); }));
    ASSERT_TRUE(leave(window));
    EXPECT_TRUE(viewPositions(window).isEmpty());

    // The client let the old share go: a new join shares again.
    ASSERT_TRUE(join(window, server.url(), "keep-again", "me"));
    EXPECT_TRUE(shareScreen()) << "the client still held the old share";
    // A view in the window alone isn't enough: the server must have a desktop producer of the new
    // session as well.
    EXPECT_TRUE(waitFor([&] { return desktopProducers(server, "keep-again", "me") == 1; }));
}
