#include "JPEGImage.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// What decoding one picture may cost. The largest picture the program shows
// is the help picture drawn for 2x screens, 1472 x 1198 (1.8 million pixels);
// a header that claims more than this is refused before any memory is taken
// for it. Memory is bounded for what a picture of that size needs.
//
// The work is bounded too: a progressive picture's every scan passes over
// the blocks of its components again, so the cost grows with scans x blocks,
// and every bit of successive approximation adds a pass over every
// coefficient sent so far. The help pictures are baseline, of one scan;
// libjpeg's own progression writes ten, refining each coefficient at most
// twice. More scans, deeper refinement and arithmetic coding (whose every
// block costs decoding even where a file holds almost no bytes) serve no
// picture the program shows and are refused; within these bounds any input
// of up to 1 MB decodes in a few tens of milliseconds.
constexpr unsigned long long MaximumPixels = 2'000'000;
constexpr int MaximumScans = 16;
constexpr int MaximumRefinementBit = 3;
constexpr long MaximumMemory = 64l << 20;

// libjpeg's own error handler ends the process. This one jumps back to the
// decoder with libjpeg's message instead.
struct TErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Fail(j_common_ptr info)
{
    auto *errors = reinterpret_cast<TErrorManager *>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg reports corrupt data as warnings and decodes on, filling in grey;
// here they are errors. Extraneous bytes before a marker stay accepted:
// ordinary files carry them.
void Warn(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        Fail(info);
    default:
        break;
    }
}

[[noreturn]] void Refuse(j_common_ptr info, const char *why)
{
    auto *errors = reinterpret_cast<TErrorManager *>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "%s", why);
    std::longjmp(errors->jump, 1);
}

// Called as each scan is read, before its blocks are.
void BoundScans(j_common_ptr info)
{
    const auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > MaximumScans)
        Refuse(info, "JPEG picture of more scans than any picture shown");
    if (decompress->Al > MaximumRefinementBit)
        Refuse(info, "JPEG picture refined in more steps than any picture shown");
}

// Everything the decoder touches after setjmp lives here, outside its frame.
struct TDecoder {
    jpeg_decompress_struct info;
    TErrorManager errors;
    jpeg_progress_mgr progress;
    QImage image;
};

// Returns false, with the reason in decoder.errors.message, when the data
// cannot be decoded. No object with a destructor lives in this frame.
bool Decode(TDecoder &decoder, const unsigned char *data, unsigned long size)
{
    jpeg_decompress_struct &info = decoder.info;
    info.err = jpeg_std_error(&decoder.errors.manager);
    decoder.errors.manager.error_exit = Fail;
    decoder.errors.manager.emit_message = Warn;
    if (setjmp(decoder.errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = MaximumMemory;
    decoder.progress.progress_monitor = BoundScans;
    info.progress = &decoder.progress;
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
        info.jpeg_color_space != JCS_RGB) {
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                      "Unsupported JPEG colour space (%d components)", info.num_components);
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (info.arith_code) {
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message, "Arithmetic-coded JPEG picture");
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (static_cast<unsigned long long>(info.image_width) * info.image_height > MaximumPixels) {
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message, "JPEG picture too large (%u x %u)",
                      info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&info);
    decoder.image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGBX8888);
    if (decoder.image.isNull()) {
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message, "Out of memory for the JPEG picture");
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decoder.image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

void TJPEGImage::LoadFromData(QByteArrayView data)
{
    TDecoder decoder{};
    if (!Decode(decoder, reinterpret_cast<const unsigned char *>(data.data()), static_cast<unsigned long>(data.size())))
        throw EJPEG(std::string("JPEG 图片无法解码：") + decoder.errors.message);
    image_ = std::move(decoder.image);
}
