// The device menus behind "设备选择" (microphone, speaker, camera, capture format), what a choice
// does while publishing, and the publishing of camera and microphone.
//
// The microphone and speaker menus list the devices the SDK's audio device can open (Qt also
// lists those of its other audio back-ends, which the SDK cannot use). A microphone or speaker
// choice that fails (its device gone, or the switch refused) puts the check mark back on the entry
// in use. Menus with no checked entry (no camera or microphone, no default among the listed
// devices, no 1280x720 format at 30 fps) publish nothing for that device, and an entry whose
// position no longer addresses a camera or format (the lists changed since start-up) is ignored.

#include "mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QAudioDeviceInfo>
#include <QCamera>
#include <QCameraInfo>
#include <QDebug>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include "demo_settings.h"
#include "q_audio_options.h"
#include "ui_mainwindow.h"
#include "zorva_client.h"
#include "zorva_peer_track.h"

namespace {

QAction* addDeviceEntry(QMenu* menu, QActionGroup* group, const QString& text, int position, bool checked)
{
    auto* entry = new QAction(text, group->parent());
    entry->setCheckable(true);
    entry->setData(position);
    group->addAction(entry);
    menu->addAction(entry);
    if (checked)
        entry->setChecked(true);
    return entry;
}

// The enumerator's name without "Format_", as Qt's debug output writes it (NV12, YUYV, Jpeg...).
QString pixelFormatName(QVideoFrame::PixelFormat format)
{
    QString text;
    QDebug(&text) << format;
    return text.trimmed().mid(int(sizeof "Format_") - 1);
}

QString formatEntryText(const QCameraViewfinderSettings& setting)
{
    return QStringLiteral("%1x%2, %3 fps, %4")
        .arg(setting.resolution().width())
        .arg(setting.resolution().height())
        .arg(int(setting.maximumFrameRate()))
        .arg(pixelFormatName(setting.pixelFormat()));
}

bool isPreferredFormat(const QCameraViewfinderSettings& setting)
{
    return setting.resolution() == QSize(1280, 720) && int(setting.maximumFrameRate()) == 30;
}

// Qt's GStreamer camera loads asynchronously: its settings are known once it reports loaded.
QList<QCameraViewfinderSettings> loadedViewfinderSettings(const QCameraInfo& info)
{
    QCamera camera(info);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&camera, &QCamera::statusChanged, &loop, [&](QCamera::Status status) {
        if (status == QCamera::LoadedStatus)
            loop.quit();
    });
    QObject::connect(&camera, QOverload<QCamera::Error>::of(&QCamera::error), &loop, &QEventLoop::quit);
    camera.load();
    if (camera.status() != QCamera::LoadedStatus && camera.error() == QCamera::NoError) {
        timeout.start(demo_settings::kCameraLoadTimeoutMs);
        loop.exec();
    }
    QList<QCameraViewfinderSettings> settings = camera.supportedViewfinderSettings(QCameraViewfinderSettings());
    camera.unload();
    return settings;
}

// Puts the check mark of an audio device group back on the entry in use (none when none is).
void keepCheckedEntry(QActionGroup* group, QAction* entryInUse)
{
    if (entryInUse)
        entryInUse->setChecked(true);
    else if (QAction* checked = group->checkedAction())
        checked->setChecked(false);
}

// The entry's position, or -1 for no entry or a position outside a list of that size.
int checkedPosition(const QActionGroup* group, int listSize)
{
    const QAction* checked = group ? group->checkedAction() : nullptr;
    if (!checked)
        return -1;
    const int position = checked->data().toInt();
    return position >= 0 && position < listSize ? position : -1;
}

} // namespace

void MainWindow::buildDeviceMenus()
{
    auto* deviceMenu = new QMenu(this);
    auto* deviceButton = new QPushButton(QStringLiteral("设备选择"), this);
    deviceButton->setObjectName("deviceButton");
    deviceButton->setMenu(deviceMenu);
    ui->mainToolBar->addWidget(deviceButton);

    auto* micMenu = new QMenu(QStringLiteral("选择麦克风"), deviceMenu);
    auto* speakerMenu = new QMenu(QStringLiteral("选择扬声器"), deviceMenu);
    auto* cameraMenu = new QMenu(QStringLiteral("选择摄像机"), deviceMenu);
    formatMenu = new QMenu(QStringLiteral("选择采集格式"), deviceMenu);
    deviceMenu->addMenu(micMenu);
    deviceMenu->addSeparator();
    deviceMenu->addMenu(speakerMenu);
    deviceMenu->addSeparator();
    deviceMenu->addMenu(cameraMenu);
    deviceMenu->addMenu(formatMenu);

    micGroup = buildAudioDeviceMenu(micMenu, true, &MainWindow::onAudioInputChanged);
    micGroup->setObjectName("micGroup");
    micEntryInUse = micGroup->checkedAction();
    speakerGroup = buildAudioDeviceMenu(speakerMenu, false, &MainWindow::onAudioOutoutChanged);
    speakerGroup->setObjectName("speakerGroup");
    speakerEntryInUse = speakerGroup->checkedAction();
    buildCameraMenu(cameraMenu);
    if (!cameraGroup->actions().isEmpty())
        generateResolutionGroup();
}

QActionGroup* MainWindow::buildAudioDeviceMenu(QMenu* menu, bool input, void (MainWindow::*slot)(QAction*))
{
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const QAudio::Mode mode = input ? QAudio::AudioInput : QAudio::AudioOutput;
    const QString defaultName =
        (input ? QAudioDeviceInfo::defaultInputDevice() : QAudioDeviceInfo::defaultOutputDevice()).deviceName();
    const QStringList devices = ZORVAClient::audioDeviceNames(mode);
    for (int i = 0; i < devices.size(); ++i)
        addDeviceEntry(menu, group, devices[i], i, devices[i] == defaultName);
    connect(group, &QActionGroup::triggered, this, slot);
    if (!group->checkedAction() && !menu->actions().isEmpty())
        menu->actions().first()->setChecked(true);
    return group;
}

void MainWindow::buildCameraMenu(QMenu* menu)
{
    cameraGroup = new QActionGroup(this);
    cameraGroup->setObjectName("cameraGroup");
    cameraGroup->setExclusive(true);
    const QString defaultDescription = QCameraInfo::defaultCamera().description();
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    for (int i = 0; i < cameras.size(); ++i)
        addDeviceEntry(menu, cameraGroup, cameras[i].description(), i, cameras[i].description() == defaultDescription);
    connect(cameraGroup, &QActionGroup::triggered, this, &MainWindow::onVideoCaptuerChanged);
}

void MainWindow::generateResolutionGroup()
{
    if (resolutionGroup) {
        disconnect(resolutionGroup, &QActionGroup::triggered, this, &MainWindow::onVideoResolutionChanged);
    } else {
        resolutionGroup = new QActionGroup(this);
        resolutionGroup->setObjectName("resolutionGroup");
        resolutionGroup->setExclusive(true);
    }
    for (QAction* entry : resolutionGroup->actions()) {
        formatMenu->removeAction(entry);
        resolutionGroup->removeAction(entry);
        delete entry;
    }
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    const int camera = checkedPosition(cameraGroup, cameras.size());
    const QList<QCameraViewfinderSettings> settings =
        camera < 0 ? QList<QCameraViewfinderSettings>() : loadedViewfinderSettings(cameras[camera]);
    for (int i = 0; i < settings.size(); ++i)
        addDeviceEntry(formatMenu, resolutionGroup, formatEntryText(settings[i]), i, isPreferredFormat(settings[i]));
    connect(resolutionGroup, &QActionGroup::triggered, this, &MainWindow::onVideoResolutionChanged);
}

// The checked camera with the format at formatIndex; false when either is not there any more.
bool MainWindow::checkedCameraSource(int formatIndex, QCameraSource* source) const
{
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    const int camera = checkedPosition(cameraGroup, cameras.size());
    if (camera < 0 || formatIndex < 0)
        return false;
    *source = QCameraSource(cameras[camera]);
    const QList<QCameraViewfinderSettings> settings = source->supportedViewfinderSettings();
    if (formatIndex >= settings.size())
        return false;
    source->setCapturerSettings(settings[formatIndex]);
    return true;
}

bool MainWindow::canPublish() const
{
    return client->isJoined() && client->mediaEnable();
}

void MainWindow::onAudioInputChanged(QAction* action)
{
    qDebug() << "onAudioInputChanged" << action->text() << action->data().toInt();
    if (!ZORVAClient::audioDeviceNames(QAudio::AudioInput).contains(action->text())) {
        keepCheckedEntry(micGroup, micEntryInUse);
        return;
    }
    // With no microphone published the choice waits for the next publish.
    if (!canPublish() || !getMyTrack(QStringLiteral("mic"))) {
        micEntryInUse = action;
        return;
    }
    ZORVAPeerTrack* track = client->switchMic(action->text());
    if (!track) {
        keepCheckedEntry(micGroup, micEntryInUse);
        return;
    }
    micEntryInUse = action;
    track->startPlay(nullptr, ScaleFit, false);
    delete tracks.take(track->getId());
    tracks.insert(track->getId(), track);
}

void MainWindow::onAudioOutoutChanged(QAction* action)
{
    qDebug() << "onAudioOutoutChanged" << action->text() << action->data().toInt();
    if (!ZORVAClient::audioDeviceNames(QAudio::AudioOutput).contains(action->text())) {
        keepCheckedEntry(speakerGroup, speakerEntryInUse);
        return;
    }
    client->switchLoudspeaker(action->text());
    speakerEntryInUse = action;
}

void MainWindow::onVideoCaptuerChanged(QAction* action)
{
    qDebug() << "onVideoCaptuerChanged" << action->text() << action->data().toInt();
    generateResolutionGroup();
    if (!canPublish())
        return;
    QCameraSource source{QCameraInfo()};
    if (checkedCameraSource(checkedPosition(resolutionGroup, resolutionGroup->actions().size()), &source))
        switchCamera(source);
}

void MainWindow::onVideoResolutionChanged(QAction* action)
{
    qDebug() << "onVideoResolutionChanged" << action->text() << action->data().toInt();
    if (!canPublish())
        return;
    QCameraSource source{QCameraInfo()};
    if (checkedCameraSource(action->data().toInt(), &source))
        switchCamera(source);
}

void MainWindow::switchCamera(const QCameraSource& source)
{
    ZORVAPeerTrack* track = client->switchCamera(source);
    if (!track)
        return;
    delete tracks.take(track->getId());
    track->startPlay(views.value(track->getId()), ScaleFit, false);
    tracks.insert(track->getId(), track);
}

void MainWindow::createCameraTrack()
{
    QCameraSource source{QCameraInfo()};
    if (!checkedCameraSource(checkedPosition(resolutionGroup, resolutionGroup ? resolutionGroup->actions().size() : 0),
                             &source))
        return;
    ZORVAPeerTrack* track = client->openCamera(source, nullptr, nullptr, nullptr);
    if (track)
        showOwnVideo(track);
}

void MainWindow::createAudioTrack()
{
    const QAction* mic = micGroup->checkedAction();
    if (!mic)
        return;
    ZORVAPeerTrack* track = client->openMic(mic->text(), QAudioOptions(), nullptr, nullptr);
    if (!track)
        return;
    tracks.insert(track->getId(), track);
    pauseCameraAction->setEnabled(true);
    pauseMicAction->setEnabled(true);
    if (backgroundMusicAction)
        backgroundMusicAction->setEnabled(true);
}
