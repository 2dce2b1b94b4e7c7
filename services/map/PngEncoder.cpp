#include "PngEncoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

namespace orbitrace {

namespace {

// Fast settings: cairo's own PNG writer tries every row filter at zlib's default level,
// which took half of a map's time. One filter and a low level cost a few per cent of size.
constexpr int kZlibLevel = 3;
constexpr int kRowFilter = PNG_FILTER_SUB;

struct TPngSink {
  std::string* Out;
};

void WriteToString(png_structp Png, png_bytep Data, png_size_t Length) {
  auto* Sink = static_cast<TPngSink*>(png_get_io_ptr(Png));
  // No exception may cross libpng's C frames; its own error path unwinds them. The
  // jump is made after the handler has ended: leaving a catch block by longjmp would
  // leave its exception caught for good on this (pooled) thread.
  bool OutOfMemory = false;
  try {
    Sink->Out->append(reinterpret_cast<const char*>(Data), Length);
  } catch (...) {
    OutOfMemory = true;
  }
  if (OutOfMemory)
    png_error(Png, "out of memory");
}

void FlushNothing(png_structp) {}

struct TPngWriter {
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  TPngWriter() = default;
  TPngWriter(const TPngWriter&) = delete;
  TPngWriter& operator=(const TPngWriter&) = delete;
  ~TPngWriter() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

// cairo keeps each pixel as a native-endian 0xXXRRGGBB word; PNG wants R, G, B bytes.
void ToRgb(const unsigned char* Row, uint32_t Width, png_bytep Rgb) {
  const auto* Src = reinterpret_cast<const uint32_t*>(Row);
  for (uint32_t X = 0; X < Width; ++X) {
    const uint32_t P = Src[X];
    Rgb[3 * X] = static_cast<png_byte>(P >> 16);
    Rgb[3 * X + 1] = static_cast<png_byte>(P >> 8);
    Rgb[3 * X + 2] = static_cast<png_byte>(P);
  }
}

// libpng reports errors by longjmp; only trivially destructible objects live in this
// frame, so jumping back here skips no destructor. Rows are converted one at a time
// into RowBuffer (3 * Width bytes): a large map needs no second copy of itself.
bool WriteImage(png_structp Png, png_infop Info, const unsigned char* Pixels, int Stride, uint32_t Width,
                uint32_t Height, png_bytep RowBuffer) {
  if (setjmp(png_jmpbuf(Png)))
    return false;
  png_set_IHDR(Png, Info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(Png, kZlibLevel);
  png_set_filter(Png, PNG_FILTER_TYPE_BASE, kRowFilter);
  png_write_info(Png, Info);
  for (uint32_t Y = 0; Y < Height; ++Y) {
    ToRgb(Pixels + static_cast<size_t>(Y) * Stride, Width, RowBuffer);
    png_write_row(Png, RowBuffer);
  }
  png_write_end(Png, Info);
  return true;
}

}  // namespace

std::string EncodePng(cairo_surface_t* Surface) {
  cairo_surface_flush(Surface);
  if (cairo_image_surface_get_format(Surface) != CAIRO_FORMAT_RGB24)
    throw std::runtime_error("encoding the map as PNG: the image is not RGB24");
  const auto Width = static_cast<uint32_t>(cairo_image_surface_get_width(Surface));
  const auto Height = static_cast<uint32_t>(cairo_image_surface_get_height(Surface));
  const int Stride = cairo_image_surface_get_stride(Surface);
  const unsigned char* Pixels = cairo_image_surface_get_data(Surface);

  std::vector<png_byte> RowBuffer(static_cast<size_t>(Width) * 3);

  std::string Png;
  TPngSink Sink{&Png};
  TPngWriter Writer;
  if (!Writer.Png || !Writer.Info)
    throw std::runtime_error("encoding the map as PNG: libpng cannot start");
  png_set_write_fn(Writer.Png, &Sink, WriteToString, FlushNothing);
  if (!WriteImage(Writer.Png, Writer.Info, Pixels, Stride, Width, Height, RowBuffer.data()))
    throw std::runtime_error("encoding the map as PNG failed (out of memory?)");
  return Png;
}

}  // namespace orbitrace
