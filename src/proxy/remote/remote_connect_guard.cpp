#include "proxy/remote/remote_connect_guard.h"

#include <sys/socket.h>

#include "proxy/remote/public_address.h"

namespace varnoke::proxy {
namespace {

curl_socket_t openPublicSocket(void* /*clientp*/, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr ||
      !isPublicSocketAddress(&address->addr, address->addrlen)) {
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void guardRemoteConnections(CURL* handle, bool allowPrivate) {
  if (allowPrivate) return;
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &openPublicSocket);
  // An empty proxy turns off the proxies named in the environment too.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
}

}  // namespace varnoke::proxy
