#include "s3/protocol/actions.h"

// Multipart routes answer NotImplemented until the multipart operations land.
namespace varnoke::s3 {

void actionListMultipart(S3Exchange& ex) { sendError(ex, s3Error(S3Code::NotImplemented)); }
void actionInitMultipart(S3Exchange& ex) { sendError(ex, s3Error(S3Code::NotImplemented)); }
void actionUploadMultipartChunk(S3Exchange& ex) { sendError(ex, s3Error(S3Code::NotImplemented)); }
void actionCompleteMultipart(S3Exchange& ex) { sendError(ex, s3Error(S3Code::NotImplemented)); }
void actionAbortMultipart(S3Exchange& ex) { sendError(ex, s3Error(S3Code::NotImplemented)); }
void actionListMultipartChunks(S3Exchange& ex) { sendError(ex, s3Error(S3Code::NotImplemented)); }

}  // namespace varnoke::s3
