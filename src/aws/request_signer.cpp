/*
 * Signs an outgoing request with SigV4 and writes the result into its headers. signRequest checks
 * the credentials and payload hash, copies the caller's headers under lowercase names into a
 * separate header set while collecting those names, then adds the two headers the signer sets and
 * sorts the names. It passes all of this to the sigv4 primitives for the canonical request, scope,
 * key and signature. addSignatureHeaders then copies the returned values into the headers to send.
 */
#include "aws/request_signer.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"

namespace varnoke::aws {
namespace {

// Set by the signer itself, never taken from the caller's headers.
bool isSignatureHeader(std::string_view lowerName) {
  // lowerName must already be lower case; signRequest passes toLower's result, so "X-Amz-Date" is
  // caught too.
  return lowerName == "authorization" || lowerName == "x-amz-date" ||
         lowerName == "x-amz-content-sha256";
}

}  // namespace

Result<RequestSignature> signRequest(const OutgoingRequest& request,
                                     const SigningCredentials& credentials,
                                     std::chrono::sys_seconds time) {
  if (credentials.accessKey.empty() || credentials.secretKey.empty())
    return fail("cannot sign a request without an access key and its secret");
  if (request.payloadHash.empty()) return fail("cannot sign a request without a payload hash");

  RequestSignature out;
  out.amzDate = amzDateOf(time);
  out.contentSha256 = std::string(request.payloadHash);

  http::Headers signedFields;
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = toLower(name);
    // These are skipped before the duplicate check, so a caller's own x-amz-date cannot clash with
    // the one added below.
    if (isSignatureHeader(lower)) continue;
    if (value.find_first_of("\r\n") != std::string::npos)
      return fail("cannot sign header " + lower + ": its value holds a line break");
    // Names are compared after lowercasing, so "Range" and "range" count as one header given
    // twice.
    if (std::find(names.begin(), names.end(), lower) != names.end())
      return fail("cannot sign header " + lower + ": it is given twice");
    signedFields.add(lower, value);
    names.push_back(std::move(lower));
  }
  // Host is read from the lowercased copy and trimmed; a Host made only of white space trims to
  // empty and fails like a missing one.
  const std::string host(http::trimWhiteSpace(signedFields.get("host")));
  if (host.empty()) return fail("cannot sign a request without a Host header");
  signedFields.add("x-amz-content-sha256", out.contentSha256);
  signedFields.add("x-amz-date", out.amzDate);
  names.emplace_back("x-amz-content-sha256");
  names.emplace_back("x-amz-date");
  // The sort runs after the two signer headers are added so they fall into order, e.g.
  // host;range;x-amz-content-sha256;x-amz-date, as canonicalRequest requires.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    if (!out.signedHeaders.empty()) out.signedHeaders += ';';
    out.signedHeaders += name;
  }
  // amzDate is "YYYYMMDDThhmmssZ", so "20130524T000000Z" gives the credential date "20130524".
  const std::string credentialDate = out.amzDate.substr(0, 8);
  out.scope = credentialScope(credentialDate, credentials.region, credentials.service);
  const std::string canonical = canonicalRequest(request.method, request.path, request.query,
                                                 signedFields, names, host, request.payloadHash);
  out.signature = signatureV4(
      signingKey(credentials.secretKey, credentialDate, credentials.region, credentials.service),
      stringToSign(out.amzDate, out.scope, canonical));
  // scope already holds date, region, service and aws4_request, so the credential reads
  // "<accessKey>/<scope>".
  out.authorization = std::string(kSigV4Algorithm) + " Credential=" + credentials.accessKey + "/" +
                      out.scope + ",SignedHeaders=" + out.signedHeaders +
                      ",Signature=" + out.signature;
  return out;
}

// The signature must come from signRequest over these same headers; nothing is signed again here.
void addSignatureHeaders(http::Headers& headers, const RequestSignature& signature) {
  headers.set("x-amz-date", signature.amzDate);
  headers.set("x-amz-content-sha256", signature.contentSha256);
  headers.set("Authorization", signature.authorization);
}

}  // namespace varnoke::aws
