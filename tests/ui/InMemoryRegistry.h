// A registry held in memory for tests: keys and values as the tests put them, with a count of
// the keys still open so a test can tell that every opened key was closed.
#pragma once

#include "Registry.h"

#include <QByteArrayList>
#include <QHash>
#include <QMap>

class InMemoryRegistry : public Registry {
public:
    struct Value {
        quint32 type;
        QByteArray data;
    };
    void Set(const QByteArray& keyName, const QByteArray& valueName, quint32 type,
        const QByteArray& data);

    QByteArrayList opened; // the key names opened, in order
    int OpenCount() const { return int(open.size()); }

    long OpenKey(Key root, const QByteArray& keyName, Key& result) override;
    long QueryValue(
        Key key, const QByteArray& valueName, quint32& type, char* data, quint32& size) override;
    long CloseKey(Key key) override;

private:
    // Names are compared without regard to letter case.
    QMap<QByteArray, QMap<QByteArray, Value>> keys; // below HKEY_LOCAL_MACHINE
    QHash<Key, QByteArray> open;
    Key nextHandle = 1;
};
