/*
 * Checks BufferedBodyReader over a PieceReader that hands out the body a fixed number of bytes at
 * a time, across many piece sizes and buffer capacities. readLine returns a line with how it
 * ended. readUntil returns runs of data up to a delimiter, which stays unread until skipped. peek
 * shows bytes ahead without consuming them, and read passes bulk data past the buffer once it is
 * empty. Errors from the inner reader come through as they are.
 */
#include "http/buffered_body_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/piece_reader.h"

namespace varnoke::http {
namespace {

using LineEnd = BufferedBodyReader::LineEnd;

TEST(BufferedBodyReader, ReadsLinesUpToTheLimitWhateverThePieces) {
  // The 8 x's fill the limit exactly and still end on a newline, while "\r" stays in the first
  // line because only "\n" ends one.
  const std::string body =
      "first\r\n\n" + std::string(8, 'x') + "\n" + std::string(9, 'y') + "\nnext\ntail";
  struct Want {
    std::string text;
    LineEnd end;
  };
  // The 9-byte line is too long for a limit of 8; reading on goes on inside it.
  const std::vector<Want> kWant = {{"first\r", LineEnd::kNewline},  {"", LineEnd::kNewline},
                                   {"xxxxxxxx", LineEnd::kNewline}, {"yyyyyyyy", LineEnd::kTooLong},
                                   {"y", LineEnd::kNewline},        {"next", LineEnd::kNewline},
                                   {"tail", LineEnd::kEndOfBody},   {"", LineEnd::kEndOfBody}};
  for (size_t step : {1, 2, 3, 5, 64}) {
    // A capacity of 4 is below the line limit of 8, yet full 8-byte lines are still expected.
    for (size_t capacity : {4, 16, 4096}) {
      PieceReader inner(body, step);
      BufferedBodyReader reader(inner, capacity);
      for (size_t i = 0; i < kWant.size(); ++i) {
        auto line = reader.readLine(8);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->text, kWant[i].text) << "step " << step << " capacity " << capacity;
        EXPECT_EQ(line->end, kWant[i].end) << "line " << i << " step " << step;
      }
    }
  }
}

TEST(BufferedBodyReader, ReadsUpToADelimiterWhateverThePieces) {
  const std::string_view kDelimiter = "\r\n--XYZ";
  // A near miss inside the first part, a delimiter cut across pieces, an end without one.
  const std::string body = "part one \r\n--XY still one\r\n--XYZ\r\nsecond\r\n--XYZ--\r\nepilogue";
  const std::vector<std::string> kParts = {"part one \r\n--XY still one", "\r\nsecond",
                                           "--\r\nepilogue"};
  for (size_t step : {1, 2, 3, 7, 64}) {
    // Capacity 8 is one byte more than the 7-byte delimiter.
    for (size_t capacity : {8, 13, 4096}) {
      PieceReader inner(body, step);
      BufferedBodyReader reader(inner, capacity);
      for (size_t part = 0; part < kParts.size(); ++part) {
        std::string got;
        bool delimited = false;
        // A run may end short of the delimiter, so runs are joined until one is delimited or comes
        // back empty at the end of the body.
        for (int guard = 0; guard < 1000; ++guard) {
          auto run = reader.readUntil(kDelimiter);
          ASSERT_TRUE(run.has_value());
          got += run->data;
          delimited = run->delimited;
          if (delimited || run->data.empty()) break;
        }
        EXPECT_EQ(got, kParts[part]) << "step " << step << " capacity " << capacity;
        EXPECT_EQ(delimited, part + 1 < kParts.size()) << "part " << part << " step " << step;
        if (delimited) {
          // The delimiter is left in the reader: peek must show it, and skip consumes it before
          // the next part.
          auto ahead = reader.peek(kDelimiter.size());
          ASSERT_TRUE(ahead.has_value());
          ASSERT_EQ(*ahead, kDelimiter);
          reader.skip(kDelimiter.size());
        }
      }
      auto end = reader.readUntil(kDelimiter);
      ASSERT_TRUE(end.has_value());
      EXPECT_TRUE(end->data.empty());
      EXPECT_FALSE(end->delimited);
    }
  }
}

TEST(BufferedBodyReader, PeeksAcrossPiecesAndShortAtTheEnd) {
  PieceReader inner("\r\nabc", 1);
  BufferedBodyReader reader(inner, 4);
  auto crlf = reader.peek(2);
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(*crlf, "\r\n");
  reader.skip(1);
  auto more = reader.peek(4);  // moves "\n" to the front to make room
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(*more, "\nabc");
  reader.skip(2);
  auto last = reader.peek(4);
  ASSERT_TRUE(last.has_value());
  // At the end peek returns what is left, 2 bytes here, rather than failing.
  EXPECT_EQ(*last, "bc");
}

TEST(BufferedBodyReader, BulkReadsBypassTheBufferOnceItIsEmpty) {
  const std::string payload(100'000, 'p');
  PieceReader inner("head\n" + payload, 1 << 20);
  BufferedBodyReader reader(inner, 16);
  auto line = reader.readLine(100);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->text, "head");
  std::string got;
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto n = reader.read(buf.data(), buf.size());
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got, payload);
  // One fill of the buffer for the line; the rest went straight into the caller's buffer, and
  // the ended inner reader was asked only once more.
  EXPECT_EQ(inner.asked, (std::vector<size_t>{16, 1 << 20, 1 << 20}));
  // After the end, a further read answers 0 without the inner reader being asked again.
  EXPECT_EQ(reader.read(buf.data(), buf.size()).value_or(99), 0u);
  EXPECT_EQ(inner.asked.size(), 3u);
}

TEST(BufferedBodyReader, PassesTheInnerFailureOnUnchanged) {
  PieceReader inner("abc", 64, "connection reset");
  BufferedBodyReader reader(inner);
  auto line = reader.readLine(100);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message, "connection reset");
  // The message is kept as the inner reader gave it, and the error carries EIO.
  EXPECT_EQ(line.error().sysErrno, EIO);
}

}  // namespace
}  // namespace varnoke::http
