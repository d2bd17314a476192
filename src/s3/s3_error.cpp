#include "s3/s3_error.h"

namespace varnoke::s3 {
namespace {

struct CodeInfo {
  std::string_view name;
  int status;
  std::string_view message;
};

const CodeInfo& info(S3Code code) {
  static const CodeInfo kTable[] = {
      {"AccessDenied", 403, "Access Denied"},
      {"AuthorizationHeaderMalformed", 400, "The authorization header you provided is invalid."},
      {"BadDigest", 400, "The Content-MD5 you specified did not match what we received."},
      {"BucketAlreadyExists", 409,
       "The requested bucket name is not available. The bucket namespace is shared by all users "
       "of the system. Please select a different name and try again."},
      {"BucketNotEmpty", 409, "The bucket you tried to delete is not empty."},
      {"EntityTooLarge", 400, "Your proposed upload exceeds the maximum allowed object size."},
      {"IllegalVersioningConfigurationException", 400,
       "The versioning configuration specified in the request is invalid."},
      {"IncompleteBody", 400,
       "You did not provide the number of bytes specified by the Content-Length HTTP header."},
      {"InternalError", 500, "We encountered an internal error. Please try again."},
      {"InvalidAccessKeyId", 403, "The AWS access key ID you provided does not exist in our records."},
      {"InvalidArgument", 400, "Invalid Argument"},
      {"InvalidBucketName", 400, "The specified bucket is not valid."},
      {"InvalidDigest", 400, "The Content-MD5 you specified is not valid."},
      {"InvalidPart", 400,
       "One or more of the specified parts could not be found. The part may not have been "
       "uploaded, or the specified entity tag may not match the part's entity tag."},
      {"InvalidPartOrder", 400,
       "The list of parts was not in ascending order. Parts list must be specified in order by "
       "part number."},
      {"InvalidRequest", 400, "source and destination are the same"},
      {"MalformedXML", 400,
       "The XML you provided was not well-formed or would not validate against S3's published "
       "schema."},
      {"MethodNotAllowed", 405, "The specified method is not allowed against this resource."},
      {"MissingContentLength", 411, "You must provide the Content-Length HTTP header."},
      {"NoSuchKey", 404, "The specified key does not exist."},
      {"NotImplemented", 501, "This functionality is not implemented."},
      {"PreconditionFailed", 412, "At least one of the preconditions you specified did not hold."},
      {"RequestTimeTooSkewed", 403,
       "The difference between the request time and the server's time is too large."},
      {"RequestTimeout", 400,
       "Your socket connection to the server was not read from or written to within the timeout "
       "period."},
      {"SignatureDoesNotMatch", 403,
       "The request signature we calculated does not match the signature you provided. Check "
       "your auth credentials and signing method."},
  };
  return kTable[static_cast<int>(code)];
}

}  // namespace

int statusOf(S3Code code) { return info(code).status; }
std::string_view codeName(S3Code code) { return info(code).name; }
std::string_view defaultMessage(S3Code code) { return info(code).message; }

int S3Error::status() const { return statusOf(code); }
std::string_view S3Error::codeName() const { return s3::codeName(code); }

S3Error s3Error(S3Code code) { return S3Error{code, std::string(defaultMessage(code))}; }
S3Error s3Error(S3Code code, std::string message) { return S3Error{code, std::move(message)}; }
S3Error internalError(const Error& error) { return S3Error{S3Code::InternalError, error.message}; }

}  // namespace varnoke::s3
