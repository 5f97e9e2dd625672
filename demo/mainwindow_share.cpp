// The share picker (a window of tiles, one per screen or window, with a check box each) and the
// share controls.
//
// One picker at a time: opening a new one deletes the previous, so no button of an older picker
// can reach released objects. The picker is a window of its own that belongs to the main window
// (a transient of it): closing the main window ends the program with the picker open, and the
// window manager keeps the picker above the main window. While a recording keeps the main window
// on top of the others, the picker is kept on top as well, or it would open behind it.

#include "mainwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include "q_desktop_share_options.h"
#include "zorva_client.h"
#include "zorva_peer_track.h"

namespace {

constexpr int kTileWidth = 150;
constexpr int kTileHeight = 180;
constexpr int kIconSize = 20;
constexpr int kLabelWidth = 100;

} // namespace

void MainWindow::onShareScreenClick()
{
    desktopSources = client->getDesktopSources(0);
    showSelectScreenShare(desktopSources);
}

void MainWindow::showSelectScreenShare(const QList<QDesktopCapturerSource>& sources)
{
    closeSharePicker();
    sharePicker = new QWidget(this, Qt::Window);
    sharePicker->setObjectName("sharePicker");
    sharePicker->setWindowTitle(QStringLiteral("选择要分享的内容"));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    sharePicker->setGeometry(screen.width() / 2 - width() / 2, screen.height() / 2 - height() / 2, 640, 640);

    auto* layout = new QVBoxLayout(sharePicker);
    auto* tiles = new QGridLayout;
    auto* buttons = new QHBoxLayout;
    layout->addLayout(tiles, 3);
    layout->addLayout(buttons, 1);

    shareButtonGroup = new QButtonGroup(sharePicker);
    shareButtonGroup->setExclusive(true);
    QList<QWidget*> tileWidgets;
    for (int i = 0; i < sources.size(); ++i)
        tileWidgets.append(newShareTile(sources[i], i));
    updateGridView(tiles, tileWidgets);

    auto* cancel = new QPushButton(QStringLiteral("取消"), sharePicker);
    connect(cancel, &QPushButton::clicked, this, &MainWindow::onCancelShareClick);
    auto* confirm = new QPushButton(QStringLiteral("确定"), sharePicker);
    connect(confirm, &QPushButton::clicked, this, &MainWindow::onConfirmShareClick);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    keepSharePickerAbove();
    sharePicker->show();
}

void MainWindow::keepSharePickerAbove()
{
    if (!sharePicker)
        return;
    const bool onTop = client->isRecording();
    if (sharePicker->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Changing a window's flags hides it: show it again where it was.
    const bool visible = sharePicker->isVisible();
    sharePicker->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        sharePicker->show();
}

QWidget* MainWindow::newShareTile(const QDesktopCapturerSource& source, int index)
{
    auto* tile = new QWidget;
    tile->setGeometry(0, 0, kTileWidth, kTileHeight);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->setSpacing(0);

    auto* top = new QVBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    auto* thumbnail = new QLabel;
    thumbnail->setPixmap(QPixmap::fromImage(source.getThumbnail()));
    top->addWidget(thumbnail);
    tileLayout->addLayout(top, 3);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    if (!source.getAppIcon().isNull()) {
        auto* icon = new QLabel;
        icon->setPixmap(QPixmap::fromImage(
            source.getAppIcon().scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::FastTransformation)));
        icon->setMargin(5);
        bottom->addWidget(icon);
    }
    auto* label = new QLabel;
    label->setText(label->fontMetrics().elidedText(source.getLabel(), Qt::ElideRight, kLabelWidth));
    label->setToolTip(source.getLabel());
    bottom->addWidget(label);
    bottom->addWidget(new QSplitter);
    auto* check = new QCheckBox;
    shareButtonGroup->addButton(check, index);
    bottom->addWidget(check);
    tileLayout->addLayout(bottom, 1);
    return tile;
}

void MainWindow::closeSharePicker()
{
    if (!sharePicker)
        return;
    sharePicker->close();
    sharePicker->deleteLater();
    sharePicker = nullptr;
    shareButtonGroup = nullptr;
}

void MainWindow::onCancelShareClick()
{
    qDebug() << "onCancelShareClick";
    closeSharePicker();
    desktopSources.clear();
}

void MainWindow::onConfirmShareClick()
{
    qDebug() << "onConfirmShareClick";
    if (!shareButtonGroup)
        return;
    const int index = shareButtonGroup->checkedId();
    if (index < 0 || index >= desktopSources.size())
        return;
    const QDesktopCapturerSource& source = desktopSources[index];
    qDebug() << "select share" << source.getLabel() << source.getId();
    const QDesktopShareOptions options(source, 30, 1280, 720);

    if (ZORVAPeerTrack* sharing = getMyTrack(QStringLiteral("desktop"))) {
        if (ZORVAPeerTrack* track = client->switchDesktop(options)) {
            QWidget* view = views.take(track->getId());
            track->startPlay(view, ScaleFit, false);
            tracks.remove(sharing->getId());
            tracks.insert(track->getId(), track);
            if (view)
                views.insert(track->getId(), view);
            delete sharing;
        }
    } else if (ZORVAPeerTrack* track = client->shareDesktop(options, nullptr, nullptr, nullptr)) {
        showOwnVideo(track);
    }
    closeSharePicker();
    stopShareAction->setEnabled(true);
}

void MainWindow::onStopScreenClick()
{
    ZORVAPeerTrack* sharing = getMyTrack(QStringLiteral("desktop"));
    if (!sharing)
        return;
    const QString id = sharing->getId();
    client->stopShareDesktop();
    removePeerView(id);
    tracks.remove(id);
    delete sharing;
    stopShareAction->setEnabled(false);
}
