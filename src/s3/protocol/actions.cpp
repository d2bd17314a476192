/*
 * Dispatches an exchange to the action function of its route's action, with one case per listed
 * action. Each case returns at once, so a listed action never reaches the reply after the switch.
 */
#include "s3/protocol/actions.h"

namespace varnoke::s3 {

void runAction(S3Exchange& ex) {
  switch (ex.route.action) {
    case S3Action::NotImplemented: return sendError(ex, s3Error(S3Code::NotImplemented));
    case S3Action::ListBuckets: return actionListBuckets(ex);
    case S3Action::GetLocation: return actionGetLocation(ex);
    case S3Action::CreateBucket: return actionCreateBucket(ex);
    case S3Action::DeleteBucket: return actionDeleteBucket(ex);
    case S3Action::GetBucketVersioning: return actionGetBucketVersioning(ex);
    case S3Action::SetBucketVersioning: return actionSetBucketVersioning(ex);
    case S3Action::ListObjectVersions: return actionListObjectVersions(ex);
    case S3Action::ListObjects: return actionListObjects(ex);
    case S3Action::GetObject: return actionGetObject(ex);
    case S3Action::PutObject: return actionPutObject(ex);
    case S3Action::CopyObject: return actionCopyObject(ex);
    case S3Action::DeleteObject: return actionDeleteObject(ex);
    case S3Action::DeleteObjects: return actionDeleteObjects(ex);
    case S3Action::ListMultipart: return actionListMultipart(ex);
    case S3Action::InitMultipart: return actionInitMultipart(ex);
    case S3Action::UploadMultipartChunk: return actionUploadMultipartChunk(ex);
    case S3Action::CompleteMultipart: return actionCompleteMultipart(ex);
    case S3Action::AbortMultipart: return actionAbortMultipart(ex);
    case S3Action::ListMultipartChunks: return actionListMultipartChunks(ex);
    case S3Action::ObjectTagging: return actionObjectTagging(ex);
  }
  // Any action value the switch does not list ends here and gets the same NotImplemented error as
  // the NotImplemented action.
  sendError(ex, s3Error(S3Code::NotImplemented));
}

}  // namespace varnoke::s3
