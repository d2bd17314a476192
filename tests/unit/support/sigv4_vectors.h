// The published Signature Version 4 examples for S3 (header form): credentials, request time,
// and four requests with their signatures, shared by the signer's and the verifier's tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "http/request.h"

namespace varnoke::testing {

inline constexpr const char* kVectorAccessKey = "AKIAIOSFODNN7EXAMPLE";
inline constexpr const char* kVectorSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
inline constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr const char* kVectorAmzDate = "20130524T000000Z";
inline constexpr const char* kVectorScope = "20130524/us-east-1/s3/aws4_request";
inline constexpr std::chrono::sys_seconds kVectorTime{std::chrono::seconds{1369353600}};

struct SigV4Vector {
  const char* name;
  const char* method;
  const char* path;
  http::QueryParams query;
  // Signed besides host, names in lower case; x-amz-date and x-amz-content-sha256 among them.
  std::vector<std::pair<const char*, const char*>> headers;
  const char* host;
  const char* signature;
};

inline std::vector<SigV4Vector> publishedSigV4Vectors() {
  const char* kHost = "examplebucket.s3.amazonaws.com";
  return {
      {"GET object with Range",
       "GET",
       "/test.txt",
       {},
       {{"range", "bytes=0-9"},
        {"x-amz-content-sha256", kEmptyHash},
        {"x-amz-date", kVectorAmzDate}},
       kHost,
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       "PUT",
       "/test$file.text",
       {},
       {{"date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-content-sha256",
         "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
        {"x-amz-date", kVectorAmzDate},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       kHost,
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       "GET",
       "/",
       http::QueryParams(std::vector<http::QueryParams::Param>{{"lifecycle", ""}}),
       {{"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kVectorAmzDate}},
       kHost,
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket listing",
       "GET",
       "/",
       http::QueryParams({{"max-keys", "2"}, {"prefix", "J"}}),
       {{"x-amz-content-sha256", kEmptyHash}, {"x-amz-date", kVectorAmzDate}},
       kHost,
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
}

// The vector's headers as a client sends them (names capitalised, the host among them) and
// the sorted signed names.
inline std::pair<http::Headers, std::vector<std::string>> vectorHeaders(const SigV4Vector& v) {
  http::Headers headers;
  std::vector<std::string> names{"host"};
  headers.add("Host", v.host);
  for (const auto& [name, value] : v.headers) {
    std::string sent = name;
    sent[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sent[0])));
    headers.add(sent, value);
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return {headers, names};
}

}  // namespace varnoke::testing
