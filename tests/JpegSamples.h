#pragma once

// JPEG pictures made with libjpeg for the decoder's test and benchmark: the
// kinds a hostile file can take to make decoding costly (many scans over many
// blocks, arithmetic coding, dense data) and the ordinary ones.

#include <QByteArray>

#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace JpegSamples {

enum class TContent { Flat, Noise };
enum class TCoding { Huffman, Arithmetic };

struct TPicture {
    int width = 256;
    int height = 256;
    TContent content = TContent::Noise;
    TCoding coding = TCoding::Huffman;
    int quality = 75;
    // Empty: libjpeg's own script (baseline, or its ten progressive scans).
    std::vector<jpeg_scan_info> scans;
    bool progressive = false;
    // 1: one sample of each component per pixel (no chroma subsampling).
    bool fullChroma = false;
};

// A DC scan of all three components, then one AC scan per coefficient,
// component after component: count scans in all, each valid on its own.
inline std::vector<jpeg_scan_info> SpectralScans(int count)
{
    std::vector<jpeg_scan_info> scans{{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
    for (int component = 0; component < 3 && int(scans.size()) < count; ++component)
        for (int coefficient = 1; coefficient < 64 && int(scans.size()) < count; ++coefficient)
            scans.push_back({1, {component, 0, 0, 0}, coefficient, coefficient, 0, 0});
    return scans;
}

// Successive approximation: the DC and bands of every component's AC
// coefficients sent a bit at a time, from bit deepest down, so that every
// scan after the first of a band refines all the blocks of its component
// again. Bit 10 is the deepest libjpeg allows; with two bands, 77 scans.
inline std::vector<jpeg_scan_info> RefiningScans(int deepest, int bands)
{
    std::vector<jpeg_scan_info> scans{{3, {0, 1, 2, 0}, 0, 0, 0, deepest}};
    for (int bit = deepest - 1; bit >= 0; --bit)
        scans.push_back({3, {0, 1, 2, 0}, 0, 0, bit + 1, bit});
    for (int component = 0; component < 3; ++component)
        for (int band = 0; band < bands; ++band) {
            const int first = 1 + band * 63 / bands;
            const int last = (band + 1) * 63 / bands;
            scans.push_back({1, {component, 0, 0, 0}, first, last, 0, deepest});
            for (int bit = deepest - 1; bit >= 0; --bit)
                scans.push_back({1, {component, 0, 0, 0}, first, last, bit + 1, bit});
        }
    return scans;
}

inline QByteArray Encode(const TPicture &picture)
{
    struct TCompressor {
        jpeg_compress_struct info{};
        jpeg_error_mgr errors{};
        unsigned char *out = nullptr;
        unsigned long size = 0;
        TCompressor()
        {
            // libjpeg's own error handler ends the process: a sample that
            // cannot be encoded is a fault of the sample.
            info.err = jpeg_std_error(&errors);
            jpeg_create_compress(&info);
        }
        ~TCompressor()
        {
            jpeg_destroy_compress(&info);
            std::free(out);
        }
    } encoder;
    jpeg_compress_struct &info = encoder.info;
    jpeg_mem_dest(&info, &encoder.out, &encoder.size);
    info.image_width = JDIMENSION(picture.width);
    info.image_height = JDIMENSION(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, picture.quality, TRUE);
    info.arith_code = picture.coding == TCoding::Arithmetic;
    if (info.arith_code)
        info.optimize_coding = FALSE;
    if (picture.fullChroma)
        for (int component = 0; component < 3; ++component)
            info.comp_info[component].h_samp_factor = info.comp_info[component].v_samp_factor = 1;
    if (picture.progressive)
        jpeg_simple_progression(&info);
    if (!picture.scans.empty()) {
        info.scan_info = picture.scans.data();
        info.num_scans = int(picture.scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(picture.width) * 3, 0xC8);
    quint32 seed = 12345;
    while (info.next_scanline < info.image_height) {
        if (picture.content == TContent::Noise)
            for (unsigned char &sample : row)
                sample = (seed = seed * 1664525u + 1013904223u) >> 24;
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    return QByteArray(reinterpret_cast<const char *>(encoder.out), qsizetype(encoder.size));
}

} // namespace JpegSamples
