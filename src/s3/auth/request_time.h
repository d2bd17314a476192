// The time a signed request says it was made (x-amz-date or Date), read in the three forms
// clients send, and the check that it lies within 15 minutes of the server's clock. Signatures
// use the date and clock time as the client wrote them, so the parsed time keeps both.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.h"
#include "s3/s3_error.h"

namespace varnoke::s3::auth {

// How far a request's time may lie from the server's clock, either way.
inline constexpr std::chrono::minutes kAllowedClockSkew{15};

struct RequestTime {
  std::chrono::sys_seconds instant;  // the moment, in UTC
  // Date and clock time as written, in the zone the client wrote them in.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads, in this order: RFC 1123 with a zone abbreviation ("Tue, 27 Mar 2007 19:36:42 GMT";
// UTC, GMT and Z are UTC, the server's local zone abbreviation has its offset, any other
// abbreviation counts as offset zero), RFC 1123 with a numeric zone ("... 19:36:42 +0100"),
// and basic ISO 8601 ("20130524T000000Z"). Nullopt when the text fits none of them or names
// an impossible date or time.
std::optional<RequestTime> parseRequestTime(std::string_view text);

// The time to check: x-amz-date, or Date when x-amz-date is missing or empty.
std::string requestTimeText(const http::Headers& headers);

// AccessDenied when the time is not later than 1970-01-01T00:00:00Z; RequestTimeTooSkewed when
// it is not later than now - 15 minutes or is later than now + 15 minutes.
S3Status checkRequestTime(const RequestTime& time, std::chrono::system_clock::time_point now);

// Reads and checks the request's time: AccessDenied when it is missing or unreadable, else as
// checkRequestTime.
S3Result<RequestTime> establishRequestTime(const http::Headers& headers,
                                           std::chrono::system_clock::time_point now);

// "20130524T000000Z" from the fields as written (no conversion to UTC), as SigV4 signs it.
std::string formatAmzDate(const RequestTime& time);
// "Tue, 27 Mar 2007 19:36:42 GMT": the instant in UTC, as SigV2 signs it.
std::string formatRfc1123(const RequestTime& time);

}  // namespace varnoke::s3::auth
