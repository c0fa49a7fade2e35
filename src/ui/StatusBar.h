// The window's status bar: panel 1 takes the program's texts and a run's progress; panels 2
// and 3 keep the date and the time current by themselves.
#pragma once

#include "StatusPanel.h"

#include <QElapsedTimer>
#include <QStatusBar>

class QLabel;
class QTimer;
class RunGuard;

// Panel 1 as the interpreter sees it. Progress comes for every line, so the number is only
// kept, and the text is built and painted at most every PaintInterval.
class StatusTextPanel : public StatusPanel {
public:
    static constexpr int PaintIntervalMs = 50;

    explicit StatusTextPanel(QLabel& label);
    void setText(const QString& text) override;
    void setProgress(qint64 counter) override;
    // The text the panel shows.
    QString text() const;

private:
    friend class RunGuard;
    void Paint(const QString& text);

    QLabel& label;
    QElapsedTimer sincePaint;
    quint32 calls = 0; // progress calls so far
    RunGuard* guard = nullptr; // the run in progress, which lets the window repaint
};

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    // height in pixels; panels 2 and 3 are panelWidth wide, panel 1 takes the rest.
    StatusBar(int height, int panelWidth, QWidget* parent = nullptr);

    StatusTextPanel& Panel1() { return textPanel; }

private:
    QLabel* CreatePanel(const QString& name, int width);
    void UpdateClock();

    QLabel* panel1;
    QLabel* panel2;
    QLabel* panel3;
    StatusTextPanel textPanel;
    QTimer* clock;
};
