#pragma once
// Pictures from outside (contact photos) decoded to plain RGB and encoded as
// JPEG. PNG, JPEG and GIF are read by their reference libraries; BMP is read
// here. Every size a picture claims is checked against the limits before a
// pixel buffer is made, and every refusal writes one error line.
#include <cstddef>
#include <cstdint>
#include <vector>

// 8-bit RGB, three bytes a pixel, rows top to bottom with no padding.
struct RGBPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> pixels;
};

// Decodes a PNG, JPEG, GIF (its first frame) or BMP picture. Transparent
// pixels are laid over white; grey pictures come out as RGB. False, with one
// error line, when the bytes are no readable picture of these kinds, are
// damaged or truncated, or claim more pixels than the limits allow.
bool DecodePicture(const unsigned char* data, std::size_t size, RGBPicture& picture);

// Baseline JPEG at quality 100 with full-resolution colour (no chroma
// subsampling): the least lossy JPEG every reader understands. False, with
// one error line, when the encoder fails; output is then empty.
bool EncodeJPEG(const RGBPicture& picture, std::vector<unsigned char>& output);
