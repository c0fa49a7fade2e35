// The registry as the About box reads it: open a key, read a value, close the key, in the terms
// of the system calls it mirrors (8-bit names, raw value bytes, status codes). On Linux the
// system registry holds no key; tests fill an in-memory one.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class Registry {
public:
    using Key = quint32;
    static constexpr Key HKEY_LOCAL_MACHINE = 0x80000002u;

    // Status codes.
    static constexpr long ERROR_SUCCESS = 0;
    static constexpr long ERROR_FILE_NOT_FOUND = 2;
    static constexpr long ERROR_INVALID_HANDLE = 6;
    static constexpr long ERROR_MORE_DATA = 234;

    // Value types.
    static constexpr quint32 REG_SZ = 1;
    static constexpr quint32 REG_EXPAND_SZ = 2;
    static constexpr quint32 REG_BINARY = 3;
    static constexpr quint32 REG_DWORD = 4;

    virtual ~Registry() = default;
    // Opens the key keyName below root for reading; on success result is its handle.
    virtual long OpenKey(Key root, const QByteArray& keyName, Key& result) = 0;
    // Reads the value valueName of key into data, which holds size bytes. On success type is
    // the value's type and size the number of bytes read; a value longer than size gives
    // ERROR_MORE_DATA and its length in size.
    virtual long QueryValue(
        Key key, const QByteArray& valueName, quint32& type, char* data, quint32& size)
        = 0;
    virtual long CloseKey(Key key) = 0;
};

// The registry of this platform, which has none: no key is found.
class SystemRegistry : public Registry {
public:
    long OpenKey(Key root, const QByteArray& keyName, Key& result) override;
    long QueryValue(
        Key key, const QByteArray& valueName, quint32& type, char* data, quint32& size) override;
    long CloseKey(Key key) override;
};
