#pragma once

// Drives the demo window from a test as a user would: through its actions, fields, picker and
// dialogs, found by object name, and reads back what the window shows.
//
// Thread affinity: GUI thread.

#include <functional>
#include <memory>
#include <ostream>

#include <QGridLayout>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "mainwindow.h"

class QAction;
class QLineEdit;

// Readable Qt values in the tests' failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << "(column " << point.x() << ", row " << point.y() << ')';
}

namespace window_driver {

// Waits, running the event loop, until the condition holds; false when it never did.
bool waitFor(const std::function<bool()>& condition);

QAction* action(const MainWindow& window, const char* name);
QLineEdit* edit(const MainWindow& window, const char* name);
QGridLayout* peerGrid(const MainWindow& window);

// Fills the fields and triggers the join action; true once the window shows it joined.
bool join(MainWindow& window, const QString& url, const QString& roomId, const QString& userId);
// Triggers the join action of a joined window; true once it shows it left.
bool leave(MainWindow& window);

// The positions (row, column) of the views in the peer grid, in row-major order.
QList<QPoint> viewPositions(const MainWindow& window);
// The positions the near-square rule gives to n views.
QList<QPoint> nearSquarePositions(int n);

// The seven actions' enabled state as one text, in tool-bar order, "1" on and "0" off:
// join, pause camera, pause mic, end mic link, share, stop share, record.
QString enabledStates(const MainWindow& window);

// The open share picker, or null.
QWidget* sharePicker();

// Answers the next modal directory dialog with dir (from the event loop, while it runs).
void answerNextDirectoryDialog(const QString& dir, QString* seenTitle);

// Debug lines written through Qt's message output while it lives.
class DebugLines {
public:
    DebugLines();
    ~DebugLines();
    bool contains(const QString& text) const { return count(text) > 0; }
    // How many lines contain text.
    int count(const QString& text) const;
};

} // namespace window_driver
