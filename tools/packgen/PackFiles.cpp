/*
 * Writes a pack and its drawn faces to disk in either of two containers. WriteCfc builds the whole
 * file in memory as one run of length-prefixed fields and writes it at once; WriteEip streams the
 * images into a compound file and adds an XML index that refers to them. Both keep the faces in
 * the order given.
 */
#include "PackFiles.h"

#include <QFile>
#include <QtEndian>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>

#include <stdexcept>
#include <string>

namespace {

// Converts explicitly, so the file is little-endian whatever the host's byte order.
void Append16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void Append32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, not just a file that can't be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void WriteStream(GsfOutfile *parent, const char *name, const QByteArray &bytes)
{
    // FALSE asks for a stream; TRUE, as used for Files below, asks for a directory.
    GsfOutput *stream = gsf_outfile_new_child(parent, name, FALSE);
    gsf_output_write(stream, size_t(bytes.size()), reinterpret_cast<const guint8 *>(bytes.constData()));
    gsf_output_close(stream);
    g_object_unref(stream);
}

// Also escapes double quotes, which the attribute values in the XML below depend on. The detour
// through QString is needed because QByteArray has no such function.
QByteArray XmlEscaped(const QByteArray &text)
{
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

} // namespace

void WriteCfc(const QString &path, const TPackDesign &pack, const std::vector<TDrawnFace> &faces)
{
    const QByteArray name(pack.caption);
    QByteArray out("TCFC");
    Append16(out, 2);
    Append16(out, 0);
    Append32(out, quint32(faces.size()));
    // The length takes a single byte, so the caption must not exceed 255 bytes; the same holds for
    // each shortcut and name below. Lengths count UTF-8 bytes, not characters.
    out += char(name.size());
    out += name;
    for (const TDrawnFace &face : faces) {
        out += face.key;
        out += char(face.shortcut.size());
        out += face.shortcut;
        out += char(face.name.size());
        out += face.name;
        Append32(out, quint32(face.image.size()));
        out += face.image;
    }
    WriteFile(path, out);
}

void WriteEip(const QString &path, const TPackDesign &pack, const std::vector<TDrawnFace> &faces)
{
    GError *error = nullptr;
    GsfOutput *output = gsf_output_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!output)
        throw std::runtime_error("cannot create " + path.toStdString());
    GsfOutfile *root = gsf_outfile_msole_new(output);

    QByteArray config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FacePackage version=\"1\" name=\"" +
                        XmlEscaped(QByteArray(pack.caption)) + "\">\n";
    GsfOutfile *files = GSF_OUTFILE(gsf_outfile_new_child(root, "Files", TRUE));
    for (size_t i = 0; i < faces.size(); ++i) {
        // Gives F0001 for the first face. The padding sets a minimum width and doesn't cut, so
        // face 10000 becomes F10000.
        const QByteArray stream = "F" + QByteArray::number(qulonglong(i + 1)).rightJustified(4, '0');
        WriteStream(files, stream.constData(), faces[i].image);
        config += "  <Face key=\"" + faces[i].key + "\" shortcut=\"" + XmlEscaped(faces[i].shortcut) +
                  "\" name=\"" + XmlEscaped(faces[i].name) + "\" file=\"Files/" + stream + "\"/>\n";
    }
    config += "</FacePackage>\n";
    // Children are closed before their parent, and Config is written after the loop because it
    // gathers a line from every face.
    gsf_output_close(GSF_OUTPUT(files));
    g_object_unref(files);
    WriteStream(root, "Config", config);

    // Closing the root completes the compound file's structure, so it must follow the last stream.
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(output);
}
