// Build identity written in the start-up line and shown to the panel pages.
#pragma once

namespace varnoke {

#ifndef VARNOKE_PROGRAM_NAME
#define VARNOKE_PROGRAM_NAME "Varnoke-s3"
#endif
#ifndef VARNOKE_VERSION
#define VARNOKE_VERSION "0.0.193"
#endif

inline constexpr const char* kProgramName = VARNOKE_PROGRAM_NAME;
inline constexpr const char* kVersion = VARNOKE_VERSION;

}  // namespace varnoke
