// Each query runs on a connection of the database's pool: one that no other query streams from,
// or a new one. A statement is prepared first and runs only when it yields result columns, so
// that SET, CALL, a write or a transaction's end never runs; the session and its transaction
// are read-only besides. Rows are streamed (mysql_use_result) in their text forms, which become
// the same value kinds as PostgreSQL's. A watcher thread kills the running queries on the server
// once the run is stopped; a signal handler shuts their sockets.
#include "MyBackend.h"

#include "PgValues.h"
#include "ServerDatabase.h"
#include "common/Limits.h"
#include "common/RunInterrupt.h"
#include "dbaccess/ConnectionUri.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace dbaccess {

namespace {

    // CheckStop throws this for a requested stop, so that the caller sees the stop and not what it
    // did to a query.
    EngineError Stopped()
    {
        return EngineError(QStringLiteral("The run was stopped"), QStringLiteral("interrupted"));
    }

    // What the URI names, percent-decoded.
    struct MyParams {
        QByteArray host;
        QByteArray user;
        QByteArray password;
        QByteArray database;
        QByteArray socket;
        // 0 leaves the port to the client library.
        unsigned int port = 0;
        unsigned int connectTimeout = 10;
        // 0 means that the URI set no limit, and then the option is not passed on at all; the same
        // goes for writeTimeout.
        unsigned int readTimeout = 0;
        unsigned int writeTimeout = 0;
        std::vector<std::pair<mysql_option, QByteArray>> texts; // ssl_* and default_*
        bool verifyServer = false;
        // Tells "not named in the URI" from "named and off", so that the library's own default
        // holds when the URI says nothing.
        bool verifySet = false;
    };

    QByteArray Decoded(QStringView text) { return QByteArray::fromPercentEncoding(text.toUtf8()); }

    unsigned int Seconds(const QString& name, const QByteArray& value)
    {
        unsigned int seconds = 0;
        const auto [end, error]
            = std::from_chars(value.constData(), value.constData() + value.size(), seconds);
        // The digits must fill the whole text: "10s", "-1", an empty text and a number too large
        // for unsigned int are all refused.
        if (error != std::errc() || end != value.constData() + value.size())
            throw EngineError(QStringLiteral("The connection URI is not valid"),
                QStringLiteral("%1 must be a number of seconds").arg(name));
        return seconds;
    }

    // The URI parameters that are a text option of the client library, as they are named.
    const mysql_option* TextOption(QStringView name)
    {
        static constexpr std::pair<std::u16string_view, mysql_option> Options[] = {
            { u"ssl_ca", MYSQL_OPT_SSL_CA },
            { u"ssl_capath", MYSQL_OPT_SSL_CAPATH },
            { u"ssl_cert", MYSQL_OPT_SSL_CERT },
            { u"ssl_key", MYSQL_OPT_SSL_KEY },
            { u"ssl_cipher", MYSQL_OPT_SSL_CIPHER },
            { u"default_file", MYSQL_READ_DEFAULT_FILE },
            { u"default_group", MYSQL_READ_DEFAULT_GROUP },
        };
        // The address returned is that of an entry in the static table, so it stays valid after
        // the call.
        for (const auto& [spelled, option] : Options) {
            if (name == QStringView(spelled))
                return &option;
        }
        return nullptr;
    }

    // Splits first and decodes each piece afterwards, so that an encoded separator stays part of
    // its piece. "me:a%3Ab@db:3307/shop" gives the user "me", the password "a:b", the host "db",
    // the port 3307 and the database "shop".
    MyParams ParseUri(const QString& uri)
    {
        MyParams params;
        const qsizetype scheme = uri.indexOf(QStringLiteral("://"));
        // The text before "://" is not looked at; uri has to contain it.
        QStringView rest = QStringView(uri).sliced(scheme + 3);
        QStringView query;
        // The query is cut off first, so that a '/' or '@' in a parameter, such as the path of a
        // socket, is not taken for a part of the address.
        if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
            query = rest.sliced(mark + 1);
            rest = rest.first(mark);
        }
        QStringView authority = rest;
        if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
            params.database = Decoded(rest.sliced(slash + 1));
            authority = rest.first(slash);
        }
        // The last '@' separates the host, so a password with an unencoded '@' still comes out
        // whole. Its first ':' ends the user, so a password may hold further colons.
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            const QStringView user = authority.first(at);
            authority = authority.sliced(at + 1);
            const qsizetype colon = user.indexOf(u':');
            params.user = Decoded(colon < 0 ? user : user.first(colon));
            if (colon >= 0)
                params.password = Decoded(user.sliced(colon + 1));
        }
        QStringView host = authority;
        QStringView port;
        // A bracketed host has colons of its own, so it is taken up to its bracket before a port
        // is looked for.
        if (host.startsWith(u'[')) {
            const qsizetype close = host.indexOf(u']');
            if (close < 0)
                throw EngineError(QStringLiteral("The connection URI is not valid"),
                    QStringLiteral("an IPv6 address without its closing \"]\""));
            port = host.sliced(close + 1);
            // The opening bracket is at 0, so close - 1 is the length of what stands between the
            // two.
            host = host.sliced(1, close - 1);
            if (!port.isEmpty() && !port.startsWith(u':'))
                throw EngineError(QStringLiteral("The connection URI is not valid"),
                    QStringLiteral("text after the host"));
            port = port.isEmpty() ? port : port.sliced(1);
        } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
            port = host.sliced(colon + 1);
            host = host.first(colon);
        }
        params.host = Decoded(host);
        if (!port.isEmpty())
            params.port = Seconds(QStringLiteral("The port"), port.toUtf8());
        // Parameters are applied in their order: a repeated one replaces the earlier value, and
        // "password" replaces the one before the '@'. A name without '=' has an empty value.
        for (const QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            const QString name = QString::fromUtf8(Decoded(equals < 0 ? pair : pair.first(equals)));
            const QByteArray value = equals < 0 ? QByteArray() : Decoded(pair.sliced(equals + 1));
            if (name == u"socket" || name == u"unix_socket")
                params.socket = value;
            else if (name == u"password")
                params.password = value;
            else if (name == u"connect_timeout")
                params.connectTimeout = Seconds(name, value);
            else if (name == u"read_timeout")
                params.readTimeout = Seconds(name, value);
            else if (name == u"write_timeout")
                params.writeTimeout = Seconds(name, value);
            else if (const mysql_option* option = TextOption(name))
                params.texts.emplace_back(*option, value);
            else if (name == u"ssl_verify_server_cert") {
                params.verifySet = true;
                // Any value but these three turns the check off.
                params.verifyServer = value == "1" || value == "true" || value == "on";
            } else
                throw EngineError(QStringLiteral("The connection URI is not valid"),
                    QStringLiteral("unknown parameter \"%1\"").arg(name));
        }
        return params;
    }

    // The client library takes null as "not given" and then uses its default or the option file's
    // value.
    const char* OrNull(const QByteArray& text)
    {
        return text.isEmpty() ? nullptr : text.constData();
    }

    // Shuts the socket of a connection, from a signal handler: the server ends a query whose
    // rows it can no longer send.
    int ShutSocket(void* handle)
    {
        // Reads one int and calls shutdown(), which a signal handler may do. The descriptor stays
        // open until mysql_close, so its number cannot pass to another file in the meantime.
        const int fd = *static_cast<const int*>(handle);
        return fd >= 0 ? ::shutdown(fd, SHUT_RDWR) : 0;
    }

    // One session with its read-only transaction. It cannot be copied, since the registered
    // signalCancel holds the address of this object's socket.
    class MyConnection {
    public:
        MyConnection(const MyParams& params, const QStringList& secrets,
            const std::shared_ptr<RunControl>& control);
        ~MyConnection();
        MyConnection(const MyConnection&) = delete;
        MyConnection& operator=(const MyConnection&) = delete;

        MYSQL* Handle() const { return mysql; }
        unsigned long ThreadId() const { return threadId; }
        EngineError Failure() const
        {
            // The message belongs to the handle and later calls on it replace it, so callers make
            // the error before they do anything else with the connection. Secrets of the URI are
            // struck out of it.
            return EngineError(QStringLiteral("The server refused the query"),
                RedactSecrets(QString::fromUtf8(mysql_error(mysql)), secrets));
        }
        // For statements that yield no rows: no result is fetched here, and an unread one would
        // block the next query.
        void Run(const char* sql)
        {
            if (mysql_real_query(mysql, sql, static_cast<unsigned long>(std::strlen(sql))) != 0)
                throw Failure();
        }
        void Abandon() { ShutSocket(&socket); }
        bool broken = false; // closed rather than lent again

    private:
        MYSQL* mysql;
        QStringList secrets;
        unsigned long threadId = 0;
        // -1 until the connection stands; ShutSocket does nothing with a negative descriptor.
        int socket = -1;
        RunInterrupt::ServerCancel signalCancel;
        RunInterrupt::ServerCancels* cancels = nullptr;
        int signalSlot = -1;
    };

    MyConnection::MyConnection(const MyParams& params, const QStringList& secrets,
        const std::shared_ptr<RunControl>& control)
        : mysql(mysql_init(nullptr))
        , secrets(secrets)
    {
        if (!mysql)
            throw EngineError(QStringLiteral("Out of memory"));
        // Options take effect at the connect, so all of them are set before it. With utf8mb4 the
        // server sends text as full UTF-8, which the recordset then passes on undecoded.
        mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // The server may not ask this program for a file of the user's.
        unsigned int off = 0;
        mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &off);
        mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &params.connectTimeout);
        if (params.readTimeout)
            mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &params.readTimeout);
        if (params.writeTimeout)
            mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &params.writeTimeout);
        for (const auto& [option, value] : params.texts)
            mysql_optionsv(mysql, option, value.constData());
        if (params.verifySet) {
            my_bool verify = params.verifyServer;
            mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        }
        // The flags are 0, so the server does not accept several statements in one text.
        if (!mysql_real_connect(mysql, OrNull(params.host), OrNull(params.user),
                OrNull(params.password), OrNull(params.database), params.port,
                OrNull(params.socket), 0)) {
            // The reason is read before mysql_close frees the handle that holds it. The handle is
            // closed by hand, as no destructor runs for an object whose constructor throws.
            const QString reason = RedactSecrets(QString::fromUtf8(mysql_error(mysql)), secrets);
            mysql_close(mysql);
            throw EngineError(QStringLiteral("The server cannot be reached"), reason);
        }
        threadId = mysql_thread_id(mysql);
        socket = int(mysql_get_socket(mysql));
        if (control) {
            // Registered once the socket is known. From here on a signal can shut it, even during
            // the two statements below.
            signalCancel = { &ShutSocket, &socket };
            cancels = &control->SignalCancels();
            signalSlot = cancels->Add(&signalCancel);
        }
        try {
            // The session setting covers later transactions too, should this one end. The snapshot
            // is taken per connection, so two connections opened at different times can see
            // different data.
            Run("SET SESSION TRANSACTION READ ONLY");
            Run("START TRANSACTION READ ONLY, WITH CONSISTENT SNAPSHOT");
        } catch (...) {
            // The destructor will not run after this throw, so its work is done here, in the same
            // order.
            if (cancels)
                cancels->Remove(signalSlot);
            mysql_close(mysql);
            throw;
        }
    }

    MyConnection::~MyConnection()
    {
        // Removed before the socket closes: afterwards its number may belong to another file,
        // which a signal would then shut.
        if (cancels)
            cancels->Remove(signalSlot);
        mysql_close(mysql);
    }

    // The database: how to connect, the connections no query streams from, and the watcher that
    // kills the running queries once the run is stopped.
    class MyServer {
    public:
        MyServer(MyParams params, QStringList secrets, std::shared_ptr<RunControl> control)
            : params(std::move(params))
            , secrets(std::move(secrets))
            , control(std::move(control))
        {
            // Connecting here makes a wrong address or password fail when the database is opened
            // and not at its first query. It comes before the thread starts, because a throw past
            // a running std::thread would end the program.
            idle.push_back(
                std::make_unique<MyConnection>(this->params, this->secrets, this->control));
            if (this->control)
                watcher = std::thread([this] { Watch(); });
        }
        ~MyServer()
        {
            {
                // Set under the lock that Watch holds when it tests the flag. The thread is joined
                // before the members it uses are destroyed; the idle connections close after that.
                const std::lock_guard lock(mutex);
                ending = true;
            }
            wake.notify_all();
            if (watcher.joinable())
                watcher.join();
        }

        void CheckStop() const
        {
            // Without a control nothing can stop the run.
            if (control && control->StopRequested())
                throw Stopped();
        }

        // Lends a connection to one recordset, which has to give it back through Release. The
        // newest idle one is taken first.
        std::unique_ptr<MyConnection> Acquire()
        {
            CheckStop();
            std::unique_ptr<MyConnection> connection;
            {
                const std::lock_guard lock(mutex);
                if (!idle.empty()) {
                    connection = std::move(idle.back());
                    idle.pop_back();
                }
            }
            // Connected outside the lock: it can take as long as the connect timeout, and Release
            // and the watcher must not wait for that.
            if (!connection)
                connection = std::make_unique<MyConnection>(params, secrets, control);
            const std::lock_guard lock(mutex);
            // From here on the watcher counts this connection's query among those to kill.
            busy.push_back(connection->ThreadId());
            return connection;
        }

        void Release(std::unique_ptr<MyConnection> connection)
        {
            const std::lock_guard lock(mutex);
            // The connection must have come from Acquire, which entered its id; erase needs an
            // entry to remove.
            busy.erase(std::find(busy.begin(), busy.end(), connection->ThreadId()));
            // A connection that is not put back is closed as its owner goes out of scope.
            if (!connection->broken && !ending)
                idle.push_back(std::move(connection));
        }

        const QStringList& Secrets() const { return secrets; }

    private:
        // Once the run is stopped, every query that runs is killed from a connection of its own.
        void Watch()
        {
            std::unique_lock lock(mutex);
            while (!ending) {
                // The stop request does not notify wake, so it is polled every 50 ms. The
                // destructor notifies, which ends the wait early.
                wake.wait_for(lock, std::chrono::milliseconds(50));
                if (ending || !control->StopRequested())
                    continue;
                // Copied so that the lock is free while the kills go over the network; recordsets
                // can return their connections meanwhile.
                const std::vector<unsigned long> running = busy;
                lock.unlock();
                KillQueries(running);
                lock.lock();
                return;
            }
        }

        void KillQueries(const std::vector<unsigned long>& running) noexcept
        {
            if (running.empty())
                return;
            // A separate connection, because one with a running query or unread rows takes no
            // other command. Failures are ignored: the run is ending, and this runs on a thread
            // that must not throw.
            MYSQL* side = mysql_init(nullptr);
            if (!side)
                return;
            // Five seconds for connecting and for each read, so that a silent server does not hold
            // up the watcher, which the destructor waits for.
            unsigned int timeout = 5;
            mysql_optionsv(side, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
            mysql_optionsv(side, MYSQL_OPT_READ_TIMEOUT, &timeout);
            if (mysql_real_connect(side, OrNull(params.host), OrNull(params.user),
                    OrNull(params.password), nullptr, params.port, OrNull(params.socket), 0)) {
                for (const unsigned long id : running) {
                    // KILL QUERY ends the statement and leaves the session open. It returns no
                    // rows, so the next one can follow directly.
                    const QByteArray kill = "KILL QUERY " + QByteArray::number(qulonglong(id));
                    mysql_real_query(
                        side, kill.constData(), static_cast<unsigned long>(kill.size()));
                }
            }
            mysql_close(side);
        }

        MyParams params;
        QStringList secrets;
        std::shared_ptr<RunControl> control;
        std::mutex mutex;
        std::condition_variable wake;
        bool ending = false;
        std::vector<std::unique_ptr<MyConnection>> idle;
        // Entered by Acquire and removed by Release, under the mutex; Watch copies it.
        std::vector<unsigned long> busy; // the thread ids of the connections lent
        std::thread watcher;
    };

    // Chooses how View reads the text of a column. The names are PostgreSQL's kinds, so that
    // PgValue can make the values for both servers.
    PgColumn ColumnOf(const MYSQL_FIELD& field)
    {
        switch (field.type) {
        case MYSQL_TYPE_TINY:
            // BOOL and BOOLEAN are TINYINT(1).
            return field.length == 1 ? PgColumn::Boolean : PgColumn::Integer;
        // BIT(1) is a yes/no value; BIT(8) and other widths arrive as raw bytes.
        case MYSQL_TYPE_BIT:
            return field.length == 1 ? PgColumn::Boolean : PgColumn::Bytes;
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_YEAR:
            return PgColumn::Integer;
        // 18446744073709551615 would not fit the signed 64 bits of an Integer, and a double would
        // round it.
        case MYSQL_TYPE_LONGLONG:
            // Beyond the signed range an unsigned value is exact as a decimal.
            return (field.flags & UNSIGNED_FLAG) ? PgColumn::Decimal : PgColumn::Integer;
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return PgColumn::Real;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return PgColumn::Decimal;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return PgColumn::Date;
        case MYSQL_TYPE_TIME:
            return PgColumn::Time;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            return PgColumn::Timestamp;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            // Character set 63 is "binary": bytes, not text.
            return field.charsetnr == 63 ? PgColumn::Bytes : PgColumn::Text;
        case MYSQL_TYPE_GEOMETRY:
            return PgColumn::Bytes;
        default:
            return PgColumn::Text;
        }
    }

    // A forward-only reader over one lent connection. The constructor runs the query and stands on
    // the first row, MoveNext replaces the row, and Finish gives the connection back.
    class MyRecordset final : public Recordset {
    public:
        MyRecordset(std::shared_ptr<MyServer> server, const QString& sql);
        ~MyRecordset() override;

        void MoveFirst() override
        {
            // The rows are streamed and not kept, so there is no way back. Before the first
            // MoveNext the recordset already stands on the first row, and the call is a mere
            // check.
            if (position != 0)
                throw EngineError(QStringLiteral("The records of a query are read once"));
            if (eof)
                throw EngineError::NoRecords();
        }
        void MoveNext() override;
        bool Eof() const override { return eof; }
        const std::vector<Field>& Fields() override;
        bool NamesAre(const std::vector<QString>& names) override
        {
            return std::equal(fields.begin(), fields.end(), names.begin(), names.end(),
                [](const Field& field, const QString& name) { return field.Name() == name; });
        }
        FieldView View(size_t column) override;

    private:
        void Fetch();
        void Finish();

        std::shared_ptr<MyServer> server;
        std::unique_ptr<MyConnection> connection;
        MYSQL_RES* result = nullptr;
        // row and lengths belong to result and hold until the next fetch, and so do the views made
        // from them.
        MYSQL_ROW row = nullptr;
        unsigned long* lengths = nullptr;
        bool eof = false;
        qint64 position = 0;
        // The position whose values fields holds; -1 as none was filled yet.
        qint64 fieldsPosition = -1;
        std::vector<Field> fields;
        std::vector<PgColumn> columns;
        // Owns the values that View has to build, one per column, because a FieldView refers to
        // data and does not keep it.
        std::vector<Variant> held;
    };

    MyRecordset::MyRecordset(std::shared_ptr<MyServer> server, const QString& sql)
        : server(std::move(server))
        , connection(this->server->Acquire())
    {
        // A throw in this constructor skips the destructor, so the error paths below return the
        // connection themselves.
        const QByteArray text = sql.toUtf8();
        MYSQL* mysql = connection->Handle();
        // Only a statement that yields result columns runs.
        MYSQL_STMT* statement = mysql_stmt_init(mysql);
        if (!statement)
            throw EngineError(QStringLiteral("Out of memory"));
        if (mysql_stmt_prepare(statement, text.constData(), static_cast<unsigned long>(text.size()))
            != 0) {
            // The message is copied before the statement that holds it is closed. The connection
            // is still usable after a refused prepare and goes back to the pool.
            const EngineError error(QStringLiteral("The server refused the query"),
                RedactSecrets(
                    QString::fromUtf8(mysql_stmt_error(statement)), this->server->Secrets()));
            mysql_stmt_close(statement);
            this->server->Release(std::move(connection));
            throw error;
        }
        // Preparing does not execute, yet it tells the number of result columns: two for "SELECT
        // a, b", none for an INSERT, which is refused here.
        const unsigned int columnCount = mysql_stmt_field_count(statement);
        mysql_stmt_close(statement);
        if (columnCount == 0) {
            this->server->Release(std::move(connection));
            throw EngineError(QStringLiteral("The database is open for reading only; the statement "
                                             "yields no records"));
        }
        // Sent again as plain text, because the prepared form would return its rows in the binary
        // protocol and View reads text.
        if (mysql_real_query(mysql, text.constData(), static_cast<unsigned long>(text.size()))
            != 0) {
            const EngineError error = connection->Failure();
            this->server->Release(std::move(connection));
            throw error;
        }
        result = mysql_use_result(mysql);
        // The query ran but its rows cannot be read, so the state of the session is unknown and it
        // is not lent again.
        if (!result) {
            const EngineError error = connection->Failure();
            connection->broken = true;
            this->server->Release(std::move(connection));
            throw error;
        }
        const unsigned int count = mysql_num_fields(result);
        const MYSQL_FIELD* described = mysql_fetch_fields(result);
        for (unsigned int i = 0; i < count; ++i) {
            // The values stay empty until Fields is called; the names and the count are needed
            // from the start, by NamesAre and by the range check in View.
            fields.emplace_back(
                TextFromUtf8(QByteArrayView(described[i].name, described[i].name_length)),
                Variant());
            columns.push_back(ColumnOf(described[i]));
        }
        held.resize(count);
        try {
            // Reads the first row, so that Eof is right before any move. An empty result sets eof
            // and is no error.
            Fetch();
        } catch (const EngineError&) {
            Finish();
            throw;
        }
    }

    MyRecordset::~MyRecordset() { Finish(); }

    // Gives the connection back: at the end of its rows as it is, midway closed, since the
    // rest of the rows would have to be read first.
    void MyRecordset::Finish()
    {
        // The connection is moved out at the end, so a second call, as from the destructor, does
        // nothing.
        if (!connection)
            return;
        if (result) {
            if (!eof) {
                // Freeing the result would read the rest of it first: the socket is shut, so
                // that the server ends the query, and the connection is closed.
                connection->Abandon();
                connection->broken = true;
            }
            // The rows use the connection, so the result is freed before the connection goes back
            // to the pool.
            mysql_free_result(result);
            result = nullptr;
        }
        server->Release(std::move(connection));
    }

    void MyRecordset::Fetch()
    {
        server->CheckStop();
        row = mysql_fetch_row(result);
        // Null stands for the end of the rows as well as for an error; mysql_errno tells them
        // apart.
        if (!row) {
            eof = true;
            if (mysql_errno(connection->Handle()) != 0) {
                const EngineError error = connection->Failure();
                connection->broken = true;
                mysql_free_result(result);
                result = nullptr;
                // A killed query or a shut socket shows up here as a server error. If a stop was
                // requested, that is reported in place of the error it caused.
                server->CheckStop();
                throw error;
            }
            return;
        }
        lengths = mysql_fetch_lengths(result);
        // A value past the bound that every database's values keep ends the query, with the
        // words SQLite gives where its length limit refuses one.
        for (size_t i = 0; i < columns.size(); ++i) {
            // A value of exactly Limits::TextSize bytes still passes.
            if (qint64(lengths[i]) > Limits::TextSize) {
                eof = true;
                throw EngineError(QStringLiteral("string or blob too big"));
            }
        }
    }

    void MyRecordset::MoveNext()
    {
        if (eof)
            throw EngineError(QStringLiteral("No current record"));
        // Counted before the fetch, so that Fields sees its values as those of an earlier row.
        ++position;
        Fetch();
    }

    const std::vector<Field>& MyRecordset::Fields()
    {
        if (eof)
            throw EngineError(QStringLiteral("No current record"));
        // The values are copied out of the row once, on the first call for a position; a caller
        // that uses View alone does not pay for the copies.
        if (fieldsPosition != position) {
            for (size_t i = 0; i < fields.size(); ++i)
                fields[i].SetValue(View(i).ToVariant());
            fieldsPosition = position;
        }
        return fields;
    }

    // Text and integers as the server sent them; every other kind made by the column's type.
    FieldView MyRecordset::View(size_t column)
    {
        if (eof)
            throw EngineError(QStringLiteral("No current record"));
        if (column >= fields.size())
            throw EngineError(QStringLiteral("No such field"));
        // A null pointer is SQL's NULL. An empty text has a pointer and the length 0.
        if (!row[column])
            return FieldView {};
        // The length comes from the server, as the bytes may include zeros.
        const std::string_view text(row[column], lengths[column]);
        switch (columns[column]) {
        case PgColumn::Text:
            // Points into the row without a copy, so it holds until the next MoveNext.
            return FieldView { Variant::Kind::Text, 0,
                QByteArrayView(text.data(), qsizetype(text.size())), nullptr };
        case PgColumn::Integer: {
            qint64 value = 0;
            const auto [end, error]
                = std::from_chars(text.data(), text.data() + text.size(), value);
            // A number that does not fit 64 bits, or text after the digits, leaves the switch and
            // is left to PgValue.
            if (error == std::errc() && end == text.data() + text.size())
                return FieldView { Variant::Kind::Integer, value, {}, nullptr };
            break;
        }
        case PgColumn::Boolean:
            // BIT(1) arrives as one byte, 0 or 1; TINYINT(1) as its digits.
            if (text.size() == 1 && (text[0] == '\0' || text[0] == '\1'))
                held[column] = Variant::FromBoolean(text[0] == '\1');
            else if (text == "0" || text == "1")
                held[column] = Variant::FromBoolean(text == "1");
            else
                held[column] = PgValue(PgColumn::Integer, text);
            return FieldView::Of(held[column]);
        case PgColumn::Bytes:
            held[column] = Variant::FromBlob(QByteArray(text.data(), qsizetype(text.size())));
            return FieldView::Of(held[column]);
        default:
            break;
        }
        // Calling View again for this column overwrites held[column], so an earlier view of it
        // should be used up by then.
        held[column] = PgValue(columns[column], text);
        return FieldView::Of(held[column]);
    }

} // namespace

std::unique_ptr<Database> OpenMyDatabase(const QString& uri, std::shared_ptr<RunControl> control)
{
    // mysql_library_init must not run in two threads at once; a static local is initialized once,
    // with other callers waiting. Its result is kept, so a failed start is reported on each later
    // call too.
    static const int initialized = mysql_library_init(0, nullptr, nullptr);
    if (initialized != 0)
        throw EngineError(QStringLiteral("The MariaDB client library cannot start"));
    // Collected from the URI as it was given and passed to MyServer, whose connections strike them
    // out of the server's messages.
    const QStringList secrets = UriSecrets(uri);
    MyParams params = ParseUri(uri);
    // Each recordset shares the MyServer, so the pool and the watcher last until the database and
    // its last recordset are gone.
    return std::make_unique<ServerDatabase<MyServer, MyRecordset>>(
        std::make_shared<MyServer>(std::move(params), secrets, std::move(control)));
}

} // namespace dbaccess
