#pragma once

// The demo's one window: joins and leaves a room, publishes camera and microphone when the room
// allows it, pauses and resumes them, ends the mic link, shares a screen or window chosen in a
// picker, records the peer-view area, lets the user pick devices and the capture format, and shows
// every video track in a near-square grid. Its operations are spread over mainwindow*.cpp by
// concern: room controls, device menus, peer grid, share picker, recording.
//
// Thread affinity: GUI thread. The client's signals come from the SDK's threads and reach the
// slots queued, so every slot runs on the GUI thread and touches widgets and maps without locks.

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>

#include "q_camera_source.h"
#include "q_desktop_capturer_source.h"

class QAction;
class QActionGroup;
class QButtonGroup;
class QGridLayout;
class QMenu;
class QTimer;
class ZORVAClient;
class ZORVAPeerTrack;
class Ui_MainWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The near-square grid for n items: rows, then columns.
    static QPair<int, int> getGridRowAndCol(int n);

private slots:
    void onJoinRoomClick();
    void onPauseCameraClick();
    void onPauseMicClick();
    void onShareScreenClick();
    void onStopScreenClick();
    void onCancelShareClick();
    void onConfirmShareClick();
    void onStopConnMicClick();
    void onRecordClick();
    void onBackgroundMusicActionClick();
    void onAudioInputChanged(QAction* action);
    void onAudioOutoutChanged(QAction* action);
    void onVideoCaptuerChanged(QAction* action);
    void onVideoResolutionChanged(QAction* action);
    void onRoomJoined(int code);
    void onMessage(QString msg);
    void onPeerMediaJoined(ZORVAPeerTrack* peerTrack);
    void onPeerMediaExited(ZORVAPeerTrack* peerTrack);
    void onMediaEnable(QString kind);
    void onMediaDisable();
    void onNetworkScore(int score);
    void onPeerTotalNum(int num);
    void onRoomExited();

private:
    // Room controls (mainwindow.cpp).
    QAction* addToolAction(const char* name, const QString& text, void (MainWindow::*slot)());
    void connectClient();
    ZORVAPeerTrack* getMyTrack(const QString& deviceType) const;
    void releaseTracksTheClientHolds();
    void deleteAllTracksAndViews();

    // Device menus and publishing (mainwindow_devices.cpp).
    void buildDeviceMenus();
    QActionGroup* buildAudioDeviceMenu(QMenu* menu, bool input, void (MainWindow::*slot)(QAction*));
    void buildCameraMenu(QMenu* menu);
    void generateResolutionGroup();
    bool checkedCameraSource(int formatIndex, QCameraSource* source) const;
    void switchCamera(const QCameraSource& source);
    void createCameraTrack();
    void createAudioTrack();
    bool canPublish() const;

    // Peer-view grid (mainwindow_peer_grid.cpp).
    void updateGridView(QGridLayout* grid, const QList<QWidget*>& widgets);
    void updatePeerView();
    void removePeerView(QString id);
    QWidget* newPeerView() const;
    void logLayers(ZORVAPeerTrack* track) const;
    // Plays one of my own video tracks in a new tile of the grid and keeps the track.
    void showOwnVideo(ZORVAPeerTrack* track);

    // Recording (mainwindow_record.cpp).
    // The record action reads "停止录制" exactly while the client records; while it does, the
    // text is checked again now and then, since a recording can also end by itself.
    void updateRecordAction();

    // Share picker (mainwindow_share.cpp).
    void showSelectScreenShare(const QList<QDesktopCapturerSource>& sources);
    QWidget* newShareTile(const QDesktopCapturerSource& source, int index);
    void closeSharePicker();
    // The picker is on top of other windows exactly while a recording keeps the main window so.
    void keepSharePickerAbove();

    Ui_MainWindow* ui;
    QAction* joinAction = nullptr;
    QAction* pauseCameraAction = nullptr;
    QAction* pauseMicAction = nullptr;
    QAction* shareScreenAction = nullptr;
    QAction* stopShareAction = nullptr;
    QAction* stopConnMicAction = nullptr;
    QAction* recordAction = nullptr;
    QAction* backgroundMusicAction = nullptr;
    bool backgroundMusicPlaying = false;
    QActionGroup* micGroup = nullptr;
    QActionGroup* speakerGroup = nullptr;
    QActionGroup* cameraGroup = nullptr;
    // The microphone and speaker entries whose device is in use (or, for the microphone while
    // none is published, chosen for the next publish): a choice that fails returns the check
    // mark to them.
    QPointer<QAction> micEntryInUse;
    QPointer<QAction> speakerEntryInUse;
    QMenu* formatMenu = nullptr;
    QActionGroup* resolutionGroup = nullptr;
    // The newest picker and its check boxes; guarded, since a picker is deleted through the event
    // loop and may also be closed from its title bar.
    QPointer<QWidget> sharePicker;
    QPointer<QButtonGroup> shareButtonGroup;
    QGridLayout* peerGrid = nullptr;
    QMap<QString, ZORVAPeerTrack*> tracks;
    QMap<QString, QWidget*> views;
    QList<QDesktopCapturerSource> desktopSources;
    ZORVAClient* client = nullptr;
    QString userId;
    // Runs while a recording does (updateRecordAction).
    QTimer* recordStateTimer = nullptr;
};
