/*
 * Maps each S3Code to its wire name, HTTP status and default message through one constant table
 * indexed by the enum value, and builds S3Error values from it. The free lookups and the S3Error
 * members all go through info(), so a code's status and name come only from its row, and an
 * S3Error stores just a code and a message. Compile-time checks keep the table the same length and
 * order as the enum, which is what makes plain indexing correct.
 */
#include "s3/s3_error.h"

#include <iterator>

#include "core/enum_table.h"

namespace varnoke::s3 {
namespace {

// One row of the table. Lookups never read the code field; the order check at compile time
// compares it against the row's position.
struct CodeInfo {
  S3Code code;
  std::string_view name;
  int status;
  std::string_view message;
};

// One row per code, in the order of the enum: the code is the row index.
constexpr CodeInfo kTable[] = {
    {S3Code::AccessDenied, "AccessDenied", 403, "Access Denied"},
    {S3Code::AuthorizationHeaderMalformed, "AuthorizationHeaderMalformed", 400,
     "The authorization header you provided is invalid."},
    {S3Code::AuthorizationQueryParametersError, "AuthorizationQueryParametersError", 400,
     "The query-string authentication parameters you provided are invalid."},
    {S3Code::BadDigest, "BadDigest", 400,
     "The Content-MD5 you specified did not match what we received."},
    {S3Code::BucketAlreadyExists, "BucketAlreadyExists", 409,
     "The requested bucket name is not available. The bucket namespace is shared by all users "
     "of the system. Please select a different name and try again."},
    {S3Code::BucketNotEmpty, "BucketNotEmpty", 409, "The bucket you tried to delete is not empty."},
    {S3Code::EntityTooLarge, "EntityTooLarge", 400,
     "Your proposed upload exceeds the maximum allowed object size."},
    {S3Code::IllegalVersioningConfigurationException, "IllegalVersioningConfigurationException",
     400, "The versioning configuration specified in the request is invalid."},
    {S3Code::IncompleteBody, "IncompleteBody", 400,
     "You did not provide the number of bytes specified by the Content-Length HTTP header."},
    {S3Code::InternalError, "InternalError", 500,
     "We encountered an internal error. Please try again."},
    {S3Code::InvalidAccessKeyId, "InvalidAccessKeyId", 403,
     "The AWS access key ID you provided does not exist in our records."},
    {S3Code::InvalidArgument, "InvalidArgument", 400, "Invalid Argument"},
    {S3Code::InvalidBucketName, "InvalidBucketName", 400, "The specified bucket is not valid."},
    {S3Code::InvalidDigest, "InvalidDigest", 400, "The Content-MD5 you specified is not valid."},
    {S3Code::InvalidPart, "InvalidPart", 400,
     "One or more of the specified parts could not be found. The part may not have been "
     "uploaded, or the specified entity tag may not match the part's entity tag."},
    {S3Code::InvalidPartOrder, "InvalidPartOrder", 400,
     "The list of parts was not in ascending order. Parts list must be specified in order by "
     "part number."},
    {S3Code::InvalidRange, "InvalidRange", 416, "The requested range is not satisfiable"},
    {S3Code::InvalidRequest, "InvalidRequest", 400, "source and destination are the same"},
    {S3Code::MalformedXML, "MalformedXML", 400,
     "The XML you provided was not well-formed or would not validate against S3's published "
     "schema."},
    {S3Code::MetadataTooLarge, "MetadataTooLarge", 400,
     "Your metadata headers exceed the maximum allowed metadata size."},
    {S3Code::MethodNotAllowed, "MethodNotAllowed", 405,
     "The specified method is not allowed against this resource."},
    {S3Code::MissingContentLength, "MissingContentLength", 411,
     "You must provide the Content-Length HTTP header."},
    {S3Code::NoSuchBucket, "NoSuchBucket", 404, "The specified bucket does not exist."},
    {S3Code::NoSuchKey, "NoSuchKey", 404, "The specified key does not exist."},
    {S3Code::NotImplemented, "NotImplemented", 501, "This functionality is not implemented."},
    {S3Code::PreconditionFailed, "PreconditionFailed", 412,
     "At least one of the preconditions you specified did not hold."},
    {S3Code::RequestTimeTooSkewed, "RequestTimeTooSkewed", 403,
     "The difference between the request time and the server's time is too large."},
    {S3Code::RequestTimeout, "RequestTimeout", 400,
     "Your socket connection to the server was not read from or written to within the timeout "
     "period."},
    {S3Code::SignatureDoesNotMatch, "SignatureDoesNotMatch", 403,
     "The request signature we calculated does not match the signature you provided. Check "
     "your auth credentials and signing method."},
    {S3Code::XAmzContentSHA256Mismatch, "XAmzContentSHA256Mismatch", 400,
     "The provided 'x-amz-content-sha256' header does not match what was computed."},
};

// Fails the build when a code is added to the enum without a row, or a row without a code, because
// kS3CodeCount follows the last enumerator.
static_assert(std::size(kTable) == kS3CodeCount, "one row per S3Code");
// info() indexes by the enum value, so a row out of place would give a code another code's name,
// status and message. This check, through rowsFollowEnum over each row's code field, ties row i to
// enumerator i.
static_assert(rowsFollowEnum(kTable, &CodeInfo::code), "rows in the order of S3Code");

// There is no search: the enum value is the row index. For example S3Code::BadDigest is enumerator
// 3, so it reads kTable[3] and gets status 400 and the name "BadDigest".
const CodeInfo& info(S3Code code) { return kTable[static_cast<size_t>(code)]; }

}  // namespace

int statusOf(S3Code code) { return info(code).status; }
std::string_view codeName(S3Code code) { return info(code).name; }
std::string_view defaultMessage(S3Code code) { return info(code).message; }

// The status is looked up each time rather than stored, so an S3Error built with any message still
// answers with its code's table status.
int S3Error::status() const { return statusOf(code); }
std::string_view S3Error::codeName() const { return s3::codeName(code); }

// The table's view is copied into an owned string. The overload below takes the caller's text
// instead and leaves the table message unused.
S3Error s3Error(S3Code code) { return S3Error{code, std::string(defaultMessage(code))}; }
S3Error s3Error(S3Code code, std::string message) { return S3Error{code, std::move(message)}; }
// The failure's own text becomes the message instead of the table's generic one, while the status
// still comes from the InternalError row: 500.
S3Error internalError(const Error& error) { return S3Error{S3Code::InternalError, error.message}; }

}  // namespace varnoke::s3
