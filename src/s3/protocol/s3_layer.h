// The S3 protocol layer: every request the front dispatcher hands to the S3 side passes its
// pipeline in a fixed order: path cleaning (301), routing, request id, authentication,
// entity-tag header quoting, body pre-read, and the route's action, which calls the backend
// and writes the reply.
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "s3/backend/s3_backend.h"

namespace varnoke::s3 {

class S3Layer {
 public:
  explicit S3Layer(S3Backend& backend) : backend_(backend) {}

  // Serves one request. Never throws; unexpected failures answer InternalError.
  void handle(http::Request& request, http::ResponseWriter& response);

 private:
  S3Backend& backend_;
};

}  // namespace varnoke::s3
