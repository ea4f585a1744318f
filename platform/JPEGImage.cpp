#include "JPEGImage.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// No picture this program shows comes anywhere near this; a header that
// claims more is refused before any memory is taken for it.
constexpr unsigned long long MaximumPixels = 1ull << 26;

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

void Warn(j_common_ptr info, int level)
{
    // A cut-off file would otherwise decode "successfully", padded with grey.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        Fail(info);
}

// Everything the decoder touches after setjmp lives here, outside its frame.
struct TDecoder {
    jpeg_decompress_struct info;
    TErrorManager errors;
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
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
        info.jpeg_color_space != JCS_RGB) {
        std::snprintf(decoder.errors.message, sizeof decoder.errors.message,
                      "Unsupported JPEG colour space (%d components)", info.num_components);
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
