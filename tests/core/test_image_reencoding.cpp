// Contact pictures re-encoded as JPEG. The inputs are made with the reference
// encoders (libpng, libjpeg, giflib) or laid out by hand from the BMP layout;
// the output is read back with libjpeg and its segments walked by hand.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "core/ImageReencoding.h"
#include "core/KVUtilities.h"
#include "error_capture_support.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Channels are int rather than unsigned char, so the differences that Near passes to std::abs can
// go negative instead of wrapping.
struct Colour {
    int r, g, b;
};

// Six flat 8 x 8 squares (JPEG blocks, so no colour bleeds into the next),
// three across and two down: a swap of width and height, rows or channels
// shows at once.
const int kWidth = 24, kHeight = 16;
// Indexed by SquareAt in reading order: 0 to 2 are the top row left to right, 3 to 5 the bottom
// row.
const Colour kSquares[6] = {{200, 30, 40}, {20, 160, 60}, {30, 60, 210}, {240, 220, 40}, {90, 90, 90}, {250, 250, 250}};

// For example, pixel (17, 9) gives (9 / 8) * 3 + 17 / 8 = 3 + 2 = 5, the near-white square.
int SquareAt(int x, int y) { return (y / 8) * 3 + x / 8; }

// Packed RGB, row by row, three bytes a pixel: 24 x 16 x 3 = 1152 bytes, the layout MakePNG,
// MakeJPEG and MakePNG16Interlaced read.
Bytes SquaresRGB() {
    Bytes rgb;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Colour& c = kSquares[SquareAt(x, y)];
            rgb.insert(rgb.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                   static_cast<unsigned char>(c.b)});
        }
    return rgb;
}

// --- Inputs ---------------------------------------------------------------

Bytes SquareIndices() {
    // One byte a pixel, holding the square's number. This serves as a palette index wherever
    // palette entry i is kSquares[i], as in MakePalettePNG and MakeGIF.
    Bytes indices;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) indices.push_back(static_cast<unsigned char>(SquareAt(x, y)));
    return indices;
}

// colormap: RGB triples, for the colour-mapped formats.
Bytes MakePNG(const Bytes& pixels, int width, int height, png_uint_32 format, const Bytes& colormap = Bytes()) {
    png_image image;
    // libpng's simplified API wants the png_image zeroed, its opaque pointer included, before
    // version and the other fields are set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 3);
    const void* table = colormap.empty() ? nullptr : colormap.data();
    png_alloc_size_t size = 0;
    // This call only measures the encoded size; the row stride of 0 lets libpng derive the stride
    // from width and format.
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, table));
    Bytes png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, table));
    // Trims the buffer to the byte count the write reported.
    png.resize(size);
    return png;
}

// libpng write callback. The io pointer is the Bytes given to png_set_write_fn, and each chunk of
// encoded data is appended to it.
void AppendPNGBytes(png_structp png, png_bytep data, png_size_t length) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Output goes to memory, so there is nothing to flush.
void NoFlush(png_structp) {}

// Kept free of objects with destructors between setjmp and the last libpng call.
bool WritePNG16Interlaced(png_structp png, png_infop info, Bytes& out, std::vector<png_bytep>& rows, int width) {
    // When libpng hits an error it longjmps here, and setjmp returns nonzero. The caller still
    // destroys the structs either way.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, AppendPNGBytes, NoFlush);
    // Bit depth 16; the height is the number of row pointers.
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(rows.size()), 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

// 16-bit samples (v * 257, big-endian), Adam7-interlaced, no gamma chunk.
Bytes MakePNG16Interlaced(const Bytes& rgb, int width, int height) {
    Bytes samples;
    // Each 8-bit v becomes the two bytes v, v, which is v * 257 big-endian. For example, 200
    // becomes 0xC8C8 = 51400.
    for (unsigned char v : rgb) samples.insert(samples.end(), {v, v});
    std::vector<png_bytep> rows;
    // Each row is width * 6 bytes (three channels of two bytes). The pointers aim into samples,
    // which is not resized after this, so they stay valid through the write.
    for (int y = 0; y < height; ++y) rows.push_back(&samples[static_cast<std::size_t>(y) * width * 6]);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    EXPECT_TRUE(WritePNG16Interlaced(png, info, out, rows, width));
    // Runs whether or not the write succeeded, so both structs are released on the error path too.
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG with an 8-bit colour table of the squares.
Bytes MakePalettePNG() {
    Bytes colormap;
    for (const Colour& c : kSquares)
        colormap.insert(colormap.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                         static_cast<unsigned char>(c.b)});
    // Six colormap entries, indexed by SquareAt's values 0 to 5.
    return MakePNG(SquareIndices(), kWidth, kHeight, PNG_FORMAT_RGB_COLORMAP, colormap);
}

// libjpeg stops the test program on an error here; these inputs are known good.
enum Scans { kOneScan, kProgressive, kManyScans };

// Every AC coefficient of each component alone, in three steps of
// successive approximation: 1 + 3 x 63 x 3 = 568 scans, a script libjpeg
// accepts as a valid progression.
std::vector<jpeg_scan_info> ManyScans() {
    std::vector<jpeg_scan_info> scans;
    // First scan: the DC coefficients of all three components together, at full precision (Ah = Al
    // = 0).
    scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            for (int step = 0; step < 3; ++step) {
                // The three steps of each coefficient, with Al falling 2, 1, 0. Each refinement's
                // Ah equals the previous step's Al, as successive approximation requires.
                static const int kHigh[] = {0, 2, 1}, kLow[] = {2, 1, 0};
                scans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, kHigh[step], kLow[step]});
            }
    return scans;
}

// Encodes packed pixel rows of the given component count and colour space through libjpeg's memory
// destination, as one scan, libjpeg's simple progression or the ManyScans script.
Bytes MakeJPEG(const Bytes& pixels, int width, int height, int components, J_COLOR_SPACE space,
               Scans scans = kOneScan) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    // The TRUE keeps quantiser values within 8 bits, as a baseline frame needs.
    jpeg_set_quality(&info, 95, TRUE);
    // Full-resolution colour, so that no colour bleeds between squares.
    for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (scans == kProgressive) jpeg_simple_progression(&info);
    // Declared outside the branch so that the array info.scan_info points into outlives
    // jpeg_finish_compress.
    const std::vector<jpeg_scan_info> script = ManyScans();
    if (scans == kManyScans) {
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Each row starts next_scanline * width * components bytes in. The const_cast is needed
        // only because JSAMPROW is a non-const pointer.
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + info.next_scanline * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated buffer itself; its bytes are copied out before it is freed.
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

// giflib output callback. UserData is the Bytes passed to EGifOpen. Returning length reports every
// byte as written.
int AppendGIFBytes(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), data, data + length);
    return length;
}

// A frame placed at (left, top) inside a logical screen that may be larger than it.
struct GIFFrame {
    int screenWidth, screenHeight, left, top, width, height;
    bool interlaced;
    int transparentIndex;  // -1: none
};

// Rows in the order an interlaced GIF sends them.
std::vector<int> GIFSendOrder(int height, bool interlaced) {
    // Interlaced frames send rows in four passes: every 8th row from 0, every 8th from 4, every
    // 4th from 2, then every 2nd from 1. With height 16 that is 0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5
    // … 15.
    std::vector<int> order;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    for (int y = 0; y < height; y += 8) order.push_back(y);
    for (int y = 4; y < height; y += 8) order.push_back(y);
    for (int y = 2; y < height; y += 4) order.push_back(y);
    for (int y = 1; y < height; y += 2) order.push_back(y);
    return order;
}

// A GIF89a with an 8-colour global table (the squares, then black and
// magenta); indices holds one byte a pixel of the frame.
Bytes MakeGIF(const Bytes& indices, const GIFFrame& frame) {
    GifColorType colours[8] = {};
    for (int i = 0; i < 6; ++i)
        colours[i] = {static_cast<GifByteType>(kSquares[i].r), static_cast<GifByteType>(kSquares[i].g),
                      static_cast<GifByteType>(kSquares[i].b)};
    // Index 6 stays zero from the initialiser, and index 7 is the colour the transparency check
    // later uses as its transparent index.
    colours[7] = {255, 0, 255};
    ColorMapObject* map = GifMakeMapObject(8, colours);
    Bytes gif;
    int error = 0;
    GifFileType* file = EGifOpen(&gif, AppendGIFBytes, &error);
    // Marks the file as GIF89, the version that carries the graphics control extension written
    // below.
    EGifSetGifVersion(file, true);
    EXPECT_EQ(GIF_OK, EGifPutScreenDesc(file, frame.screenWidth, frame.screenHeight, 8, 0, map));
    if (frame.transparentIndex >= 0) {
        // Graphics control block: the first byte sets the transparent-colour flag, the next two
        // are a zero delay, and the last is the transparent index.
        const GifByteType control[4] = {0x01, 0, 0, static_cast<GifByteType>(frame.transparentIndex)};
        EXPECT_EQ(GIF_OK, EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, control));
    }
    EXPECT_EQ(GIF_OK,
              EGifPutImageDesc(file, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr));
    // Rows are written in the order GIFSendOrder gives, so an interlaced frame's file holds them
    // pass by pass.
    for (int y : GIFSendOrder(frame.height, frame.interlaced)) {
        // Row y of the frame, taken from indices, which holds frame.width bytes a row.
        Bytes line(indices.begin() + y * frame.width, indices.begin() + (y + 1) * frame.width);
        EXPECT_EQ(GIF_OK, EGifPutLine(file, line.data(), frame.width));
    }
    EXPECT_EQ(GIF_OK, EGifCloseFile(file, &error));
    GifFreeMapObject(map);
    return gif;
}

// Least significant byte first. For example, PutLE(out, 0x0102, 2) appends 0x02, 0x01, and a
// negative height converted to uint32 is written in its two's-complement form.
void PutLE(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A BMP of the squares, laid out as BITMAPFILEHEADER + BITMAPINFOHEADER
// (+ three masks for BI_BITFIELDS) + colour table + rows padded to 4 bytes.
Bytes MakeBMP(int bits, bool topDown, int width = kWidth, int height = kHeight) {
    const bool bitFields = bits == 16;  // 5-6-5, which only masks can say
    // 16 entries for 4 bits and 256 for 8 bits; deeper formats carry no table.
    const std::uint32_t paletteEntries = bits <= 8 ? 1u << bits : 0;
    // Rows rounded up to whole 4-byte words. At width 24, 24-bit gives (576 + 31) / 32 * 4 = 72
    // bytes, and 4-bit gives (96 + 31) / 32 * 4 = 12.
    const std::uint32_t stride = (width * bits + 31) / 32 * 4;
    // 14-byte file header, 40-byte info header, 12 bytes of masks, 4 bytes a palette entry. For 8
    // bits that is 14 + 40 + 1024 = 1078.
    const std::uint32_t offset = 14 + 40 + (bitFields ? 12 : 0) + paletteEntries * 4;
    Bytes bmp{'B', 'M'};
    // Whole file size, then the reserved field, then where the pixel rows start.
    PutLE(bmp, offset + stride * height, 4);
    PutLE(bmp, 0, 4);
    PutLE(bmp, offset, 4);
    PutLE(bmp, 40, 4);
    PutLE(bmp, width, 4);
    // A negative height marks rows stored top-down.
    PutLE(bmp, topDown ? -height : height, 4);
    PutLE(bmp, 1, 2);
    PutLE(bmp, bits, 2);
    // Compression 3 (BI_BITFIELDS) for 16 bits, otherwise 0, uncompressed.
    PutLE(bmp, bitFields ? 3 : 0, 4);
    PutLE(bmp, stride * height, 4);
    PutLE(bmp, 2835, 4);
    PutLE(bmp, 2835, 4);
    PutLE(bmp, 0, 4);
    PutLE(bmp, 0, 4);
    if (bitFields) {
        // Red, green and blue masks for 5-6-5 packing.
        PutLE(bmp, 0xF800, 4);
        PutLE(bmp, 0x07E0, 4);
        PutLE(bmp, 0x001F, 4);
    }
    for (std::uint32_t i = 0; i < paletteEntries; ++i) {
        // Entries past the squares are left black.
        const Colour c = i < 6 ? kSquares[i] : Colour{0, 0, 0};
        // Palette entries are stored blue, green, red, then a zero byte.
        bmp.insert(bmp.end(), {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                               static_cast<unsigned char>(c.r), 0});
    }
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        // Bottom-up files store the picture's last row first.
        const int y = topDown ? fileRow : height - 1 - fileRow;
        Bytes row;
        for (int x = 0; x < width; ++x) {
            // The modulo repeats the pattern when a width or height larger than the squares is
            // asked for.
            const int square = SquareAt(x % kWidth, y % kHeight);
            const Colour& c = kSquares[square];
            if (bits == 24 || bits == 32) {
                row.insert(row.end(), {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                                       static_cast<unsigned char>(c.r)});
                if (bits == 32) row.push_back(0);
            } else if (bits == 16) {
                // Drops the low three bits of red and blue and the low two of green. For example,
                // {200, 30, 40} packs as 25 << 11 | 7 << 5 | 5, so a reader loses up to 7 a
                // channel, hence tolerance 8 for this case.
                PutLE(row, ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3), 2);
            } else if (bits == 8) {
                row.push_back(static_cast<unsigned char>(square));
            } else if (bits == 4) {
                // Two pixels a byte: the even pixel in the high nibble, the odd one ORed into the
                // low nibble of the same byte.
                if (x % 2 == 0)
                    row.push_back(static_cast<unsigned char>(square << 4));
                else
                    row.back() |= static_cast<unsigned char>(square);
            }
        }
        // Pads the row to the stride with zero bytes.
        row.resize(stride, 0);
        bmp.insert(bmp.end(), row.begin(), row.end());
    }
    return bmp;
}

// --- The independent reading of the output ---------------------------------

struct ReadError {
    // Must stay the first member: JumpBack casts info->err, which points at base, back to
    // ReadError.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces libjpeg's error_exit, so a read error jumps back to ReadJPEGInto instead of ending the
// program.
void JumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<ReadError*>(info->err)->jump, 1); }

struct DecodedJPEG {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    Bytes rgb;
};

// Kept free of objects with destructors between setjmp and the last libjpeg call.
bool ReadJPEGInto(const Bytes& jpeg, jpeg_decompress_struct& info, DecodedJPEG& out) {
    // A JumpBack lands here while ReadJPEGInto's frame is still live, returning false with out
    // only partly filled.
    if (setjmp(reinterpret_cast<ReadError*>(info.err)->jump)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    // Records the stored component count before the output colour space is forced to RGB below, so
    // greyscale input still shows as 1 here.
    out.components = info.num_components;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        // Each output row starts output_scanline * width * 3 bytes into rgb, which was sized for
        // the whole picture above.
        JSAMPROW row = out.rgb.data() + info.output_scanline * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

// Sets up the jumping error manager before ReadJPEGInto, and destroys the decompressor whether or
// not reading succeeded.
DecodedJPEG ReadJPEG(const Bytes& jpeg) {
    DecodedJPEG out;
    jpeg_decompress_struct info;
    ReadError errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JumpBack;
    out.ok = ReadJPEGInto(jpeg, info, out);
    jpeg_destroy_decompress(&info);
    return out;
}

// The frame markers and quantisation values of a JPEG's header segments.
struct JPEGSegments {
    // Markers of the frame (SOFn) segments seen, and every quantisation value of every DQT table,
    // in file order.
    std::vector<int> frames;
    std::vector<int> quantisers;
    std::vector<int> sampling;  // one byte (h << 4 | v) per frame component
};

JPEGSegments WalkSegments(const Bytes& jpeg) {
    JPEGSegments found;
    // Skips the two-byte start-of-image marker.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const int marker = jpeg[pos + 1];
        // The big-endian length counts its own two bytes but not the marker, so the segment ends
        // at pos + 2 + length.
        const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
        const std::size_t body = pos + 4, end = pos + 2 + length;
        // Stops at start-of-scan, since entropy-coded data follows and no longer parses as
        // segments. Also stops at a length running past the buffer.
        if (marker == 0xDA || end > jpeg.size()) break;
        // Frame markers are 0xC0 to 0xCF, less 0xC4, 0xC8 and 0xCC, which share that range but are
        // not frames.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            found.frames.push_back(marker);
            // The frame body is 6 bytes (precision, height, width, component count) and then 3
            // bytes a component: id, sampling, table. So c + 1 is the sampling byte.
            for (std::size_t c = body + 6; c + 3 <= end; c += 3) found.sampling.push_back(jpeg[c + 1]);
        }
        if (marker == 0xDB)
            for (std::size_t t = body; t < end;) {
                // The table's high nibble is 0 for 8-bit entries and nonzero for 16-bit ones.
                const bool wide = jpeg[t] >> 4;
                ++t;
                // 64 entries a table. One DQT segment can hold several tables, each behind its own
                // precision byte, which the outer loop reads.
                for (int i = 0; i < 64 && t < end; ++i, t += wide ? 2 : 1)
                    found.quantisers.push_back(wide ? (jpeg[t] << 8) | jpeg[t + 1] : jpeg[t]);
            }
        pos = end;
    }
    return found;
}

Colour PixelOf(const DecodedJPEG& picture, int x, int y) {
    const unsigned char* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
    return Colour{p[0], p[1], p[2]};
}

bool Near(const Colour& a, const Colour& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string Text(const Colour& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

Bytes Reencode(const Bytes& input) {
    // Starts non-empty, so the refusal checks show that ReencodeImageAsJPEG empties the output
    // rather than leaving what was there.
    Bytes output{1, 2, 3};
    ReencodeImageAsJPEG(input, output);
    return output;
}

// The output is a whole JPEG that libjpeg reads back at the input's size.
DecodedJPEG ReadOutput(const Bytes& output) {
    EXPECT_GE(output.size(), 4u);
    // Returns early so that the marker checks below never index a buffer too short to hold them.
    if (output.size() < 4) return DecodedJPEG();
    // The first two bytes must be the start-of-image marker and the last two the end-of-image
    // marker.
    EXPECT_EQ(0xFF, output[0]);
    EXPECT_EQ(0xD8, output[1]);
    EXPECT_EQ(0xFF, output[output.size() - 2]);
    EXPECT_EQ(0xD9, output[output.size() - 1]);
    DecodedJPEG decoded = ReadJPEG(output);
    EXPECT_TRUE(decoded.ok);
    return decoded;
}

// --- Tests ----------------------------------------------------------------

struct PictureCase {
    const char* name;
    Bytes input;
    int tolerance;  // per channel, after the input's own losses
};

// Each kind of input, re-encoded and decoded again, must show every square within the case's
// tolerance. JPEG inputs get 12 because they are lossy twice, and 5-6-5 BMP gets 8 for its dropped
// bits.
TEST(ReencodeImageAsJPEG, EveryKindComesOutAsTheSamePicture) {
    const Bytes rgb = SquaresRGB();
    // A frame covering the whole screen from the origin, not interlaced, with no transparent
    // index.
    const GIFFrame frame = {kWidth, kHeight, 0, 0, kWidth, kHeight, false, -1};
    GIFFrame interlaced = frame;
    interlaced.interlaced = true;
    const PictureCase cases[] = {
        {"PNG", MakePNG(rgb, kWidth, kHeight, PNG_FORMAT_RGB), 4},
        {"PNG 8-bit palette", MakePalettePNG(), 4},
        {"PNG 16-bit interlaced", MakePNG16Interlaced(rgb, kWidth, kHeight), 4},
        {"JPEG", MakeJPEG(rgb, kWidth, kHeight, 3, JCS_RGB), 12},
        {"progressive JPEG", MakeJPEG(rgb, kWidth, kHeight, 3, JCS_RGB, kProgressive), 12},
        {"GIF", MakeGIF(SquareIndices(), frame), 4},
        {"interlaced GIF", MakeGIF(SquareIndices(), interlaced), 4},
        {"BMP 24-bit bottom-up", MakeBMP(24, false), 4},
        {"BMP 32-bit top-down", MakeBMP(32, true), 4},
        {"BMP 8-bit paletted", MakeBMP(8, false), 4},
        {"BMP 4-bit paletted top-down", MakeBMP(4, true), 4},
        {"BMP 16-bit 5-6-5", MakeBMP(16, false), 8},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedJPEG out = ReadOutput(Reencode(c.input));
        // Assertions, so that the pixel loop never reads past a picture of the wrong size.
        ASSERT_EQ(kWidth, out.width);
        ASSERT_EQ(kHeight, out.height);
        EXPECT_EQ(3, out.components);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Colour& expected = kSquares[SquareAt(x, y)];
                // An ASSERT, so the first wrong pixel ends the whole test instead of reporting up
                // to 384 failures a case.
                ASSERT_TRUE(Near(expected, PixelOf(out, x, y), c.tolerance))
                    << x << "," << y << ": " << Text(PixelOf(out, x, y)) << " for " << Text(expected);
            }
    }
}

// Checks the output's header segments: one SOF0 frame, 1 x 1 sampling on each of three components,
// and two 64-entry quantisation tables all set to 1.
TEST(ReencodeImageAsJPEG, WritesBaselineAtTopQualityWithoutSubsampling) {
    const Bytes output = Reencode(MakePNG(SquaresRGB(), kWidth, kHeight, PNG_FORMAT_RGB));
    const JPEGSegments segments = WalkSegments(output);
    EXPECT_EQ(std::vector<int>{0xC0}, segments.frames);  // SOF0 alone: baseline
    // 0x11 is horizontal 1, vertical 1 for each of the three components.
    EXPECT_EQ(std::vector<int>(3, 0x11), segments.sampling);
    ASSERT_EQ(128u, segments.quantisers.size());  // luma and chroma tables
    for (int q : segments.quantisers) EXPECT_EQ(1, q);
}

TEST(ReencodeImageAsJPEG, TransparencyLiesOverWhiteAndGreyBecomesRGB) {
    // Left half opaque red, right half fully transparent.
    Bytes rgba;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) rgba.insert(rgba.end(), {255, 0, 0, static_cast<unsigned char>(x < 8 ? 255 : 0)});
    DecodedJPEG out = ReadOutput(Reencode(MakePNG(rgba, 16, 8, PNG_FORMAT_RGBA)));
    ASSERT_EQ(16, out.width);
    // (2, 3) lies in the opaque half and (13, 3) in the transparent half.
    EXPECT_TRUE(Near({255, 0, 0}, PixelOf(out, 2, 3), 4)) << Text(PixelOf(out, 2, 3));
    EXPECT_TRUE(Near({255, 255, 255}, PixelOf(out, 13, 3), 4)) << Text(PixelOf(out, 13, 3));

    // A GIF frame smaller than its screen, with a transparent colour: the
    // uncovered screen and the transparent pixels are white.
    Bytes indices(8 * 8, 2);
    for (int x = 0; x < 8; ++x) indices[x] = 7;  // first row transparent
    // An 8 x 8 blue frame (index 2) at (8, 8) on a 24 x 16 screen, with index 7 transparent. (3,
    // 3) is outside the frame, (12, 8) is on its transparent first row, and (12, 12) is blue.
    out = ReadOutput(Reencode(MakeGIF(indices, GIFFrame{24, 16, 8, 8, 8, 8, false, 7})));
    ASSERT_EQ(24, out.width);
    ASSERT_EQ(16, out.height);
    EXPECT_TRUE(Near({255, 255, 255}, PixelOf(out, 3, 3), 4)) << Text(PixelOf(out, 3, 3));
    EXPECT_TRUE(Near({255, 255, 255}, PixelOf(out, 12, 8), 8)) << Text(PixelOf(out, 12, 8));
    EXPECT_TRUE(Near({30, 60, 210}, PixelOf(out, 12, 12), 8)) << Text(PixelOf(out, 12, 12));

    const Bytes grey(16 * 8, 100);
    // A one-channel PNG and a one-component JPEG must both come out with three components.
    for (const Bytes& input : {MakePNG(grey, 16, 8, PNG_FORMAT_GRAY), MakeJPEG(grey, 16, 8, 1, JCS_GRAYSCALE)}) {
        out = ReadOutput(Reencode(input));
        EXPECT_EQ(3, out.components);
        EXPECT_TRUE(Near({100, 100, 100}, PixelOf(out, 5, 5), 3)) << Text(PixelOf(out, 5, 5));
    }
}

TEST(ReencodeImageAsJPEG, ReadsAdobeCMYK) {
    // Inverted inks as Adobe writes them: red is no cyan, full magenta and
    // yellow, no black, stored as 255, 0, 0, 255.
    Bytes cmyk;
    for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {255, 0, 0, 255});
    const DecodedJPEG out = ReadOutput(Reencode(MakeJPEG(cmyk, 16, 8, 4, JCS_CMYK)));
    ASSERT_EQ(16, out.width);
    EXPECT_TRUE(Near({255, 0, 0}, PixelOf(out, 4, 4), 12)) << Text(PixelOf(out, 4, 4));
}

// Cut to half, or by the last `drop` bytes.
Bytes Truncated(Bytes bytes, std::size_t drop = 0) {
    // A drop of 0 halves the input; a drop of 2 removes a JPEG's end-of-image marker.
    bytes.resize(drop ? bytes.size() - drop : bytes.size() / 2);
    return bytes;
}

// A PNG whose header claims width x height, with an empty pixel stream.
Bytes ClaimingPNG(std::uint32_t width, std::uint32_t height) {
    Bytes png = MakePNG(Bytes(3, 0), 1, 1, PNG_FORMAT_RGB);
    for (int i = 0; i < 4; ++i) {
        // IHDR's width and height sit big-endian at 16 and 20, after 8 signature bytes and the
        // chunk's 4-byte length and 4-byte type.
        png[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    // IHDR's CRC, so that libpng reads on to the size check.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &png[12], 17));
    // The CRC covers the 17 bytes from 12, the chunk type and its 13 data bytes, and is stored
    // right after them at 29.
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    return png;
}

// 41 bytes laid out by hand from the PNG layout: the signature, a whole IHDR
// chunk of a 1 x 1 RGB picture, then the header of a tEXt chunk claiming
// 0x44000025 bytes (about 1 GB) that the input does not hold.
Bytes HugeTextChunkPNG() {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                 'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 2, 0,  0,   0};
    // CRC over "IHDR" and its 13 data bytes, appended big-endian.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &png[12], 17));
    for (int i = 0; i < 4; ++i) png.push_back(static_cast<unsigned char>(crc >> (24 - 8 * i)));
    // The tEXt chunk's big-endian length and type, with no data after them.
    for (int c : {0x44, 0x00, 0x00, 0x25, int('t'), int('E'), int('X'), int('t')})
        png.push_back(static_cast<unsigned char>(c));
    return png;
}

// A JPEG whose frame header claims width x height.
Bytes ClaimingJPEG(std::uint16_t width, std::uint16_t height) {
    // Finds the baseline frame header. Height sits at i + 5 and width at i + 7, both big-endian,
    // after the marker, length and precision byte. The i + 9 bound keeps every write inside the
    // buffer.
    Bytes jpeg = MakeJPEG(SquaresRGB(), kWidth, kHeight, 3, JCS_RGB);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = height >> 8;
            jpeg[i + 6] = height & 0xFF;
            jpeg[i + 7] = width >> 8;
            jpeg[i + 8] = width & 0xFF;
            break;
        }
    return jpeg;
}

Bytes WithByte(Bytes bytes, std::size_t at, unsigned char value) {
    bytes[at] = value;
    return bytes;
}

void SetLE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // Little-endian in place. BMP width is at 18 and height at 22, after the 14-byte file header
    // and the info header's size field.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

struct RefusalCase {
    const char* name;
    Bytes input;
    const char* reason;  // in the error line
};

TEST(ReencodeImageAsJPEG, RefusesWhatIsNoReadablePicture) {
    // A fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    Bytes noise(4096);
    for (unsigned char& b : noise) b = static_cast<unsigned char>(random());
    const Bytes rgb = SquaresRGB();
    const GIFFrame frame = {kWidth, kHeight, 0, 0, kWidth, kHeight, false, -1};
    const Bytes gif = MakeGIF(SquareIndices(), frame);
    // Signature, screen descriptor, 8-colour table, then the image
    // descriptor; its 10 bytes end with the LZW minimum code size.
    const std::size_t codeSizeAt = 6 + 7 + 8 * 3 + 10;
    // Checks the layout the offset assumes: the image separator 0x2C sits 10 bytes before the
    // code-size byte, so no extension lies between table and frame.
    ASSERT_EQ(0x2C, gif[codeSizeAt - 10]);
    Bytes bmp = MakeBMP(24, false);
    // Valid, as libjpeg reads it; only the limit refuses it.
    const Bytes manyScans = MakeJPEG(rgb, kWidth, kHeight, 3, JCS_RGB, kManyScans);
    // libjpeg reads this input, so only a scan-count limit can account for its refusal.
    ASSERT_TRUE(ReadJPEG(manyScans).ok);
    Bytes bmpHuge = MakeBMP(24, false);
    SetLE32(bmpHuge, 18, 100000);  // width
    SetLE32(bmpHuge, 22, 100000);  // height

    // Bytes 6 to 9 of a GIF are its screen width and height, little-endian, so four 0xFF give
    // 65535 x 65535. Byte 30 of a BMP is the compression field, and 1 marks run-length coding.
    const RefusalCase cases[] = {
        {"empty", Bytes(), "no PNG, JPEG, GIF or BMP"},
        {"random bytes", noise, "no PNG, JPEG, GIF or BMP"},
        {"truncated PNG", Truncated(MakePNG(rgb, kWidth, kHeight, PNG_FORMAT_RGB)), "damaged PNG"},
        {"truncated JPEG", Truncated(MakeJPEG(rgb, kWidth, kHeight, 3, JCS_RGB)), "damaged JPEG"},
        {"JPEG without its end marker", Truncated(MakeJPEG(rgb, kWidth, kHeight, 3, JCS_RGB), 2), "damaged JPEG"},
        {"truncated progressive JPEG", Truncated(MakeJPEG(rgb, kWidth, kHeight, 3, JCS_RGB, kProgressive)),
         "damaged JPEG"},
        {"truncated GIF", Truncated(gif), "damaged GIF"},
        {"truncated BMP", Truncated(bmp), "damaged BMP"},
        {"BMP header only", Bytes(bmp.begin(), bmp.begin() + 30), "damaged BMP"},
        {"JPEG signature only", Bytes{0xFF, 0xD8, 0xFF}, "damaged JPEG"},
        {"GIF with LZW code size 12", WithByte(gif, codeSizeAt, 12), "damaged GIF"},
        {"PNG claiming 100000 x 100000", ClaimingPNG(100000, 100000), "claims 100000 x 100000"},
        {"PNG chunk claiming 1 GB", HugeTextChunkPNG(), "the tEXt chunk claims 1140850725 bytes; 0 are left"},
        {"BMP claiming 100000 x 100000", bmpHuge, "claims 100000 x 100000"},
        {"JPEG claiming 60000 x 60000", ClaimingJPEG(60000, 60000), "claims 60000 x 60000"},
        {"JPEG claiming 8000 x 8000", ClaimingJPEG(8000, 8000), "claims 8000 x 8000"},
        {"GIF screen of 65535 x 65535", WithByte(WithByte(WithByte(WithByte(gif, 6, 0xFF), 7, 0xFF), 8, 0xFF), 9, 0xFF),
         "claims 65535 x 65535"},
        {"JPEG of 568 scans", manyScans, "more than 500 scans"},
        {"BMP run-length compressed", WithByte(MakeBMP(8, false), 30, 1), "not read"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so each log holds only that case's lines.
        velquist_test::ErrorLogCapture log;
        EXPECT_TRUE(Reencode(c.input).empty());
        const std::string text = log.Text();
        // The log must begin with the prefix, since find must return 0 rather than merely succeed.
        EXPECT_EQ(0u, text.find("ERROR: ReencodeImageAsJPEG - ")) << text;
        EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
        // Exactly one newline: each refusal is reported as one line.
        EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    }
}

}  // namespace
