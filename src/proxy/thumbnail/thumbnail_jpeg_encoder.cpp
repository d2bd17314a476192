// The thumbnail's JPEG encoder through libjpeg(-turbo): baseline, 4:2:0 chroma subsampling
// (what browsers and most encoders use for photos), the quality's standard tables and the
// fast integer DCT below quality 96, fed one RGBX row at a time as the thumbnail is drawn.
// Each libjpeg call sits in its own small function with the setjmp its errors return to.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
// jerror.h after jpeglib.h: the error codes and the ERREXIT macros.
#include <jerror.h>

#include "proxy/thumbnail/thumbnail_codecs.h"

namespace varnoke::proxy {

// The encoder's error manager with the jump back out of libjpeg; a member of the encoder's
// state, so it cannot live in the anonymous namespace.
struct EncoderErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

namespace {

constexpr size_t kFirstOutputBytes = 64 * 1024;
// libjpeg's tables, pools and the downsampling rows of a few MCU rows, beyond the output.
constexpr uint64_t kEncoderBaseBytes = 1024 * 1024;

[[noreturn]] void onEncoderError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<EncoderErrors*>(cinfo->err)->jump, 1);
}

void printNoEncoderMessage(j_common_ptr) {}

// The largest file 4:2:0 JPEG data of this size can make: 3 bytes per pixel of the picture
// padded to whole MCUs, plus the headers (the bound libjpeg-turbo's own buffers use).
uint64_t worstCaseFileBytes(ThumbnailSize size) {
  const uint64_t width = (uint64_t{size.width} + 15) / 16 * 16;
  const uint64_t height = (uint64_t{size.height} + 15) / 16 * 16;
  return width * height * 3 + 2048;
}

}  // namespace

struct JpegRowEncoder::State {
  jpeg_compress_struct cinfo;
  EncoderErrors errors;
  jpeg_destination_mgr destination;
  std::vector<uint8_t> out;
  size_t written = 0;  // bytes of `out` the library has finished with
  uint64_t capacityLimit = 0;
  bool created = false;
};

namespace {

using State = JpegRowEncoder::State;

State* stateOf(j_compress_ptr cinfo) { return static_cast<State*>(cinfo->client_data); }

// Grows the output, doubling it up to the worst case. False when the memory cannot be had.
bool growOutput(State* state, size_t used) noexcept {
  state->written = used;
  const size_t wanted = std::max<size_t>(state->out.size() * 2, kFirstOutputBytes);
  const size_t capped =
      std::max<size_t>(std::min<uint64_t>(wanted, state->capacityLimit), state->out.size() + 4096);
  try {
    state->out.resize(capped);
  } catch (const std::bad_alloc&) {
    return false;
  }
  state->destination.next_output_byte = state->out.data() + used;
  state->destination.free_in_buffer = state->out.size() - used;
  return true;
}

void initDestination(j_compress_ptr) {}

boolean emptyOutput(j_compress_ptr cinfo) {
  State* state = stateOf(cinfo);
  // The library asks for more only with the whole buffer written.
  if (!growOutput(state, state->out.size())) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  State* state = stateOf(cinfo);
  state->written = state->out.size() - state->destination.free_in_buffer;
}

bool startCompress(State* state, ThumbnailSize size, int quality) {
  j_compress_ptr cinfo = &state->cinfo;
  cinfo->client_data = state;
  cinfo->err = jpeg_std_error(&state->errors.pub);
  state->errors.pub.error_exit = onEncoderError;
  state->errors.pub.output_message = printNoEncoderMessage;
  if (setjmp(state->errors.jump)) return false;
  jpeg_create_compress(cinfo);
  state->created = true;
  state->destination.init_destination = initDestination;
  state->destination.empty_output_buffer = emptyOutput;
  state->destination.term_destination = termDestination;
  cinfo->dest = &state->destination;
  cinfo->image_width = size.width;
  cinfo->image_height = size.height;
  // RGBX reads the colours and skips the alpha byte.
  cinfo->in_color_space = JCS_EXT_RGBX;
  cinfo->input_components = 4;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(cinfo, JCS_YCbCr);
  cinfo->comp_info[0].h_samp_factor = 2;
  cinfo->comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) {
    cinfo->comp_info[i].h_samp_factor = 1;
    cinfo->comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(cinfo, TRUE);
  return true;
}

bool writeRow(State* state, const uint8_t* rgba) {
  if (setjmp(state->errors.jump)) return false;
  JSAMPROW row = const_cast<JSAMPROW>(rgba);
  return jpeg_write_scanlines(&state->cinfo, &row, 1) == 1;
}

bool finishCompress(State* state) {
  if (setjmp(state->errors.jump)) return false;
  jpeg_finish_compress(&state->cinfo);
  return true;
}

}  // namespace

uint64_t JpegRowEncoder::memoryBytes(ThumbnailSize size) {
  return kEncoderBaseBytes + uint64_t{size.width} * 4 * 16 + worstCaseFileBytes(size);
}

std::unique_ptr<JpegRowEncoder> JpegRowEncoder::make(ThumbnailSize size, int quality) {
  std::unique_ptr<JpegRowEncoder> encoder(new (std::nothrow) JpegRowEncoder());
  if (!encoder) return nullptr;
  encoder->state_.reset(new (std::nothrow) State());
  if (!encoder->state_) return nullptr;
  State* state = encoder->state_.get();
  state->capacityLimit = worstCaseFileBytes(size);
  if (!growOutput(state, 0)) return nullptr;
  if (!startCompress(state, size, quality)) return nullptr;
  return encoder;
}

JpegRowEncoder::~JpegRowEncoder() {
  if (state_ && state_->created) jpeg_destroy_compress(&state_->cinfo);
}

bool JpegRowEncoder::takeRow(const uint8_t* rgba) noexcept { return writeRow(state_.get(), rgba); }

std::expected<std::vector<uint8_t>, Unchanged> JpegRowEncoder::finish() noexcept {
  if (!finishCompress(state_.get())) {
    char message[JMSG_LENGTH_MAX] = "JPEG encoding failed";
    (*state_->cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&state_->cinfo), message);
    return std::unexpected(Unchanged{UnchangedReason::kEncodeFailed, message});
  }
  state_->out.resize(state_->written);
  state_->out.shrink_to_fit();
  return std::move(state_->out);
}

}  // namespace varnoke::proxy
