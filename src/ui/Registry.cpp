// The system registry of a platform without one.
#include "Registry.h"

long SystemRegistry::OpenKey(Key, const QByteArray&, Key& result)
{
    result = 0;
    return ERROR_FILE_NOT_FOUND;
}

long SystemRegistry::QueryValue(Key, const QByteArray&, quint32&, char*, quint32&)
{
    return ERROR_INVALID_HANDLE;
}

long SystemRegistry::CloseKey(Key) { return ERROR_INVALID_HANDLE; }
