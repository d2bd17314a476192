// JPEG decoding for thumbnails through libjpeg(-turbo), scanline by scanline and at a reduced
// scale (1/2, 1/4 or 1/8) when that still covers the thumbnail: the picture is never held
// whole, only the library's own buffers (all its coefficients for a progressive or other
// multi-scan file, which is what the memory asked for says). libjpeg reports errors by
// longjmp, so its calls sit in one C-style function whose locals are plain values.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// jerror.h after jpeglib.h: the error codes and the WARNMS macro.
#include <jerror.h>

#include "proxy/thumbnail/thumbnail_codecs.h"

namespace varnoke::proxy {

namespace {

constexpr size_t kReadBytes = 64 * 1024;
// A progressive file with more scans than this makes the decoder repeat its work thousands
// of times; it is refused as damaged.
constexpr int kMaxScans = 500;
// libjpeg's own tables, pools and row buffers, beyond what grows with the picture.
constexpr uint64_t kJpegDecoderBaseBytes = 2 * 1024 * 1024;

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegInput {
  jpeg_source_mgr pub;
  PictureSource* source;
  uint64_t offset;  // of the byte after those handed to the library
};

struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  JpegInput input;
  jpeg_progress_mgr progress;
  RowConsumer* consumer;
  bool reducedScale;
  bool stopped;  // the consumer stopped the decoding
};

[[noreturn]] void onError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Any warning counts as damage: a truncated or corrupt picture is sent as it is rather than
// turned into a thumbnail with grey gaps. Trace messages are ignored; nothing is printed.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) onError(cinfo);
}

void printNothing(j_common_ptr) {}

void onProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message,
                  "Progressive JPEG image has more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

void initInput(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  static const JOCTET kFakeEnd[2] = {0xff, JPEG_EOI};
  auto* input = reinterpret_cast<JpegInput*>(cinfo->src);
  const std::span<const uint8_t> got = input->source->readAt(input->offset, kReadBytes);
  if (got.empty()) {
    // The end of the data before the picture's end: a warning, so the picture is refused.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    input->pub.next_input_byte = kFakeEnd;
    input->pub.bytes_in_buffer = sizeof kFakeEnd;
    return TRUE;
  }
  input->offset += got.size();
  input->pub.next_input_byte = got.data();
  input->pub.bytes_in_buffer = got.size();
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  auto* input = reinterpret_cast<JpegInput*>(cinfo->src);
  if (count <= 0) return;
  const auto n = static_cast<size_t>(count);
  if (n <= input->pub.bytes_in_buffer) {
    input->pub.next_input_byte += n;
    input->pub.bytes_in_buffer -= n;
    return;
  }
  input->offset += n - input->pub.bytes_in_buffer;
  input->pub.bytes_in_buffer = 0;
}

void termInput(j_decompress_ptr) {}

// Photoshop, which writes most CMYK JPEG files, stores the inks inverted (255 is no ink),
// and libjpeg passes them on as stored; each colour is then ink-free light times key.
void invertedCmykToRgba(uint8_t* p, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i, p += 4) {
    const unsigned k = p[3];
    p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
    p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
    p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
    p[3] = 0xff;
  }
}

uint64_t roundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// What the library will hold: its base, sample rows of the full width, and for a file of
// several scans every coefficient of the picture (64 of 2 bytes per block, as it keeps them).
uint64_t decoderBytes(j_decompress_ptr cinfo) {
  uint64_t bytes = kJpegDecoderBaseBytes +
                   uint64_t{cinfo->image_width} * static_cast<uint64_t>(cinfo->num_components) * 32;
  if (jpeg_has_multiple_scans(cinfo)) {
    for (int i = 0; i < cinfo->num_components; ++i) {
      const jpeg_component_info& c = cinfo->comp_info[i];
      bytes += roundUp(c.width_in_blocks, static_cast<uint64_t>(c.h_samp_factor)) *
               roundUp(c.height_in_blocks, static_cast<uint64_t>(c.v_samp_factor)) * sizeof(JBLOCK);
    }
  }
  return bytes;
}

// Decodes the whole picture into the consumer. False on damage (errors.message says what)
// or when the consumer stopped (stopped).
bool runJpegDecode(JpegDecode* d) {
  j_decompress_ptr cinfo = &d->cinfo;
  cinfo->err = jpeg_std_error(&d->errors.pub);
  d->errors.pub.error_exit = onError;
  d->errors.pub.emit_message = onMessage;
  d->errors.pub.output_message = printNothing;
  if (setjmp(d->errors.jump)) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  d->input.pub.init_source = initInput;
  d->input.pub.fill_input_buffer = fillInput;
  d->input.pub.skip_input_data = skipInput;
  d->input.pub.resync_to_restart = jpeg_resync_to_restart;
  d->input.pub.term_source = termInput;
  d->input.pub.next_input_byte = nullptr;
  d->input.pub.bytes_in_buffer = 0;
  cinfo->src = &d->input.pub;
  d->progress.progress_monitor = onProgress;
  cinfo->progress = &d->progress;

  jpeg_read_header(cinfo, TRUE);
  const std::optional<ThumbnailSize> size =
      d->consumer->plan(cinfo->image_width, cinfo->image_height);
  if (!size) {
    d->stopped = true;
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = d->reducedScale ? static_cast<unsigned>(chooseJpegScaleDenominator(
                                             cinfo->image_width, cinfo->image_height, *size))
                                       : 1;
  SourceRows rows;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    rows.layout = PixelLayout::kGray;
  } else if (cmyk) {
    cinfo->out_color_space = JCS_CMYK;
    rows.layout = PixelLayout::kRgba;
  } else {
    cinfo->out_color_space = JCS_EXT_RGB;
    rows.layout = PixelLayout::kRgb;
  }
  jpeg_calc_output_dimensions(cinfo);
  rows.width = cinfo->output_width;
  rows.height = cinfo->output_height;
  const uint64_t needed = decoderBytes(cinfo);
  // A file whose coefficients would take more than was asked for fails rather than grows.
  cinfo->mem->max_memory_to_use = static_cast<long>(needed);
  if (!d->consumer->begin(rows, needed)) {
    d->stopped = true;
    jpeg_destroy_decompress(cinfo);
    return false;
  }

  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y = cinfo->output_scanline;
    JSAMPROW row = d->consumer->rowBuffer(y);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
      std::snprintf(d->errors.message, sizeof d->errors.message, "no scanline %u", y);
      jpeg_destroy_decompress(cinfo);
      return false;
    }
    if (cmyk) invertedCmykToRgba(row, cinfo->output_width);
    if (!d->consumer->rowDone(y)) {
      d->stopped = true;
      jpeg_destroy_decompress(cinfo);
      return false;
    }
  }
  // Reads on to the end of the picture, so that damage after the last row counts too.
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

}  // namespace

int chooseJpegScaleDenominator(uint32_t pictureWidth, uint32_t pictureHeight,
                               ThumbnailSize thumbnail) {
  // Scaled sizes round up, as libjpeg computes them.
  auto scaled = [](uint32_t length, int denominator) {
    return (uint64_t{length} + static_cast<uint64_t>(denominator) - 1) /
           static_cast<uint64_t>(denominator);
  };
  for (int denominator : {8, 4, 2}) {
    if (scaled(pictureWidth, denominator) >= thumbnail.width &&
        scaled(pictureHeight, denominator) >= thumbnail.height) {
      return denominator;
    }
  }
  return 1;
}

std::optional<Unchanged> decodeJpeg(PictureSource& source, RowConsumer& consumer,
                                    bool reducedScale) {
  auto decode = std::make_unique<JpegDecode>();
  std::memset(decode.get(), 0, sizeof(JpegDecode));
  decode->input.source = &source;
  decode->consumer = &consumer;
  decode->reducedScale = reducedScale;
  if (runJpegDecode(decode.get())) return std::nullopt;
  return Unchanged{UnchangedReason::kUndecodable,
                   decode->stopped ? std::string("stopped") : std::string(decode->errors.message)};
}

}  // namespace varnoke::proxy
