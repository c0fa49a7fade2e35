// The window's status bar: panel 1 takes the program's texts and a run's progress; panels 2
// and 3 keep the date and the time current by themselves.
#pragma once

#include "engine/StatusPanel.h"

#include <QElapsedTimer>
#include <QStatusBar>

#include <optional>

class QLabel;
class QTimer;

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
    // Paints the progress kept since the last paint, so that what shows is the current line's
    // (before a message box halts the run, for instance).
    void Flush();

private:
    void Paint(const QString& text);

    QLabel& label;
    QElapsedTimer sincePaint;
    quint32 calls = 0; // progress calls so far
    std::optional<qint64> unpainted; // the latest progress, while it is not painted yet
};

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    // height in pixels; panels 2 and 3 are panelWidth wide, each behind a separator of
    // separatorWidth, and panel 1 takes the rest.
    StatusBar(int height, int panelWidth, int separatorWidth, QWidget* parent = nullptr);

    StatusTextPanel& Panel1() { return textPanel; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* CreatePanel(const QString& name, int width);
    // The panels' font: the bar's own, made smaller only when its lines would not fit the bar.
    void FitPanelFont();
    void UpdateClock();

    // The panels and separators in a row of their own that covers the whole bar: the bar's own
    // layout keeps margins for a taller bar and would cut the text, and its items' widths would
    // let panel 1's text change the window's width.
    QWidget* row;
    QLabel* panel1;
    QLabel* panel2;
    QLabel* panel3;
    StatusTextPanel textPanel;
    QTimer* clock;
};
