// The actions of the S3 routes: each reads its parameters, calls the backend and writes the
// reply. `runAction` picks the one of the exchange's route.
#pragma once

#include "s3/protocol/s3_exchange.h"

namespace varnoke::s3 {

void runAction(S3Exchange& ex);

// Service and buckets.
void actionListBuckets(S3Exchange& ex);
void actionGetLocation(S3Exchange& ex);
void actionCreateBucket(S3Exchange& ex);
void actionDeleteBucket(S3Exchange& ex);
void actionGetBucketVersioning(S3Exchange& ex);
void actionSetBucketVersioning(S3Exchange& ex);
void actionListObjectVersions(S3Exchange& ex);
void actionListObjects(S3Exchange& ex);

// Objects.
void actionGetObject(S3Exchange& ex);
void actionPutObject(S3Exchange& ex);
void actionCopyObject(S3Exchange& ex);
void actionDeleteObject(S3Exchange& ex);
void actionDeleteObjects(S3Exchange& ex);
// Object tags: objects carry none (see actions_tagging.cpp).
void actionObjectTagging(S3Exchange& ex);

// Multipart uploads.
void actionListMultipart(S3Exchange& ex);
void actionInitMultipart(S3Exchange& ex);
void actionUploadMultipartChunk(S3Exchange& ex);
void actionCompleteMultipart(S3Exchange& ex);
void actionAbortMultipart(S3Exchange& ex);
void actionListMultipartChunks(S3Exchange& ex);

}  // namespace varnoke::s3
