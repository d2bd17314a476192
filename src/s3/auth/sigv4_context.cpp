/*
 * Builds the credential scope from the context's date and region.
 */
#include "s3/auth/sigv4_context.h"

#include "aws/sigv4.h"

namespace varnoke::s3::auth {

std::string SigV4Context::scope() const { return aws::credentialScope(credentialDate, region); }

}  // namespace varnoke::s3::auth
