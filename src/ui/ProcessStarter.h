// Starts a program as a process of its own, without waiting for it.
#pragma once

#include <QString>

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // False when the program could not be started.
    virtual bool StartDetached(const QString& program) = 0;
};

class SystemProcessStarter : public ProcessStarter {
public:
    bool StartDetached(const QString& program) override;
};
