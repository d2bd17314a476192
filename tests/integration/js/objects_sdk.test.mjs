// The AWS SDK for JavaScript v3 against a running service: object writes with the SDK's
// default payload checksums (header and aws-chunked trailer forms), reads, ranges, copies and
// the multi-object delete without Content-MD5, and a lib-storage multipart upload. Started by
// test_s3_clients.py, which passes the endpoint, the credentials and an empty bucket in the
// environment.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { Readable } from "node:stream";
import { test } from "node:test";

import {
  CopyObjectCommand,
  DeleteObjectsCommand,
  GetObjectCommand,
  HeadObjectCommand,
  ListObjectsCommand,
  PutObjectCommand,
  S3Client,
} from "@aws-sdk/client-s3";
import { Upload } from "@aws-sdk/lib-storage";

const env = process.env;
const bucket = env.VARNOKE_S3_BUCKET;
const client = new S3Client({
  endpoint: env.VARNOKE_S3_ENDPOINT,
  region: "us-east-1",
  forcePathStyle: true,
  credentials: { accessKeyId: env.VARNOKE_S3_ACCESS_KEY, secretAccessKey: env.VARNOKE_S3_SECRET_KEY },
  maxAttempts: 1,
});

const md5 = (data) => crypto.createHash("md5").update(data).digest("hex");

async function getBytes(key, extra = {}) {
  const out = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key, ...extra }));
  return { out, body: Buffer.from(await out.Body.transformToByteArray()) };
}

test("put and get with the default checksums", async () => {
  const cases = [
    ["small string", "sdk/small.txt", "hello from the sdk\n", undefined],
    ["buffer of 3 MiB", "sdk/three.bin", crypto.randomBytes(3 * 1024 * 1024), undefined],
    ["explicit SHA-256", "sdk/sha.bin", crypto.randomBytes(100000), "SHA256"],
    ["odd key", "sdk/sp ace+plus%/ünï ☁.txt", "odd", undefined],
  ];
  for (const [name, key, data, algorithm] of cases) {
    const put = await client.send(
      new PutObjectCommand({ Bucket: bucket, Key: key, Body: data, ChecksumAlgorithm: algorithm }));
    assert.equal(put.ETag, `"${md5(data)}"`, name);
    const { body } = await getBytes(key);
    assert.deepEqual(body, Buffer.from(data), name);
  }
});

test("put of a stream of known length (aws-chunked with a trailing checksum)", async () => {
  const parts = [crypto.randomBytes(70000), crypto.randomBytes(70000), crypto.randomBytes(5)];
  const whole = Buffer.concat(parts);
  const put = await client.send(new PutObjectCommand({
    Bucket: bucket, Key: "sdk/stream.bin", Body: Readable.from(parts), ContentLength: whole.length,
  }));
  assert.equal(put.ETag, `"${md5(whole)}"`);
  const { body } = await getBytes("sdk/stream.bin");
  assert.deepEqual(body, whole);
});

test("head, range and conditional reads", async () => {
  const data = Buffer.from("0123456789abcdef");
  await client.send(new PutObjectCommand({
    Bucket: bucket, Key: "sdk/r.txt", Body: data, ContentType: "text/plain; charset=utf-8",
  }));
  const head = await client.send(new HeadObjectCommand({ Bucket: bucket, Key: "sdk/r.txt" }));
  assert.equal(head.ContentLength, 16);
  // The type the client stored comes back as it was sent (the SDK itself labels a body without
  // one application/octet-stream, and that too is returned as stored).
  assert.equal(head.ContentType, "text/plain; charset=utf-8");
  const { out, body } = await getBytes("sdk/r.txt", { Range: "bytes=4-7" });
  assert.equal(out.ContentRange, "bytes 4-7/16");
  assert.equal(body.toString(), "4567");
  await assert.rejects(
    client.send(new GetObjectCommand({ Bucket: bucket, Key: "sdk/r.txt", IfMatch: '"nope"' })),
    (err) => err.$metadata.httpStatusCode === 412);
});

test("copy with an encoded source and conditions", async () => {
  const data = "copy me";
  await client.send(new PutObjectCommand({ Bucket: bucket, Key: "sdk/dir/a b.txt", Body: data }));
  const encoded = `${bucket}/${encodeURIComponent("sdk/dir/a b.txt")}`;  // "/" sent as %2F
  const copy = await client.send(new CopyObjectCommand({
    Bucket: bucket, Key: "sdk/copied.txt", CopySource: encoded,
    CopySourceIfMatch: `"${md5(data)}"`,
  }));
  assert.equal(copy.CopyObjectResult.ETag.replaceAll('"', ""), md5(data));
  assert.equal((await getBytes("sdk/copied.txt")).body.toString(), data);
  await assert.rejects(
    client.send(new CopyObjectCommand({
      Bucket: bucket, Key: "sdk/copied2.txt", CopySource: encoded, CopySourceIfNoneMatch: "*",
    })),
    (err) => err.$metadata.httpStatusCode === 412 && err.name === "PreconditionFailed");
});

test("multipart upload of 12 MiB through lib-storage", async () => {
  const data = crypto.randomBytes(12 * 1024 * 1024);
  const upload = new Upload({
    client,
    params: { Bucket: bucket, Key: "sdk/multipart.bin", Body: Readable.from([data]) },
    partSize: 5 * 1024 * 1024,
    queueSize: 3,
  });
  const out = await upload.done();
  assert.match(out.ETag, /-3"?$/);
  const { body } = await getBytes("sdk/multipart.bin");
  const sha = (b) => crypto.createHash("sha256").update(b).digest("hex");
  assert.equal(sha(body), sha(data));
});

test("multi-object delete without Content-MD5", async () => {
  const listed = await client.send(new ListObjectsCommand({ Bucket: bucket, Prefix: "sdk/" }));
  const keys = listed.Contents.map((o) => o.Key);
  assert.ok(keys.length >= 5);
  const out = await client.send(new DeleteObjectsCommand({
    Bucket: bucket, Delete: { Objects: keys.map((Key) => ({ Key })) },
  }));
  assert.deepEqual(out.Deleted.map((d) => d.Key).sort(), [...keys].sort());
  assert.equal(out.Errors, undefined);
  const after = await client.send(new ListObjectsCommand({ Bucket: bucket, Prefix: "sdk/" }));
  assert.equal(after.Contents, undefined);
});
