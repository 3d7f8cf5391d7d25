#include "core/ImageReencoding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which expects FILE and size_t declared
#include <cstdlib>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
// After jpeglib.h, whose configuration decides which messages exist.
#include <jerror.h>

#include "core/ErrorLogFile.h"
#include "core/Limits.h"

namespace {

const char kWhere[] = "ReencodeImageAsJPEG";

// Checks the size a picture claims against the limits, then makes its pixel
// buffer, white, so that whatever a decoder leaves uncovered shows white.
// (PNG decodes at four bytes a pixel and then drops the fourth.)
bool AllocatePicture(const char* format, std::uint64_t width, std::uint64_t height, RGBPicture& picture,
                     unsigned bytesPerPixel = 3) {
    using VelquistLimits::kMaxPicturePixels;
    using VelquistLimits::kMaxPictureSide;
    const unsigned long long w = width, h = height;
    if (width == 0 || height == 0) {
        ReportErrorLine(kWhere, "the %s picture has no pixels (%llu x %llu)", format, w, h);
        return false;
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels) {
        ReportErrorLine(kWhere, "the %s picture claims %llu x %llu pixels; at most %u x %u and %llu pixels are read",
                        format, w, h, static_cast<unsigned>(kMaxPictureSide), static_cast<unsigned>(kMaxPictureSide),
                        static_cast<unsigned long long>(kMaxPicturePixels));
        return false;
    }
    try {
        picture.pixels.assign(static_cast<std::size_t>(width * height * bytesPerPixel), 0xFF);
    } catch (const std::bad_alloc&) {
        ReportErrorLine(kWhere, "no memory for the %llu x %llu pixels of the %s picture", w, h, format);
        return false;
    }
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    return true;
}

bool Refuse(const char* format, const char* reason) {
    ReportErrorLine(kWhere, "damaged %s picture: %s", format, reason && *reason ? reason : "unreadable");
    return false;
}

// ---------------------------------------------------------------------------
// libpng and libjpeg report errors by longjmp: their default handlers print
// and abort or exit the process, ours jump back to the call that started the
// work. Every function below that calls setjmp holds no object with a
// destructor, so the jump skips nothing; such objects live in its caller.

// ---------------------------------------------------------------------------
// PNG, through libpng. (Its simplified reader is not used: it misplaces the
// rows of 16-bit interlaced pictures.)

struct PNGSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

void ReadPNGBytes(png_structp png, png_bytep target, png_size_t count) {
    PNGSource* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "the data ends early");
    std::memcpy(target, source->data + source->position, count);
    source->position += count;
}

class PNGReader {
public:
    PNGReader(const unsigned char* data, std::size_t size) : m_png(nullptr), m_info(nullptr) {
        m_source.data = data;
        m_source.size = size;
        m_source.position = 0;
        m_message[0] = '\0';
    }
    ~PNGReader() {
        if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    PNGReader(const PNGReader&) = delete;
    PNGReader& operator=(const PNGReader&) = delete;

    // Reads the chunks before the pixel data only, so the size is known (and
    // checked) before anything the size of the picture is allocated.
    bool ReadHeader() {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        if (m_png) m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info) {
            std::snprintf(m_message, sizeof m_message, "libpng could not start");
            return false;
        }
        return ReadInfo();
    }

    // rows: one pointer per row, each to width x 4 bytes.
    bool ReadPixels(png_bytep* rows) {
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_read_image(m_png, rows);
        png_read_end(m_png, nullptr);
        return true;
    }

    std::uint32_t Width() const { return png_get_image_width(m_png, m_info); }
    std::uint32_t Height() const { return png_get_image_height(m_png, m_info); }
    std::size_t RowBytes() const { return png_get_rowbytes(m_png, m_info); }
    const char* Message() const { return m_message; }

private:
    static void OnError(png_structp png, png_const_charp message) {
        PNGReader* reader = static_cast<PNGReader*>(png_get_error_ptr(png));
        std::snprintf(reader->m_message, sizeof reader->m_message, "%s", message);
        png_longjmp(png, 1);
    }
    // Warnings (a bad ancillary chunk, dropped) leave the pixels whole.
    static void OnWarning(png_structp, png_const_charp) {}

    bool ReadInfo() {
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_set_read_fn(m_png, &m_source, ReadPNGBytes);
        png_read_info(m_png, m_info);
        // Every kind of PNG comes out as 8-bit RGBA: palettes, grey, low and
        // 16-bit depths and the transparent colour of tRNS are expanded.
        png_set_expand(m_png);
        png_set_scale_16(m_png);
        png_set_gray_to_rgb(m_png);
        png_set_add_alpha(m_png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(m_png);
        png_read_update_info(m_png, m_info);
        return true;
    }

    PNGSource m_source;
    png_structp m_png;
    png_infop m_info;
    char m_message[200];
};

// RGBA to RGB over white, in place: each RGB pixel is written at or before
// the RGBA pixel it comes from.
void LayOverWhite(RGBPicture& picture) {
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    unsigned char* pixels = picture.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned alpha = pixels[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            pixels[3 * i + c] =
                static_cast<unsigned char>((pixels[4 * i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    picture.pixels.resize(count * 3);
}

std::uint32_t ReadBE32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// Walks the chunks (length, type, data, CRC) up to IEND: a chunk claiming
// more data than the input still holds is refused here, since libpng
// allocates (and clears) a chunk's whole claim before it reads a byte of
// it. What is shorter or malformed otherwise is left to libpng.
bool CheckPNGChunkLengths(const unsigned char* data, std::size_t size) {
    const std::size_t kSignatureBytes = 8, kChunkHeaderBytes = 8;
    for (std::size_t at = kSignatureBytes; size - at >= kChunkHeaderBytes;) {
        const std::uint32_t length = ReadBE32(data + at);
        char type[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = data[at + 4 + i];
            type[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '?';
        }
        at += kChunkHeaderBytes;
        if (length > size - at) {
            char reason[120];
            std::snprintf(reason, sizeof reason, "the %s chunk claims %lu bytes; %zu are left", type,
                          static_cast<unsigned long>(length), size - at);
            return Refuse("PNG", reason);
        }
        if (std::strcmp(type, "IEND") == 0) break;
        at += length;
        if (size - at < 4) break;  // the CRC
        at += 4;
    }
    return true;
}

bool DecodePNG(const unsigned char* data, std::size_t size, RGBPicture& picture) {
    if (!CheckPNGChunkLengths(data, size)) return false;
    PNGReader reader(data, size);
    if (!reader.ReadHeader()) return Refuse("PNG", reader.Message());
    if (!AllocatePicture("PNG", reader.Width(), reader.Height(), picture, 4)) return false;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    if (reader.RowBytes() != stride) return Refuse("PNG", "the rows are not 8-bit RGBA after expansion");
    std::vector<png_bytep> rows(picture.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = picture.pixels.data() + y * stride;
    if (!reader.ReadPixels(rows.data())) return Refuse("PNG", reader.Message());
    LayOverWhite(picture);
    return true;
}

// ---------------------------------------------------------------------------
// JPEG, read and written through libjpeg.

// jpeg_error_mgr comes first: libjpeg hands back a pointer to it, which is
// then a pointer to the whole.
struct JPEGErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

JPEGErrorManager* ErrorManagerOf(j_common_ptr info) { return reinterpret_cast<JPEGErrorManager*>(info->err); }

[[noreturn]] void OnJPEGError(j_common_ptr info) {
    JPEGErrorManager* manager = ErrorManagerOf(info);
    info->err->format_message(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// libjpeg decodes on past broken or missing pixel data, painting grey where
// it is lost; such a picture is refused rather than kept half grey. Other
// warnings (stray bytes between segments, odd metadata) leave the pixels
// whole.
bool IsDamageWarning(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION: return true;
        default: return false;
    }
}

void OnJPEGMessage(j_common_ptr info, int level) {
    if (level < 0 && IsDamageWarning(info->err->msg_code)) OnJPEGError(info);
}

void IgnoreJPEGOutput(j_common_ptr) {}

void InstallErrorManager(JPEGErrorManager& manager) {
    std::memset(&manager, 0, sizeof manager);
    jpeg_std_error(&manager.base);
    manager.base.error_exit = OnJPEGError;
    manager.base.emit_message = OnJPEGMessage;
    manager.base.output_message = IgnoreJPEGOutput;
}

void LimitJPEGScans(j_common_ptr info) {
    if (!info->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= VelquistLimits::kMaxJPEGScans) return;
    JPEGErrorManager* manager = ErrorManagerOf(info);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", VelquistLimits::kMaxJPEGScans);
    std::longjmp(manager->jump, 1);
}

// Adobe's CMYK JPEGs (the only common kind) store the inks inverted: 255 is
// no ink, so each channel times the black one gives the light left.
void InvertedCMYKToRGB(const unsigned char* cmyk, std::uint32_t width, unsigned char* rgb) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>((cmyk[c] * k + 127) / 255);
    }
}

class JPEGReader {
public:
    JPEGReader() {
        std::memset(&m_info, 0, sizeof m_info);
        std::memset(&m_progress, 0, sizeof m_progress);
        InstallErrorManager(m_error);
        m_info.err = &m_error.base;
        m_progress.progress_monitor = LimitJPEGScans;
    }
    // Safe on a never-created decompressor: it frees only what was made.
    ~JPEGReader() { jpeg_destroy_decompress(&m_info); }
    JPEGReader(const JPEGReader&) = delete;
    JPEGReader& operator=(const JPEGReader&) = delete;

    // Reads the segments up to the first scan: size and colour space.
    bool ReadHeader(const unsigned char* data, std::size_t size) {
        if (setjmp(m_error.jump)) return false;
        jpeg_create_decompress(&m_info);
        m_info.progress = &m_progress;
        jpeg_mem_src(&m_info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&m_info, TRUE);
        // Grey and YCbCr come out as RGB; CMYK and YCCK as CMYK, made RGB here.
        const bool inks = m_info.jpeg_color_space == JCS_CMYK || m_info.jpeg_color_space == JCS_YCCK;
        m_info.out_color_space = inks ? JCS_CMYK : JCS_RGB;
        return true;
    }

    // Decodes into picture (sized from the header); row holds one decoded row
    // of four bytes a pixel.
    bool ReadPixels(unsigned char* row, RGBPicture& picture) {
        if (setjmp(m_error.jump)) return false;
        jpeg_start_decompress(&m_info);
        const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
        while (m_info.output_scanline < m_info.output_height) {
            unsigned char* target = picture.pixels.data() + m_info.output_scanline * stride;
            JSAMPROW rows[1] = {row};
            if (jpeg_read_scanlines(&m_info, rows, 1) != 1) return false;
            if (m_info.output_components == 4)
                InvertedCMYKToRGB(row, picture.width, target);
            else
                std::memcpy(target, row, stride);
        }
        jpeg_finish_decompress(&m_info);
        return true;
    }

    const char* Message() const { return m_error.message; }

    jpeg_decompress_struct m_info;
    JPEGErrorManager m_error;
    jpeg_progress_mgr m_progress;
};

bool DecodeJPEG(const unsigned char* data, std::size_t size, RGBPicture& picture) {
    JPEGReader reader;
    if (!reader.ReadHeader(data, size)) return Refuse("JPEG", reader.Message());
    if (!AllocatePicture("JPEG", reader.m_info.image_width, reader.m_info.image_height, picture)) return false;
    std::vector<unsigned char> row(static_cast<std::size_t>(picture.width) * 4);
    if (!reader.ReadPixels(row.data(), picture)) return Refuse("JPEG", reader.Message());
    return true;
}

// A destination that grows one malloc'd buffer; the writer frees it. (The
// library's memory destination can leave its caller a freed pointer when an
// error stops it after the buffer has grown.)
struct JPEGOutput {
    jpeg_destination_mgr base;  // first, as with the error manager
    unsigned char* buffer;
    std::size_t capacity;
};

JPEGOutput* OutputOf(j_compress_ptr info) { return reinterpret_cast<JPEGOutput*>(info->dest); }

void StartJPEGOutput(j_compress_ptr info) {
    JPEGOutput* output = OutputOf(info);
    const std::size_t initial = 64 * 1024;
    output->buffer = static_cast<unsigned char*>(std::malloc(initial));
    if (!output->buffer) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    output->capacity = initial;
    output->base.next_output_byte = output->buffer;
    output->base.free_in_buffer = initial;
}

boolean GrowJPEGOutput(j_compress_ptr info) {
    JPEGOutput* output = OutputOf(info);
    const std::size_t used = output->capacity;  // libjpeg asks only when the buffer is full
    unsigned char* grown = static_cast<unsigned char*>(std::realloc(output->buffer, used * 2));
    if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    output->buffer = grown;
    output->capacity = used * 2;
    output->base.next_output_byte = grown + used;
    output->base.free_in_buffer = used;
    return TRUE;
}

void EndJPEGOutput(j_compress_ptr) {}

class JPEGWriter {
public:
    JPEGWriter() {
        std::memset(&m_info, 0, sizeof m_info);
        std::memset(&m_output, 0, sizeof m_output);
        InstallErrorManager(m_error);
        m_info.err = &m_error.base;
        m_output.base.init_destination = StartJPEGOutput;
        m_output.base.empty_output_buffer = GrowJPEGOutput;
        m_output.base.term_destination = EndJPEGOutput;
    }
    ~JPEGWriter() {
        jpeg_destroy_compress(&m_info);
        std::free(m_output.buffer);
    }
    JPEGWriter(const JPEGWriter&) = delete;
    JPEGWriter& operator=(const JPEGWriter&) = delete;

    bool Write(const RGBPicture& picture) {
        if (setjmp(m_error.jump)) return false;
        jpeg_create_compress(&m_info);
        m_info.dest = &m_output.base;
        m_info.image_width = picture.width;
        m_info.image_height = picture.height;
        m_info.input_components = 3;
        m_info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&m_info);  // baseline, Huffman, JFIF, YCbCr
        jpeg_set_quality(&m_info, 100, TRUE);
        for (int c = 0; c < m_info.num_components; ++c) {
            m_info.comp_info[c].h_samp_factor = 1;
            m_info.comp_info[c].v_samp_factor = 1;
        }
        jpeg_start_compress(&m_info, TRUE);
        const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
        while (m_info.next_scanline < m_info.image_height) {
            JSAMPROW rows[1] = {const_cast<unsigned char*>(picture.pixels.data()) + m_info.next_scanline * stride};
            jpeg_write_scanlines(&m_info, rows, 1);
        }
        jpeg_finish_compress(&m_info);
        return true;
    }

    const unsigned char* Bytes() const { return m_output.buffer; }
    std::size_t Size() const { return m_output.capacity - m_output.base.free_in_buffer; }
    const char* Message() const { return m_error.message; }

private:
    jpeg_compress_struct m_info;
    JPEGErrorManager m_error;
    JPEGOutput m_output;
};

// ---------------------------------------------------------------------------
// GIF, through giflib, read record by record so that only the first frame is
// decoded (giflib's whole-file reader would hold every frame).

struct GIFSource {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

int ReadGIFBytes(GifFileType* gif, GifByteType* buffer, int length) {
    GIFSource* source = static_cast<GIFSource*>(gif->UserData);
    if (length <= 0) return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(length), source->size - source->position);
    std::memcpy(buffer, source->data + source->position, count);
    source->position += count;
    return static_cast<int>(count);
}

class GIFReader {
public:
    explicit GIFReader(GifFileType* gif) : m_gif(gif) {}
    ~GIFReader() {
        int ignored = 0;
        if (m_gif) DGifCloseFile(m_gif, &ignored);
    }
    GIFReader(const GIFReader&) = delete;
    GIFReader& operator=(const GIFReader&) = delete;

private:
    GifFileType* m_gif;  // owned
};

bool RefuseGIF(int error) { return Refuse("GIF", GifErrorString(error)); }

// Reads one extension with all its blocks; a graphic control extension names
// the transparent colour of the frame that follows.
bool ReadGIFExtension(GifFileType* gif, int& transparentIndex) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    // block[0] is the block's length; flags at 1, delay at 2-3, index at 4.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) transparentIndex = (block[1] & 0x01) ? block[4] : -1;
    while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

// The picture row of the line-th line sent: an interlaced frame sends every
// 8th row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
int GIFFrameRow(int line, int height, bool interlaced) {
    if (!interlaced) return line;
    static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int rows = kStart[pass] < height ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (line < rows) return kStart[pass] + line * kStep[pass];
        line -= rows;
    }
    return -1;
}

// Paints one decoded line; transparent pixels keep the white beneath, and
// an index past the colour table shows black.
void PaintGIFLine(const GifPixelType* line, int count, const ColorMapObject* colours, int transparentIndex,
                  unsigned char* target) {
    for (int x = 0; x < count; ++x, target += 3) {
        const int index = line[x];
        if (index == transparentIndex) continue;
        if (index >= colours->ColorCount) {
            target[0] = target[1] = target[2] = 0;
            continue;
        }
        const GifColorType& colour = colours->Colors[index];
        target[0] = colour.Red;
        target[1] = colour.Green;
        target[2] = colour.Blue;
    }
}

bool DecodeGIFFrame(GifFileType* gif, int transparentIndex, RGBPicture& picture) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return RefuseGIF(gif->Error);
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours) return Refuse("GIF", "the first frame has no colour table");
    if (frame.Width <= 0 || frame.Height <= 0) return Refuse("GIF", "the first frame has no pixels");
    // A frame reaching past the logical screen widens the picture rather than
    // losing pixels. All four values are 16-bit fields of the file.
    const std::uint64_t width = std::max<std::int64_t>(gif->SWidth, std::int64_t(frame.Left) + frame.Width);
    const std::uint64_t height = std::max<std::int64_t>(gif->SHeight, std::int64_t(frame.Top) + frame.Height);
    if (!AllocatePicture("GIF", width, height, picture)) return false;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (int sent = 0; sent < frame.Height; ++sent) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return RefuseGIF(gif->Error);
        const std::size_t row = static_cast<std::size_t>(frame.Top + GIFFrameRow(sent, frame.Height, frame.Interlace));
        unsigned char* target = picture.pixels.data() + (row * picture.width + frame.Left) * 3;
        PaintGIFLine(line.data(), frame.Width, colours, transparentIndex, target);
    }
    return true;
}

bool DecodeGIF(const unsigned char* data, std::size_t size, RGBPicture& picture) {
    GIFSource source = {data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadGIFBytes, &error);
    if (!gif) return RefuseGIF(error);
    GIFReader closer(gif);
    int transparentIndex = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return RefuseGIF(gif->Error);
        if (record == IMAGE_DESC_RECORD_TYPE) return DecodeGIFFrame(gif, transparentIndex, picture);
        if (record != EXTENSION_RECORD_TYPE) return Refuse("GIF", "the file holds no image");
        if (!ReadGIFExtension(gif, transparentIndex)) return RefuseGIF(gif->Error);
    }
}

// ---------------------------------------------------------------------------
// BMP, read here: a BITMAPFILEHEADER, a BITMAPINFOHEADER or one of its longer
// successors, an optional colour table and uncompressed rows, each padded to
// four bytes, bottom row first unless the height is negative. Alpha is
// ignored, as Windows itself draws these files opaque.

const std::size_t kBMPFileHeaderBytes = 14;
const std::size_t kBMPInfoHeaderBytes = 40;
const std::uint32_t kBMPUncompressed = 0;  // BI_RGB
const std::uint32_t kBMPBitFields = 3;     // BI_BITFIELDS

std::uint16_t ReadLE16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t ReadLE32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One colour held in a bit mask of a 16- or 32-bit pixel.
struct BMPChannel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 1;
};

BMPChannel MakeBMPChannel(std::uint32_t mask) {
    BMPChannel channel;
    channel.mask = mask;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++channel.shift;
    }
    channel.maximum = mask ? mask : 1;
    return channel;
}

unsigned char BMPChannelValue(const BMPChannel& channel, std::uint32_t pixel) {
    const std::uint64_t value = (pixel & channel.mask) >> channel.shift;
    return static_cast<unsigned char>((value * 255 + channel.maximum / 2) / channel.maximum);
}

struct BMPLayout {
    std::uint32_t width = 0;
    std::uint64_t height = 0;
    bool topDown = false;
    unsigned bitCount = 0;
    BMPChannel channels[3];                  // red, green, blue of 16-, 24- and 32-bit pixels
    const unsigned char* palette = nullptr;  // BGRX entries of 1-, 4- and 8-bit pixels
    std::size_t paletteEntries = 0;
    const unsigned char* rows = nullptr;
    std::size_t stride = 0;
};

bool ReadBMPMasks(const unsigned char* data, std::size_t size, std::uint32_t compression, BMPLayout& layout) {
    std::uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    if (layout.bitCount == 16) {
        masks[0] = 0x7C00;  // 5 bits each
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    if (compression == kBMPBitFields) {
        // Inside the longer headers, or just after BITMAPINFOHEADER: the
        // same offset either way.
        const std::size_t at = kBMPFileHeaderBytes + kBMPInfoHeaderBytes;
        if (size - at < 12) return Refuse("BMP", "the colour masks are truncated");
        for (int c = 0; c < 3; ++c) masks[c] = ReadLE32(data + at + 4 * c);
        if (!masks[0] || !masks[1] || !masks[2]) return Refuse("BMP", "a colour mask is empty");
    }
    for (int c = 0; c < 3; ++c) layout.channels[c] = MakeBMPChannel(masks[c]);
    return true;
}

bool ReadBMPPalette(const unsigned char* data, std::size_t size, std::size_t headerSize, std::uint32_t coloursUsed,
                    std::uint32_t pixelOffset, BMPLayout& layout) {
    const std::size_t start = kBMPFileHeaderBytes + headerSize;
    std::size_t entries = std::size_t(1) << layout.bitCount;
    if (coloursUsed != 0 && coloursUsed < entries) entries = coloursUsed;
    // Some writers leave out the unused tail of the table: take only what
    // lies before the pixels.
    if (pixelOffset > start) entries = std::min<std::size_t>(entries, (pixelOffset - start) / 4);
    if (start > size || entries > (size - start) / 4) return Refuse("BMP", "the colour table is truncated");
    layout.palette = data + start;
    layout.paletteEntries = entries;
    return true;
}

bool ReadBMPLayout(const unsigned char* data, std::size_t size, BMPLayout& layout) {
    if (size < kBMPFileHeaderBytes + kBMPInfoHeaderBytes) return Refuse("BMP", "the headers are truncated");
    const std::uint32_t pixelOffset = ReadLE32(data + 10);
    const std::uint32_t headerSize = ReadLE32(data + 14);
    if (headerSize < kBMPInfoHeaderBytes) return Refuse("BMP", "the old OS/2 header is not read");
    if (headerSize > size - kBMPFileHeaderBytes) return Refuse("BMP", "the headers are truncated");
    const std::int32_t width = static_cast<std::int32_t>(ReadLE32(data + 18));
    const std::int32_t height = static_cast<std::int32_t>(ReadLE32(data + 22));
    layout.bitCount = ReadLE16(data + 28);
    const std::uint32_t compression = ReadLE32(data + 30);
    if (width <= 0 || height == 0) return Refuse("BMP", "the header gives no pixels");
    layout.width = static_cast<std::uint32_t>(width);
    layout.topDown = height < 0;
    layout.height = layout.topDown ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height)) : height;

    const unsigned bits = layout.bitCount;
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    const bool masked = bits == 16 || bits == 32;
    if (!(indexed || masked || bits == 24) ||
        !(compression == kBMPUncompressed || (masked && compression == kBMPBitFields)))
        return Refuse("BMP", "the pixel format (compressed or of an unknown depth) is not read");
    if (!indexed && !ReadBMPMasks(data, size, compression, layout)) return false;
    if (indexed && !ReadBMPPalette(data, size, headerSize + (compression == kBMPBitFields ? 12 : 0),
                                   ReadLE32(data + 46), pixelOffset, layout))
        return false;

    // Sizes checked against the limits first, so these products stay small.
    if (layout.width > VelquistLimits::kMaxPictureSide || layout.height > VelquistLimits::kMaxPictureSide) return true;
    layout.stride = static_cast<std::size_t>((std::uint64_t(layout.width) * bits + 31) / 32 * 4);
    if (pixelOffset > size || layout.stride * layout.height > size - pixelOffset)
        return Refuse("BMP", "the pixel rows are truncated");
    layout.rows = data + pixelOffset;
    return true;
}

std::uint32_t BMPPixel(const unsigned char* row, std::uint32_t x, unsigned bits) {
    switch (bits) {
        case 16: return ReadLE16(row + 2 * x);
        case 24: return static_cast<std::uint32_t>(row[3 * x]) | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
        case 32: return ReadLE32(row + 4 * x);
        default: {
            const std::uint32_t bit = x * bits;
            return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
    }
}

void DecodeBMPRow(const BMPLayout& layout, const unsigned char* row, unsigned char* target) {
    for (std::uint32_t x = 0; x < layout.width; ++x, target += 3) {
        const std::uint32_t pixel = BMPPixel(row, x, layout.bitCount);
        if (layout.palette) {
            // An index past the table shows black.
            const unsigned char* entry = layout.palette + 4 * pixel;
            const bool known = pixel < layout.paletteEntries;
            for (int c = 0; c < 3; ++c) target[c] = known ? entry[2 - c] : 0;
        } else {
            for (int c = 0; c < 3; ++c) target[c] = BMPChannelValue(layout.channels[c], pixel);
        }
    }
}

bool DecodeBMP(const unsigned char* data, std::size_t size, RGBPicture& picture) {
    BMPLayout layout;
    if (!ReadBMPLayout(data, size, layout)) return false;
    if (!AllocatePicture("BMP", layout.width, layout.height, picture)) return false;
    const std::size_t targetStride = static_cast<std::size_t>(picture.width) * 3;
    for (std::size_t fileRow = 0; fileRow < picture.height; ++fileRow) {
        const std::size_t row = layout.topDown ? fileRow : picture.height - 1 - fileRow;
        DecodeBMPRow(layout, layout.rows + fileRow * layout.stride, picture.pixels.data() + row * targetStride);
    }
    return true;
}

// ---------------------------------------------------------------------------

bool StartsWith(const unsigned char* data, std::size_t size, const char* signature, std::size_t length) {
    return size >= length && std::memcmp(data, signature, length) == 0;
}

bool DecodeByKind(const unsigned char* data, std::size_t size, RGBPicture& picture) {
    if (StartsWith(data, size, "\x89PNG\r\n\x1A\n", 8)) return DecodePNG(data, size, picture);
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) return DecodeJPEG(data, size, picture);
    if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6))
        return DecodeGIF(data, size, picture);
    if (StartsWith(data, size, "BM", 2)) return DecodeBMP(data, size, picture);
    ReportErrorLine(kWhere, "the %zu bytes are no PNG, JPEG, GIF or BMP picture", size);
    return false;
}

}  // namespace

bool DecodePicture(const unsigned char* data, std::size_t size, RGBPicture& picture) {
    picture = RGBPicture();
    if (DecodeByKind(data, size, picture)) return true;
    picture = RGBPicture();
    return false;
}

bool EncodeJPEG(const RGBPicture& picture, std::vector<unsigned char>& output) {
    output.clear();
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
        ReportErrorLine("EncodeJPEG", "the picture of %u x %u pixels holds %zu bytes", picture.width, picture.height,
                        picture.pixels.size());
        return false;
    }
    JPEGWriter writer;
    if (!writer.Write(picture)) {
        ReportErrorLine("EncodeJPEG", "libjpeg failed: %s", writer.Message());
        return false;
    }
    output.assign(writer.Bytes(), writer.Bytes() + writer.Size());
    return true;
}
