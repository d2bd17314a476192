// The AWS SDK for JavaScript v3 presigner against a running service: a browser-style upload
// with a presigned PUT URL, then a presigned GET, HEAD and DELETE, each sent with plain fetch
// (no credentials). Started by test_s3_presigned.py, which passes the endpoint, the
// credentials and an empty bucket in the environment.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { test } from "node:test";

import {
  DeleteObjectCommand,
  GetObjectCommand,
  HeadObjectCommand,
  PutObjectCommand,
  S3Client,
} from "@aws-sdk/client-s3";
import { getSignedUrl } from "@aws-sdk/s3-request-presigner";

const env = process.env;
const bucket = env.VARNOKE_S3_BUCKET;
const client = new S3Client({
  endpoint: env.VARNOKE_S3_ENDPOINT,
  region: "us-east-1",
  forcePathStyle: true,
  credentials: { accessKeyId: env.VARNOKE_S3_ACCESS_KEY, secretAccessKey: env.VARNOKE_S3_SECRET_KEY },
  maxAttempts: 1,
});

test("presigned put, get, head and delete", async () => {
  const key = "presigned/from the browser ☁.bin";
  const data = crypto.randomBytes(100000);
  const put = await getSignedUrl(client, new PutObjectCommand({ Bucket: bucket, Key: key }),
                                 { expiresIn: 300 });
  assert.match(put, /X-Amz-Signature=/);
  const uploaded = await fetch(put, { method: "PUT", body: data });
  assert.equal(uploaded.status, 200, await uploaded.text());

  const get = await getSignedUrl(client, new GetObjectCommand({ Bucket: bucket, Key: key }),
                                 { expiresIn: 300 });
  const got = await fetch(get);
  assert.equal(got.status, 200);
  assert.deepEqual(Buffer.from(await got.arrayBuffer()), data);
  assert.equal(got.headers.get("content-security-policy"), "sandbox");
  assert.equal(got.headers.get("x-content-type-options"), "nosniff");

  const head = await getSignedUrl(client, new HeadObjectCommand({ Bucket: bucket, Key: key }));
  const headed = await fetch(head, { method: "HEAD" });
  assert.equal(headed.status, 200);
  assert.equal(headed.headers.get("content-length"), String(data.length));

  // A link signs its method: the GET link does not delete.
  assert.equal((await fetch(get, { method: "DELETE" })).status, 403);
  const del = await getSignedUrl(client, new DeleteObjectCommand({ Bucket: bucket, Key: key }));
  assert.equal((await fetch(del, { method: "DELETE" })).status, 204);
  assert.equal((await fetch(get)).status, 404);
});
