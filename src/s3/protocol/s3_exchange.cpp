/*
 * Writes S3 replies onto the exchange's response: buffered XML with a known length, streamed XML
 * without one, error documents and empty replies. Each form sets the request-id headers before the
 * head goes out. Error replies take their status from the error code, and once the head is already
 * sent they are only logged.
 */
#include "s3/protocol/s3_exchange.h"

#include "core/path_redaction.h"
#include "core/structured_log.h"
#include "s3/protocol/documents.h"
#include "s3/protocol/request_id.h"

namespace varnoke::s3 {

void setXmlHeaders(S3Exchange& ex) {
  http::Headers& h = ex.response.headers();
  h.set("Content-Type", "application/xml");
  setRequestIdHeaders(h, ex.requestId);
}

void sendXml(S3Exchange& ex, int status, const std::function<void(XmlWriter&)>& write) {
  std::string body;
  {
    XmlWriter w(body);
    w.declaration();
    write(w);
    w.endAll();
  }
  setXmlHeaders(ex);
  // The whole document is built first, so its exact size can be declared before the head.
  ex.response.headers().set("Content-Length", std::to_string(body.size()));
  ex.response.writeHead(status);
  ex.response.write(body);
}

void sendXmlStream(S3Exchange& ex, int status, const std::function<void(XmlWriter&)>& write) {
  setXmlHeaders(ex);
  // Without Content-Length the response goes out with no fixed length, and the document can be
  // written while it is produced.
  ex.response.headers().remove("Content-Length");
  ex.response.writeHead(status);
  XmlWriter w(
      [&](std::string_view chunk) -> Status {
        if (!ex.response.write(chunk)) return fail("client connection lost");
        return {};
      },
      64 * 1024);
  w.declaration();
  write(w);
  w.endAll();
  // The head is already out by now, so a lost connection can only be logged.
  if (auto st = w.flush(); !st) {
    slog::error("could not encode xml response: " + st.error().message);
  }
}

void sendError(S3Exchange& ex, const S3Error& error) {
  if (ex.response.headersSent()) {
    slog::error("could not encode xml response: " + std::string(error.codeName()) + ": " +
                error.message);
    return;
  }
  if (error.code != S3Code::InternalError) {
    sendXml(ex, error.status(),
            [&](XmlWriter& w) { writeErrorDocument(w, error, ex.request.path, ex.requestId); });
    return;
  }
  // An unexpected failure's own text often names paths on disk: the log keeps it whole, the
  // client gets it without them.
  slog::error("internal error: " + error.message, {{"request_id", ex.requestId}});
  // Only the message is redacted; the code, and with it the status, stays the same.
  const S3Error shown{error.code, redactAbsolutePaths(error.message)};
  sendXml(ex, error.status(),
          [&](XmlWriter& w) { writeErrorDocument(w, shown, ex.request.path, ex.requestId); });
}

void sendEmpty(S3Exchange& ex, int status) {
  http::Headers& h = ex.response.headers();
  setRequestIdHeaders(h, ex.requestId);
  // 204 and 304 replies carry no body, so they get no Content-Length header.
  if (status != 204 && status != 304) h.set("Content-Length", "0");
  ex.response.writeHead(status);
}

}  // namespace varnoke::s3
