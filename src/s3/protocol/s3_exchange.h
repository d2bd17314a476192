// One S3 request on its way through the protocol layer: the HTTP request and reply, the
// route it matched, its request id, the caller that authentication found and the backend. The reply
// helpers write every S3 reply form: XML documents, error documents and empty replies, each with
// the request-id headers.
#pragma once

#include <functional>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "s3/auth/caller.h"
#include "s3/backend/s3_backend.h"
#include "s3/protocol/router.h"
#include "s3/protocol/xml_writer.h"
#include "s3/s3_error.h"

namespace varnoke::s3 {

struct S3Exchange {
  http::Request& request;
  http::ResponseWriter& response;
  S3Backend& backend;
  S3Route route;
  std::string requestId;  // empty for requests that matched no route
  S3Caller caller;        // filled by authentication; empty before it
};

// Sets Content-Type application/xml and the two request-id headers (not yet sent).
void setXmlHeaders(S3Exchange& ex);

// Answers `status` with the declaration line and the document that `write` produces, as one
// fixed-length body.
void sendXml(S3Exchange& ex, int status, const std::function<void(XmlWriter&)>& write);

// Answers `status` with the document streamed as it is produced (chunked), for replies of
// unbounded size such as listings. `write` gets a writer whose output goes to the client.
void sendXmlStream(S3Exchange& ex, int status, const std::function<void(XmlWriter&)>& write);

// Answers the error document of `error` (status from its code). When the reply's head was
// already sent, only logs the failure.
void sendError(S3Exchange& ex, const S3Error& error);

// Answers `status` with no body (Content-Length 0 unless the status forbids a body).
void sendEmpty(S3Exchange& ex, int status);

}  // namespace varnoke::s3
