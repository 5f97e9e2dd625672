// The window's form, its start-up of the SDK, the room controls and the handling of every room
// signal.

#include "mainwindow.h"

#include <QAction>
#include <QDebug>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QToolBar>

#include "demo_settings.h"
#include "ui_mainwindow.h"
#include "zorva_client.h"
#include "zorva_peer_track.h"

namespace {

// The own tracks the client may still hold, by device type.
const char* const kOwnDeviceTypes[] = {"mic", "camera", "desktop"};

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);

    joinAction = addToolAction("joinAction", QStringLiteral("加入房间"), &MainWindow::onJoinRoomClick);
    pauseCameraAction = addToolAction("pauseCameraAction", QStringLiteral("暂停相机"), &MainWindow::onPauseCameraClick);
    pauseMicAction = addToolAction("pauseMicAction", QStringLiteral("暂停麦克风"), &MainWindow::onPauseMicClick);
    stopConnMicAction = addToolAction("stopConnMicAction", QStringLiteral("结束连麦"), &MainWindow::onStopConnMicClick);
    shareScreenAction = addToolAction("shareScreenAction", QStringLiteral("分享屏幕"), &MainWindow::onShareScreenClick);
    stopShareAction = addToolAction("stopShareAction", QStringLiteral("停止分享"), &MainWindow::onStopScreenClick);
    recordAction = addToolAction("recordAction", QStringLiteral("开始录制"), &MainWindow::onRecordClick);
    for (QAction* action : {pauseCameraAction, pauseMicAction, stopConnMicAction, shareScreenAction,
                            stopShareAction, recordAction})
        action->setEnabled(false);
    if (backgroundMusicAction)
        ui->mainToolBar->addAction(backgroundMusicAction);

    // The SDK starts before the device menus are built: they list the devices its audio device
    // can open.
    ZORVAClient::init(demo_settings::kPackageName, demo_settings::kAppId, demo_settings::kAppKey);
    ZORVAClient::logEnable(true);
    buildDeviceMenus();

    peerGrid = new QGridLayout;
    peerGrid->setContentsMargins(0, 0, 0, 0);
    ui->frame->setLayout(peerGrid);

    client = new ZORVAClient();
    connectClient();

    ui->roomIpEdit->setText(demo_settings::kDefaultRoomAddress);
    ui->roomIdEdit->setText(QString());
    ui->userIdEdit->setText(QString());
}

MainWindow::~MainWindow()
{
    // A recording still running is finished here at the latest, so that its file is complete.
    if (client->isRecording())
        client->stopRecord();
    // A session left running into the process-wide shut-down keeps WebRTC's threads and a share's
    // capture thread working on torn-down libraries and deleted views: end the window's tracks
    // and the client's session first.
    releaseTracksTheClientHolds();
    for (ZORVAPeerTrack* track : tracks) {
        track->stop();
        delete track;
    }
    tracks.clear();
    delete client;
    delete ui;
    ZORVAClient::cleanup();
}

QAction* MainWindow::addToolAction(const char* name, const QString& text, void (MainWindow::*slot)())
{
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    ui->mainToolBar->addAction(action);
    return action;
}

void MainWindow::connectClient()
{
    connect(client, &ZORVAClient::onRoomJoined, this, &MainWindow::onRoomJoined);
    connect(client, &ZORVAClient::onPeerMediaJoined, this, &MainWindow::onPeerMediaJoined);
    connect(client, &ZORVAClient::onPeerMediaExited, this, &MainWindow::onPeerMediaExited);
    connect(client, &ZORVAClient::onMediaEnable, this, &MainWindow::onMediaEnable);
    connect(client, &ZORVAClient::onMediaDisable, this, &MainWindow::onMediaDisable);
    connect(client, &ZORVAClient::onMessage, this, &MainWindow::onMessage);
    connect(client, &ZORVAClient::onPeerTotalNum, this, &MainWindow::onPeerTotalNum);
    connect(client, &ZORVAClient::onRoomExited, this, &MainWindow::onRoomExited);
}

ZORVAPeerTrack* MainWindow::getMyTrack(const QString& deviceType) const
{
    for (ZORVAPeerTrack* track : tracks) {
        if (track->isMe() && track->getDeviceType() == deviceType)
            return track;
    }
    return nullptr;
}

void MainWindow::onJoinRoomClick()
{
    qDebug() << "onJoinRoomClick";
    if (client->isJoined()) {
        client->exitRoom();
        return;
    }
    const QString address = ui->roomIpEdit->text();
    const QString roomId = ui->roomIdEdit->text();
    userId = ui->userIdEdit->text();
    if (!address.isEmpty() && !roomId.isEmpty() && !userId.isEmpty())
        client->joinRoom(address, roomId, userId);
}

void MainWindow::onRoomJoined(int code)
{
    qDebug() << "onRoomJoined" << code;
    qDebug() << QJsonDocument(client->getCodecCapability()).toJson(QJsonDocument::Compact).constData();
    if (code != 0)
        return;
    joinAction->setText(QStringLiteral("离开房间"));
    if (!client->mediaEnable())
        return;
    shareScreenAction->setEnabled(true);
    recordAction->setEnabled(true);
    createCameraTrack();
    createAudioTrack();
}

void MainWindow::onMediaEnable(QString kind)
{
    qDebug() << "onMediaEnable" << kind;
    createAudioTrack();
    if (kind == QLatin1String("video"))
        createCameraTrack();
    stopConnMicAction->setEnabled(true);
}

void MainWindow::onMediaDisable()
{
    qDebug() << "onMediaDisable";
    if (ZORVAPeerTrack* mic = getMyTrack(QStringLiteral("mic"))) {
        client->closeMic();
        tracks.remove(mic->getId());
        mic->deleteLater();
    }
    if (ZORVAPeerTrack* camera = getMyTrack(QStringLiteral("camera"))) {
        const QString id = camera->getId();
        client->closeCamera();
        tracks.remove(id);
        camera->deleteLater();
        removePeerView(id);
    }
    stopConnMicAction->setEnabled(false);
}

void MainWindow::onStopConnMicClick()
{
    onMediaDisable();
}

void MainWindow::onPauseCameraClick()
{
    ZORVAPeerTrack* camera = getMyTrack(QStringLiteral("camera"));
    if (!camera)
        return;
    if (camera->isPaused()) {
        camera->resume();
        pauseCameraAction->setText(QStringLiteral("暂停相机"));
    } else {
        camera->pause();
        pauseCameraAction->setText(QStringLiteral("恢复相机"));
    }
}

void MainWindow::onPauseMicClick()
{
    ZORVAPeerTrack* mic = getMyTrack(QStringLiteral("mic"));
    if (!mic)
        return;
    if (mic->isPaused()) {
        mic->resume();
        pauseMicAction->setText(QStringLiteral("暂停麦克风"));
    } else {
        mic->pause();
        pauseMicAction->setText(QStringLiteral("恢复麦克风"));
    }
}

void MainWindow::onMessage(QString msg)
{
    qDebug() << "onMessage" << msg;
}

void MainWindow::onPeerTotalNum(int num)
{
    qDebug() << "onPeerTotalNum" << num;
}

void MainWindow::onNetworkScore(int score)
{
    qDebug() << "onNetworkScore" << score;
}

void MainWindow::onRoomExited()
{
    qDebug() << "onRoomExited";
    joinAction->setText(QStringLiteral("加入房间"));
    pauseCameraAction->setText(QStringLiteral("暂停相机"));
    pauseCameraAction->setEnabled(false);
    pauseMicAction->setText(QStringLiteral("暂停麦克风"));
    for (QAction* action : {pauseMicAction, shareScreenAction, stopShareAction, stopConnMicAction, recordAction})
        action->setEnabled(false);
    if (backgroundMusicAction)
        backgroundMusicAction->setEnabled(false);

    // A room that ended without exitRoom (the server closed it, the connection dropped) leaves a
    // recording running: finish its file now.
    if (client->isRecording())
        client->stopRecord();
    updateRecordAction();
    releaseTracksTheClientHolds();
    deleteAllTracksAndViews();
    qDebug() << "GridLayout row" << peerGrid->rowCount() << "column" << peerGrid->columnCount() << "size"
             << peerGrid->count();
}

// The client closes its own tracks on a room exit only while it may publish: a share that outlived
// the loss of publishing rights is still in its hands. Close such tracks (the room is gone, so the
// server is not told) before the window deletes their handles.
void MainWindow::releaseTracksTheClientHolds()
{
    for (const char* deviceType : kOwnDeviceTypes) {
        ZORVAPeerTrack* held = client->getTrack(deviceType);
        if (held && tracks.value(held->getId()) == held)
            client->closeTrack(deviceType, false);
    }
}

void MainWindow::deleteAllTracksAndViews()
{
    for (ZORVAPeerTrack* track : tracks)
        delete track;
    tracks.clear();
    for (QWidget* view : views) {
        view->setParent(nullptr);
        peerGrid->removeWidget(view);
        view->deleteLater();
    }
    views.clear();
    delete ui->frame->layout();
    peerGrid = new QGridLayout;
    peerGrid->setContentsMargins(0, 0, 0, 0);
    ui->frame->setLayout(peerGrid);
}
