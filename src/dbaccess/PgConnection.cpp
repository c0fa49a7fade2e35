// Our own commands go as simple queries, so that several travel in one exchange; the script's
// statement goes through the extended protocol, which takes exactly one statement. At most one
// exchange is in flight: one sent ahead is read before any other goes out.
#include "PgConnection.h"

#include "dbaccess/ConnectionUri.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <poll.h>

namespace dbaccess {

namespace {

    // The session's settings. The transaction is read-only on top of the session default, so
    // that no setting that the URI or PGOPTIONS brings can make it writable; it is never
    // committed.
    constexpr const char* SessionSetup
        = "SET default_transaction_read_only = on;"
          "SET DateStyle = 'ISO, YMD';"
          "SET extra_float_digits = 1;"
          "SET bytea_output = 'hex';"
          "BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY";

    // Notices (of a function the query calls, say) are not the user's business here.
    void IgnoreNotice(void*, const char*) { }

    QString Trimmed(const char* text) { return QString::fromUtf8(text ? text : "").trimmed(); }

    // Sends a cancel request; safe in a signal handler (the text goes to the stack).
    int SendCancel(void* cancel)
    {
        char error[256];
        return PQcancel(static_cast<PGcancel*>(cancel), error, sizeof error);
    }

    // How often a wait for the server looks whether the run has been stopped, and how long it
    // waits for the server's answer to a cancel.
    constexpr int StopCheckMs = 100;
    constexpr int CancelAnswerMs = 5000;

    EngineError Stopped()
    {
        return EngineError(QStringLiteral("The run was stopped"), QStringLiteral("interrupted"));
    }

} // namespace

void PgResultClear::operator()(pg_result* result) const { PQclear(result); }

std::shared_ptr<PgConnection> PgConnection::Connect(
    const QString& uri, std::shared_ptr<RunControl> control)
{
    const QByteArray dbname = uri.toUtf8();
    // Earlier keywords yield to the URI's own, later ones override it.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    if (qEnvironmentVariableIsEmpty("PGCONNECT_TIMEOUT")) {
        keys.push_back("connect_timeout");
        values.push_back("10");
    }
    keys.insert(keys.end(), { "dbname", "fallback_application_name", "client_encoding", nullptr });
    values.insert(values.end(), { dbname.constData(), "korvane", "UTF8", nullptr });

    const QStringList secrets = UriSecrets(uri);
    PGconn* handle = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!handle)
        throw EngineError(QStringLiteral("Cannot connect to the database server"),
            QStringLiteral("out of memory"));
    if (PQstatus(handle) != CONNECTION_OK) {
        const QString reason = RedactSecrets(Trimmed(PQerrorMessage(handle)), secrets);
        PQfinish(handle);
        throw EngineError(QStringLiteral("Cannot connect to the database server"), reason);
    }
    PQsetNoticeProcessor(handle, IgnoreNotice, nullptr);
    std::shared_ptr<PgConnection> connection(new PgConnection(handle, secrets, std::move(control)));
    connection->Run(SessionSetup);
    return connection;
}

PgConnection::PgConnection(
    pg_conn* connection, QStringList secrets, std::shared_ptr<RunControl> control)
    : connection(connection)
    , secrets(std::move(secrets))
    , control(std::move(control))
{
    if (!this->control)
        return;
    cancel = PQgetCancel(connection);
    if (cancel) {
        signalCancel = { &SendCancel, cancel };
        signalSlot = this->control->SignalCancels().Add(&signalCancel);
    }
}

PgConnection::~PgConnection()
{
    if (control)
        control->SignalCancels().Remove(signalSlot);
    if (cancel)
        PQfreeCancel(cancel);
    PQfinish(connection);
}

// From a thread of its own, with a request of its own: a server that has stopped answering keeps
// the sender of a cancel waiting without end, and the run does not wait for it.
void PgConnection::CancelAside()
{
    PGcancel* request = PQgetCancel(connection);
    if (!request)
        return;
    try {
        std::thread([request] {
            char error[256];
            PQcancel(request, error, sizeof error);
            PQfreeCancel(request);
        }).detach();
    } catch (const std::system_error&) {
        PQfreeCancel(request); // no thread: the wait below ends the run all the same
    }
}

void PgConnection::CheckStop() const
{
    if (control && control->StopRequested())
        throw Stopped();
}

void PgConnection::AwaitResult()
{
    if (!control)
        return; // PQgetResult waits
    int waitedMs = 0;
    while (PQisBusy(connection)) {
        if (control->StopRequested()) {
            if (!cancelSent) {
                CancelAside();
                cancelSent = true;
            }
            // A server that does not answer the cancel is left, once: the run ends without it.
            if (waitedMs >= CancelAnswerMs || abandoned) {
                abandoned = true;
                throw Stopped();
            }
        }
        pollfd socket { PQsocket(connection), POLLIN, 0 };
        if (socket.fd < 0)
            return; // no connection: PQgetResult says so
        const int ready = ::poll(&socket, 1, StopCheckMs);
        if (ready < 0 && errno != EINTR)
            return; // PQgetResult tells what is wrong
        if (ready == 0 && control->StopRequested())
            waitedMs += StopCheckMs;
        if (ready > 0 && !PQconsumeInput(connection))
            return; // the connection is lost: PQgetResult says so
    }
}

std::vector<PgResult> PgConnection::Run(const QByteArray& commands)
{
    if (ahead.inFlight)
        FinishAhead();
    Send(commands);
    return Collect();
}

void PgConnection::Send(const QByteArray& commands)
{
    CheckStop();
    QByteArray text;
    for (const QByteArray& cursor : pendingCloses)
        text += "CLOSE " + cursor + ';';
    pendingCloses.clear();
    text += commands;
    if (!PQsendQuery(connection, text.constData()))
        throw EngineError(QStringLiteral("The database server cannot be reached"),
            Clean(Trimmed(PQerrorMessage(connection))));
}

// The results of the exchange in flight, up to its end.
std::vector<PgResult> PgConnection::Collect()
{
    std::vector<PgResult> results;
    PgResult failed;
    for (;;) {
        AwaitResult();
        PGresult* raw = PQgetResult(connection);
        if (!raw)
            break;
        PgResult result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            results.push_back(std::move(result));
        else if (!failed)
            failed = std::move(result);
    }
    if (failed)
        throw Failure(failed.get());
    return results;
}

void PgConnection::SendAhead(
    const QByteArray& commands, const QByteArray& recovery, const void* owner)
{
    if (ahead.inFlight)
        FinishAhead();
    ahead = Ahead { owner, false, recovery, {}, std::nullopt };
    try {
        Send(commands);
        ahead.inFlight = true;
    } catch (const EngineError& error) {
        ahead.failure = error;
        FinishAhead();
    }
}

std::vector<PgResult> PgConnection::TakeAhead(const void* owner)
{
    if (ahead.inFlight && ahead.owner == owner)
        FinishAhead();
    const auto found = std::find_if(
        kept.begin(), kept.end(), [owner](const Ahead& a) { return a.owner == owner; });
    if (found == kept.end())
        throw EngineError(QStringLiteral("No records were asked for"));
    Ahead taken = std::move(*found);
    kept.erase(found);
    if (taken.failure)
        throw *taken.failure;
    return std::move(taken.results);
}

void PgConnection::DropAhead(const void* owner)
{
    if (ahead.inFlight && ahead.owner == owner)
        FinishAhead();
    std::erase_if(kept, [owner](const Ahead& a) { return a.owner == owner; });
}

// Reads the exchange in flight into kept.
void PgConnection::FinishAhead()
{
    Ahead done = std::move(ahead);
    ahead = Ahead {};
    if (done.inFlight) {
        done.inFlight = false;
        try {
            done.results = Collect();
        } catch (const EngineError& error) {
            done.failure = error;
            try {
                Run(done.recovery);
            } catch (const EngineError&) {
                // The connection itself is gone; the next exchange says so.
            }
        }
    }
    kept.push_back(std::move(done));
}

std::vector<PgResult> PgConnection::RunEach(const std::vector<QByteArray>& statements)
{
    if (ahead.inFlight)
        FinishAhead();
    CheckStop();
    std::vector<QByteArray> all;
    for (const QByteArray& cursor : pendingCloses)
        all.push_back("CLOSE " + cursor);
    pendingCloses.clear();
    all.insert(all.end(), statements.begin(), statements.end());

    const auto lost = [this] {
        return EngineError(QStringLiteral("The database server cannot be reached"),
            Clean(Trimmed(PQerrorMessage(connection))));
    };
    if (!PQenterPipelineMode(connection))
        throw lost();
    bool sent = true;
    for (const QByteArray& statement : all)
        sent = sent
            && PQsendQueryParams(
                connection, statement.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    sent = sent && PQpipelineSync(connection);

    // Each statement's results end with a null; a statement after a failed one comes back as
    // aborted; the sync point ends the exchange.
    std::vector<PgResult> results;
    PgResult failed;
    bool broken = !sent;
    for (size_t i = 0; sent && i < all.size(); ++i) {
        bool any = false;
        for (;;) {
            AwaitResult();
            PGresult* raw = PQgetResult(connection);
            if (!raw)
                break;
            any = true;
            PgResult result(raw);
            const ExecStatusType status = PQresultStatus(raw);
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
                results.push_back(std::move(result));
            else if (status != PGRES_PIPELINE_ABORTED && !failed)
                failed = std::move(result);
        }
        broken = broken || !any;
    }
    while (sent && !broken) {
        AwaitResult();
        PgResult result(PQgetResult(connection));
        if (!result || PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
            break;
    }
    if (!PQexitPipelineMode(connection))
        broken = true;
    if (failed)
        throw Failure(failed.get());
    if (broken)
        throw lost();
    return results;
}

QByteArray PgConnection::NewCursorName()
{
    return "korvane_cursor_" + QByteArray::number(++cursorCount);
}

void PgConnection::CloseLater(const QByteArray& cursor) { pendingCloses.push_back(cursor); }

QString PgConnection::Clean(const QString& text) const { return RedactSecrets(text, secrets); }

// The server's message, with its detail and hint on lines of their own; libpq's own text when
// the server sent none (a lost connection).
EngineError PgConnection::Failure(const pg_result* result) const
{
    QString primary = Trimmed(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    if (primary.isEmpty())
        primary = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    if (primary.isEmpty())
        primary = Trimmed(PQerrorMessage(connection));
    QString reason = primary;
    for (const int field : { PG_DIAG_MESSAGE_DETAIL, PG_DIAG_MESSAGE_HINT }) {
        const QString extra = Trimmed(PQresultErrorField(result, field));
        if (!extra.isEmpty())
            reason += u'\n' + extra;
    }
    return EngineError(Clean(primary), Clean(reason));
}

} // namespace dbaccess
