// The load generator's command line: which mode to run (drive a server, seed or time the
// SQLite baseline, or serve a discarding notification endpoint) and the parameters of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnoke::bench {

enum class Mode { kLoad, kSqliteBaseline, kServeDiscard };

enum class Operation { kGet, kPut, kHead, kDelete, kList, kMultipart, kMakeBucket };

struct Options {
  Mode mode = Mode::kLoad;
  Operation op = Operation::kGet;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string accessKey;
  std::string secretKey;
  std::string region = "us-east-1";
  std::string bucket = "bench";
  std::string keyPrefix;        // keys are <prefix><n>; for list: the listed prefix
  std::string delimiter = "/";  // list only
  uint64_t keys = 1;            // distinct keys the operations cycle through
  uint64_t keyOffset = 0;       // first key number
  uint64_t size = 4096;         // body bytes of a PUT; whole object of a multipart upload
  uint64_t partSize = 8 << 20;  // multipart part size
  unsigned connections = 1;     // workers, one keep-alive connection each
  double duration = 0;          // seconds; 0: none (count decides)
  uint64_t count = 0;           // operations in total; 0: none (duration decides)
  double maxSeconds = 900;      // hard bound on any run
  std::string range;            // GET: the Range header value
  std::vector<int> pids;        // server processes to sample (RSS, CPU)
  bool resetHwm = false;        // clear the sampled processes' VmHWM before the run
  std::string dbPath;           // sqlite baseline: the service's database
  std::string scratchPath;      // sqlite baseline: where the clustered copy is built
};

// Parses argv into `out`. Returns an empty string on success, else the message for the user.
std::string parseOptions(int argc, char** argv, Options& out);

// The usage text.
const char* usageText();

const char* operationName(Operation op);

}  // namespace varnoke::bench
