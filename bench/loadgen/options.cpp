/*
 * Parses the command line into Options. parseOptions walks argv once. The mode flags and
 * --reset-hwm take no value, and every other flag consumes the next argument, checked by
 * parseNumber, parseSize or parsePids. The first unknown flag or bad value ends parsing with an
 * error text. After the loop it checks what each mode requires. kOperations maps operation names
 * to values for --op and back for operationName.
 */
#include "options.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace varnoke::bench {
namespace {

struct OperationName {
  std::string_view name;
  Operation op;
};

constexpr OperationName kOperations[] = {
    {"get", Operation::kGet},
    {"put", Operation::kPut},
    {"head", Operation::kHead},
    {"delete", Operation::kDelete},
    {"list", Operation::kList},
    {"multipart", Operation::kMultipart},
    {"mkbucket", Operation::kMakeBucket},
};

template <class T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be a number: empty text, a leading '+' or space, or trailing characters
  // all fail.
  return ec == std::errc() && end == text.data() + text.size();
}

// Sizes accept a K, M or G suffix (powers of 1024).
bool parseSize(std::string_view text, uint64_t& out) {
  uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        scale = 1ull << 10;
        break;
      case 'M':
        scale = 1ull << 20;
        break;
      case 'G':
        scale = 1ull << 30;
        break;
      default:
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  if (!parseNumber(text, out)) return false;
  out *= scale;
  return true;
}

// Accepts comma-separated positive ids and appends them, so repeated --pid flags add up. Empty
// text adds none, a trailing comma is accepted, and an empty field between commas fails.
bool parsePids(std::string_view text, std::vector<int>& out) {
  while (!text.empty()) {
    size_t comma = text.find(',');
    int pid = 0;
    if (!parseNumber(text.substr(0, comma), pid) || pid <= 0) return false;
    out.push_back(pid);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

const char* operationName(Operation op) {
  for (const OperationName& o : kOperations) {
    // The views refer to string literals, so data() is a terminated C string.
    if (o.op == op) return o.name.data();
  }
  return "?";
}

const char* usageText() {
  return "usage:\n"
         "  varnoke-loadgen --port P --access-key K --secret S --op OP [--bucket B]\n"
         "      [--key-prefix p] [--keys N] [--key-offset N] [--size BYTES] [--connections N]\n"
         "      [--duration SECONDS] [--count N] [--range bytes=A-B] [--delimiter D]\n"
         "      [--part-size BYTES] [--pid PID[,PID...]] [--reset-hwm] [--max-seconds S]\n"
         "    OP: get | put | head | delete | list | multipart | mkbucket\n"
         "    sizes take a K, M or G suffix; prints one JSON object\n"
         "  varnoke-loadgen --sqlite-baseline --db SERVICE.db --scratch COPY.db --bucket B\n"
         "      --key-prefix p [--count N]\n"
         "  varnoke-loadgen --serve-discard [--port P] [--max-seconds S]\n";
}

std::string parseOptions(int argc, char** argv, Options& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--sqlite-baseline") {
      out.mode = Mode::kSqliteBaseline;
      continue;
    }
    if (name == "--serve-discard") {
      out.mode = Mode::kServeDiscard;
      continue;
    }
    if (name == "--reset-hwm") {
      out.resetHwm = true;
      continue;
    }
    // The only other flag without a value; it is accepted and ignored.
    if (name == "--json") continue;  // the output is always JSON
    // Every flag not handled above needs a following argument, which is consumed even when the
    // flag turns out to be unknown.
    if (i + 1 >= argc) return fmt::format("missing value for {}", name);
    std::string_view value = argv[++i];
    bool ok = true;
    if (name == "--host") {
      out.host = value;
    } else if (name == "--port") {
      ok = parseNumber(value, out.port);
    } else if (name == "--access-key") {
      out.accessKey = value;
    } else if (name == "--secret") {
      out.secretKey = value;
    } else if (name == "--region") {
      out.region = value;
    } else if (name == "--bucket") {
      out.bucket = value;
    } else if (name == "--key-prefix") {
      out.keyPrefix = value;
    } else if (name == "--delimiter") {
      out.delimiter = value;
    } else if (name == "--keys") {
      ok = parseNumber(value, out.keys) && out.keys > 0;
    } else if (name == "--key-offset") {
      ok = parseNumber(value, out.keyOffset);
    } else if (name == "--size") {
      ok = parseSize(value, out.size);
    } else if (name == "--part-size") {
      ok = parseSize(value, out.partSize) && out.partSize > 0;
    } else if (name == "--connections" || name == "--parallel") {
      // Workers are capped at 1024, and --parallel is the same flag under another name.
      ok = parseNumber(value, out.connections) && out.connections > 0 && out.connections <= 1024;
    } else if (name == "--duration") {
      ok = parseNumber(value, out.duration) && out.duration >= 0;
    } else if (name == "--count") {
      ok = parseNumber(value, out.count);
    } else if (name == "--max-seconds") {
      ok = parseNumber(value, out.maxSeconds) && out.maxSeconds > 0;
    } else if (name == "--range") {
      out.range = value;
    } else if (name == "--pid") {
      ok = parsePids(value, out.pids);
    } else if (name == "--db") {
      out.dbPath = value;
    } else if (name == "--scratch") {
      out.scratchPath = value;
    } else if (name == "--op") {
      // A name not found in kOperations leaves ok false, so it is reported as a bad value.
      ok = false;
      for (const OperationName& o : kOperations) {
        if (o.name == value) {
          out.op = o.op;
          ok = true;
        }
      }
    } else {
      return fmt::format("unknown option {}", name);
    }
    if (!ok) return fmt::format("bad value for {}: {}", name, value);
  }
  // Load runs need a port and a stop condition; the discard server may use port 0 to take a free
  // port.
  if (out.mode == Mode::kLoad) {
    if (out.port == 0) return "--port is required";
    if (out.duration == 0 && out.count == 0) return "give --duration or --count";
  }
  if (out.mode == Mode::kSqliteBaseline && (out.dbPath.empty() || out.scratchPath.empty())) {
    return "--sqlite-baseline needs --db and --scratch";
  }
  return {};
}

}  // namespace varnoke::bench
