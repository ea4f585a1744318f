#pragma once

// What the tests of thumbnails share: huge pictures that cost nothing to
// make, and a stand-in for the decoder that holds every face until the test
// lets it through, so that a test sees what the window does while its
// pictures are still being decoded, whatever the machine's speed.

#include "FaceThumbnail.h"
#include "PackBuilder.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <zlib.h>

// A sound PNG of width x height, 8-bit RGBA, every pixel transparent black,
// as Qt's reader decodes it however small it is asked for: made in a
// moment, and a few hundred kilobytes however big it claims to be. Its image
// data is one row deflated on its own (a full flush leaves nothing for the
// next row to refer to), as many times as there are rows.
inline QByteArray BlankPng(quint32 width, quint32 height)
{
    using namespace PackBuilder;
    QByteArray row(1 + qsizetype(width) * 4, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray block(qsizetype(deflateBound(&stream, uLong(row.size()))) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(row.data());
    stream.avail_in = uInt(row.size());
    stream.next_out = reinterpret_cast<Bytef *>(block.data());
    stream.avail_out = uInt(block.size());
    deflate(&stream, Z_FULL_FLUSH);
    block.resize(block.size() - qsizetype(stream.avail_out));
    deflateEnd(&stream);
    QByteArray data("\x78\xda", 2);
    data.reserve(2 + block.size() * height + 6);
    for (quint32 y = 0; y < height; ++y)
        data += block;
    // The last block, empty; then the Adler-32 of zeros only, whose first
    // sum stays 1 and whose second counts the bytes.
    data += QByteArray("\x03\x00", 2);
    data += Be32(quint32((quint64(row.size()) * height) % 65521) << 16 | 1);
    const QByteArray header = Be32(width) + Be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return Png({Chunk("IHDR", header), Chunk("IDAT", data), Chunk("IEND", {})});
}

class TThumbnailGate {
public:
    // Decodes with FaceThumbnail once the gate is open. Asked on the
    // application's thread, it decodes at once rather than wait for a test
    // that cannot open it, and notes that it was asked there.
    TThumbnailDecoder Decoder()
    {
        return [this](const QString &file, int side) {
            const bool windowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            {
                std::unique_lock<std::mutex> lock(mutex_);
                started_ << file;
                askedOnWindowThread_ = askedOnWindowThread_ || windowThread;
                changed_.notify_all();
                if (!windowThread)
                    changed_.wait_for(lock, std::chrono::milliseconds(HangGuard), [this] { return open_; });
            }
            const QImage picture = FaceThumbnail(file, side);
            const std::lock_guard<std::mutex> lock(mutex_);
            ++finished_;
            changed_.notify_all();
            return picture;
        };
    }

    // Lets every face through, those waiting and those to come.
    void Open()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // Waits, for HangGuard at most, until count faces have reached the gate.
    bool WaitStarted(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(HangGuard),
                                 [&] { return started_.size() >= count; });
    }

    // The faces that reached the gate, in order.
    QStringList Started() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    int Finished() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }
    bool AskedOnWindowThread() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return askedOnWindowThread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    QStringList started_;
    int finished_ = 0;
    bool askedOnWindowThread_ = false;
};
