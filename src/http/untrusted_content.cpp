/*
 * Marks a reply's headers so browsers sandbox it and never sniff its type.
 */
#include "http/untrusted_content.h"

namespace varnoke::http {

void markUntrustedContent(Headers& headers) {
  headers.set("Content-Security-Policy", "sandbox");
  headers.set("X-Content-Type-Options", "nosniff");
}

}  // namespace varnoke::http
