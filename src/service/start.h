// The start sequence of the service: log the start-up line, read the configuration and start
// its reload loop, open the metadata database, prepare the page templates, then serve on the
// listener until it fails. Returns only with the process's exit status.
#pragma once

namespace varnoke::service {

int runService();

}  // namespace varnoke::service
