// One libpq connection in a read-only transaction, shared by the database that opened it and by
// every record set that still reads from it: the connection closes when its last user lets go,
// and the transaction, which never commits, ends with it.
#pragma once

#include "common/RunInterrupt.h"
#include "dbaccess/Database.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace dbaccess {

struct PgResultClear {
    void operator()(pg_result* result) const;
};
using PgResult = std::unique_ptr<pg_result, PgResultClear>;

class PgConnection {
public:
    // Connects, sets the session up (read-only, ISO dates, shortest exact floats, UTF-8) and
    // begins a read-only transaction with one snapshot for all its queries. EngineError with
    // libpq's reason when that fails. Once control (when given) is stopped, the query running is
    // cancelled and no other is sent: each fails as interrupted. The process's signal handlers
    // can cancel the running query through control's registry as long as the connection is open.
    static std::shared_ptr<PgConnection> Connect(
        const QString& uri, std::shared_ptr<RunControl> control = nullptr);

    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs commands of our own (one or more statements) in one exchange, preceded by the
    // cursors waiting to be closed; the results in order. EngineError with the server's reason
    // when one fails, the rest then not run.
    std::vector<PgResult> Run(const QByteArray& commands);
    // Runs statements, each exactly one (the server refuses a text with more), in one exchange
    // through libpq's pipeline, preceded by the cursors waiting to be closed; the results in
    // order. A statement may come from the script. EngineError with the server's reason when
    // one fails, the rest then not run.
    std::vector<PgResult> RunEach(const std::vector<QByteArray>& statements);

    // Sends commands of owner's ahead, so that the server works on them while owner reads what
    // it has; TakeAhead gives their results, as Run would. Any other exchange first reads them
    // and keeps them for owner; when they fail, recovery (our own commands) runs at once, so
    // that the transaction reads on. One exchange ahead per owner.
    void SendAhead(const QByteArray& commands, const QByteArray& recovery, const void* owner);
    std::vector<PgResult> TakeAhead(const void* owner);
    // Forgets what owner sent ahead, if anything.
    void DropAhead(const void* owner);

    // A cursor name not used before on this connection.
    QByteArray NewCursorName();
    // Closes the cursor with the next exchange, so that a finished query costs no trip.
    void CloseLater(const QByteArray& cursor);

    // text without the URI's passwords.
    QString Clean(const QString& text) const;

private:
    // What was sent ahead, and once read, its results or its failure.
    struct Ahead {
        const void* owner = nullptr;
        bool inFlight = false;
        QByteArray recovery;
        std::vector<PgResult> results;
        std::optional<EngineError> failure;
    };

    PgConnection(pg_conn* connection, QStringList secrets, std::shared_ptr<RunControl> control);
    // EngineError when the run has been stopped: nothing more goes to the server.
    void CheckStop() const;
    // Sends the server a cancel of the query it runs, without waiting for the server.
    void CancelAside();
    // Waits until a result can be read without blocking. While the run is stopped, a cancel
    // goes to the server (once) and the wait is a short one.
    void AwaitResult();
    void Send(const QByteArray& commands);
    std::vector<PgResult> Collect();
    void FinishAhead();
    EngineError Failure(const pg_result* result) const;

    pg_conn* connection;
    QStringList secrets; // the URI's passwords, masked in every text that leaves here
    quint64 cursorCount = 0;
    QByteArrayList pendingCloses; // cursor names
    Ahead ahead; // the exchange sent ahead that is in flight, if any
    std::vector<Ahead> kept; // exchanges sent ahead and read, not yet taken by their owners
    std::shared_ptr<RunControl> control; // none when null
    pg_cancel* cancel = nullptr; // the connection's cancel request
    RunInterrupt::ServerCancel signalCancel; // cancel, as the signal handlers send it
    int signalSlot = -1; // signalCancel's slot in the registry, if any
    bool cancelSent = false;
    bool abandoned = false; // the server has not answered the cancel: no more waiting for it
};

} // namespace dbaccess
