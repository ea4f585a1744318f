#pragma once

// The program's stored resources (the packs among them), looked up by type and
// name as the resource exporter asks.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The bytes of one loaded resource. Stored uncompressed they are the
// program's own mapped bytes, not a copy; a compressed one is unpacked into
// memory that this object owns and releases.
class TLoadedResource {
public:
    explicit TLoadedResource(QByteArrayView mapped);
    explicit TLoadedResource(QByteArray unpacked);

    QByteArrayView Bytes() const { return bytes_; }

private:
    QByteArray unpacked_;
    QByteArrayView bytes_;
};

// The program's stored resources, addressed by type name and name as the
// resource tree <root>/<type>/<name>. Both names compare without regard to
// case, so "a" finds a resource stored as "A"; they are names, never paths.
class TResourceModule {
public:
    explicit TResourceModule(QString root = QStringLiteral(":/"));
    virtual ~TResourceModule() = default;

    // The handle of the resource, or nothing when the module holds none of
    // that type and name (an empty name or type holds none).
    virtual std::optional<QString> FindResource(const QString &name, const QString &type) const;
    // Its bytes, or nothing when the resource cannot be loaded.
    virtual std::optional<TLoadedResource> LoadResource(const QString &handle) const;

private:
    QString root_;
};
