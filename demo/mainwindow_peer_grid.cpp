// The peer-view grid on the window's frame: every video track, its own and the other peers', in a
// near-square grid ordered by track id; the arrival and departure of remote tracks.

#include "mainwindow.h"

#include <QDebug>
#include <QGridLayout>
#include <QWidget>
#include <QtMath>

#include "ui_mainwindow.h"
#include "zorva_client.h"
#include "zorva_peer_track.h"

// Rounds the square root of n to get the rows and adds one column when that square is too small,
// so rows times columns is at least n. For n = 5 it gives 2 rows and 3 columns, for n = 7 it gives
// 3 and 3, and for n = 0 both are 0.
QPair<int, int> MainWindow::getGridRowAndCol(int n)
{
    const int rows = qFloor(qSqrt(n) + 0.5);
    const int columns = rows * rows < n ? rows + 1 : rows;
    return {rows, columns};
}

// Fills the grid row by row in list order and leaves widgets already in their cell alone. An empty
// list gives 0 columns, but the loop that divides by them then does not run.
void MainWindow::updateGridView(QGridLayout* grid, const QList<QWidget*>& widgets)
{
    const int columns = getGridRowAndCol(widgets.size()).second;
    for (int k = 0; k < widgets.size(); ++k) {
        const int row = k / columns;
        const int column = k % columns;
        QLayoutItem* item = grid->itemAtPosition(row, column);
        if (item && item->widget() == widgets[k])
            continue;
        // The occupant gives up the cell first, so that two widgets never share it; if it is in
        // the list, its own turn places it again.
        if (item && item->widget())
            grid->removeWidget(item->widget());
        grid->removeWidget(widgets[k]);
        grid->addWidget(widgets[k], row, column);
    }
}

void MainWindow::updatePeerView()
{
    updateGridView(peerGrid, views.values());
}

void MainWindow::removePeerView(QString id)
{
    qDebug() << "removePeerView" << id;
    // A track without a view, such as an audio track, ends here with the grid untouched.
    QWidget* view = views.take(id);
    if (!view)
        return;
    peerGrid->removeWidget(view);
    view->deleteLater();

    const int left = views.size();
    const QPair<int, int> before = getGridRowAndCol(left + 1);
    const QPair<int, int> after = getGridRowAndCol(left);
    // takeAt hands the layout item to the caller, hence the delete; the widget in it survives and
    // updatePeerView places it again.
    auto takeOut = [this](int row, int column) {
        if (QLayoutItem* item = peerGrid->itemAtPosition(row, column))
            delete peerGrid->takeAt(peerGrid->indexOf(item));
    };
    // Going from 7 views to 6 turns 3x3 into 2x3, so row 2 is emptied.
    if (before.first > after.first) {
        for (int column = 0; column < before.second; ++column)
            takeOut(before.first - 1, column);
    }
    // Going from 5 views to 4 turns 2x3 into 2x2, so column 2 is emptied.
    if (before.second > after.second) {
        for (int row = 0; row < before.first; ++row)
            takeOut(row, before.second - 1);
    }
    updatePeerView();
}

// The view has no parent until the grid takes it in, so the caller must enter it in views and then
// call updatePeerView.
QWidget* MainWindow::newPeerView() const
{
    auto* view = new QWidget;
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return view;
}

void MainWindow::logLayers(ZORVAPeerTrack* track) const
{
    qDebug() << "maxSpatialLayer" << track->getMaxSpatialLayer() << "getMaxTemporalLayer"
             << track->getMaxTemporalLayer();
}

void MainWindow::showOwnVideo(ZORVAPeerTrack* track)
{
    QWidget* view = newPeerView();
    views.insert(track->getId(), view);
    track->startPlay(view, ScaleFit, false);
    tracks.insert(track->getId(), track);
    updatePeerView();
    logLayers(track);
}

void MainWindow::onPeerMediaJoined(ZORVAPeerTrack* peerTrack)
{
    qDebug() << "onPeerMediaJoined" << peerTrack->getId() << peerTrack->getPeerId() << peerTrack->getDeviceType();
    const QString id = peerTrack->getId();
    ZORVAPeerTrack* previous = tracks.value(id);
    // A different track under the same id is replaced and deleted; the same object arriving again
    // must survive.
    if (previous && previous != peerTrack) {
        previous->stop();
        delete previous;
    }
    tracks.insert(id, peerTrack);
    if (peerTrack->getKind() == QLatin1String("video")) {
        QWidget* view = newPeerView();
        if (QWidget* old = views.value(id)) {
            peerGrid->removeWidget(old);
            old->deleteLater();
        }
        views.insert(id, view);
        peerTrack->startPlay(view, ScaleFit, false);
        updatePeerView();
        logLayers(peerTrack);
    } else if (peerTrack->getKind() == QLatin1String("audio")) {
        peerTrack->startPlay(nullptr, ScaleFit, false);
    }
}

void MainWindow::onPeerMediaExited(ZORVAPeerTrack* peerTrack)
{
    qDebug() << "onPeerMediaExited" << peerTrack->getPeerId() << peerTrack->getDeviceType();
    // The id is copied because removePeerView needs it after the track is deleted.
    const QString id = peerTrack->getId();
    if (tracks.value(id) == peerTrack)
        tracks.remove(id);
    delete peerTrack;
    removePeerView(id);
}
