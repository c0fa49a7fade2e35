// The in-memory registry of the tests.
#include "InMemoryRegistry.h"

#include <cstring>

void InMemoryRegistry::Set(
    const QByteArray& keyName, const QByteArray& valueName, quint32 type, const QByteArray& data)
{
    // Setting the same name again, in whatever letter case, replaces the earlier value.
    keys[keyName.toLower()][valueName.toLower()] = { type, data };
}

long InMemoryRegistry::OpenKey(Key root, const QByteArray& keyName, Key& result)
{
    // Noted before the check, so failed attempts are listed too.
    opened << keyName;
    if (root != HKEY_LOCAL_MACHINE || !keys.contains(keyName.toLower()))
        return ERROR_FILE_NOT_FOUND;
    // Handles count up from 1 and are not reused, so a closed one stays invalid.
    result = nextHandle++;
    open.insert(result, keyName.toLower());
    return ERROR_SUCCESS;
}

long InMemoryRegistry::QueryValue(
    Key key, const QByteArray& valueName, quint32& type, char* data, quint32& size)
{
    if (!open.contains(key))
        return ERROR_INVALID_HANDLE;
    const auto& values = keys[open[key]];
    const auto found = values.find(valueName.toLower());
    if (found == values.end())
        return ERROR_FILE_NOT_FOUND;
    const quint32 length = quint32(found->data.size());
    type = found->type;
    // size comes in as the room in data and goes out as the value's length: for 4 bytes with room
    // for 2, it becomes 4 and data stays untouched.
    if (length > size) {
        size = length;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, found->data.constData(), length);
    size = length;
    return ERROR_SUCCESS;
}

long InMemoryRegistry::CloseKey(Key key)
{
    // Closing the same handle twice gives ERROR_INVALID_HANDLE the second time.
    return open.remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
