// Keeps a run's window drawn and alive while it takes no input. For as long as the guard lives,
// every user input to the program's windows is dropped, and the status panel it watches lets the
// event loop serve paints and the window system at each of its repaints.
#pragma once

#include <QObject>

class StatusTextPanel;

class RunGuard : public QObject {
    Q_OBJECT
public:
    explicit RunGuard(StatusTextPanel& panel);
    // Drops the input that came in since the last repaint, then lets input in again.
    ~RunGuard() override;

    // Serves pending events except user input: paints, the window system's requests, timers.
    static void Pump();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StatusTextPanel& panel;
};
