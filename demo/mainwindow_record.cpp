// Recording of the peer-view area to a WebM file in a directory the user picks, and the
// background-music slot, which has no control in this window.

#include "mainwindow.h"

#include <QAction>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include "demo_settings.h"
#include "ui_mainwindow.h"
#include "zorva_client.h"
#include "core/q_room_record_config.h"

void MainWindow::onRecordClick()
{
    if (client->isRecording()) {
        client->stopRecord();
        updateRecordAction();
        return;
    }
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowTitle(QStringLiteral("选择录像存储目录"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = QStringLiteral("%1%2zorva_%3.webm")
                             .arg(dialog.selectedFiles().first(), QString(QDir::separator()),
                                  QString::number(QDateTime::currentMSecsSinceEpoch()));
    qDebug() << path;

    QRoomRecordConfig config(30, 1920, 1080);
    config.coverImagePath = QStringLiteral(":/cover.png");
    config.title = QStringLiteral("主标题");
    config.titleColor = QStringLiteral("#303133");
    config.subtitle = QStringLiteral("副标题测试\n第二行\n第三行");
    config.subtitleColor = QStringLiteral("#606266");
    client->startRecord(path, config, ui->frame);
    // A start that failed (a folder that cannot be written, no window to capture) records
    // nothing: the action then still offers to start.
    updateRecordAction();
}

void MainWindow::updateRecordAction()
{
    const bool recording = client->isRecording();
    recordAction->setText(recording ? QStringLiteral("停止录制") : QStringLiteral("开始录制"));
    if (!recordStateTimer) {
        recordStateTimer = new QTimer(this);
        recordStateTimer->setInterval(demo_settings::kRecordStateCheckMs);
        connect(recordStateTimer, &QTimer::timeout, this, &MainWindow::updateRecordAction);
    }
    if (recording && !recordStateTimer->isActive())
        recordStateTimer->start();
    else if (!recording)
        recordStateTimer->stop();
    keepSharePickerAbove();
}

void MainWindow::onBackgroundMusicActionClick()
{
    if (!backgroundMusicAction)
        return;
}
